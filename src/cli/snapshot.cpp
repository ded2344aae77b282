#include "cli/snapshot.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include "cli/console.h"
#include "core/app_state.h"
#include "core/settings_keys.h"
#include "language/word_confidence.h"
#include "ui/main_window.h"
#include "ui/widgets/theme.h"

namespace quorvane::Snapshot {

namespace {

// Our own sample names: a marina on a made-up coast and the yacht calling it.
const QString sampleMarina = QStringLiteral("Marina Kaldera");
const QString sampleBoat = QStringLiteral("Nordlys");
const QString sampleBackTranslation = QStringLiteral(
    "Марина Калдера, марина Калдера, марина Калдера, говорит яхта Нордлис. "
    "Просим разрешения войти в марину…");

Entry sampleEntry(const QString& original, const QString& translated, const QStringList& reasons) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.time = QDateTime::currentDateTime();
    entry.original = original;
    entry.translated = translated;
    entry.languageName = QStringLiteral("English");
    entry.reasons = reasons;
    return entry;
}

// The request language and scenario the user last chose, read without writing anything.
void adoptStoredRequest(AppState& app) {
    const QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                             QString::fromLatin1(SettingsKeys::application));
    const QString lang = settings.value(QLatin1String(SettingsKeys::requestLang)).toString();
    if (!lang.isEmpty()) app.settings().set(Setting::requestLang, lang);
    const QString raw = settings.value(QLatin1String(SettingsKeys::scenario)).toString();
    if (const auto scenario = scenarioFromRawValue(raw)) app.settings().setScenario(*scenario);
}

}  // namespace

void fillSample(AppState& app) {
    Entry clearance = sampleEntry(
        QStringLiteral("Nordlys, Nordlys, this is Marina Kaldera. You are cleared to enter the "
                       "harbour. Proceed to pontoon B2, berth fourteen, on your starboard side. "
                       "Over."),
        QStringLiteral("Нордлис, Нордлис, говорит марина Калдера. Вход в гавань разрешён. "
                       "Следуйте к понтону B2, место четырнадцать, по правому борту. Приём."),
        {});
    // The marina's name, the pontoon and the berth heard with little certainty.
    clearance.wordProbabilities =
        std::vector<float>(std::size_t(WordConfidence::words(clearance.original).size()), 0.97f);
    clearance.wordProbabilities[5] = 0.22f;   // "Kaldera."
    clearance.wordProbabilities[16] = 0.41f;  // "B2,"
    clearance.wordProbabilities[18] = 0.27f;  // "fourteen,"
    const Entry mayday = sampleEntry(QStringLiteral("Mayday, Mayday, Mayday, taking on water."),
                                     QStringLiteral("Мэйдэй, мэйдэй, мэйдэй, судно набирает воду."),
                                     {QStringLiteral("mayday"), QStringLiteral("taking on water")});
    app.setEntries({clearance, mayday});
    app.setAlerts({mayday});
    adoptStoredRequest(app);
    app.settings().setFields(RequestFields{sampleMarina, sampleBoat, QString()});
    app.composeRequest();
    // The composed request as it reads back, under the status of a listening window.
    WorkingState shown = app.working();
    shown.backTranslation = sampleBackTranslation;
    shown.status = QStringLiteral("Слушаю эфир…");
    app.show(shown);
}

int render(const QString& path) {
    // The picture is always in the light appearance, whatever the desktop uses. The snapshot
    // is a process of its own, so the application's look is set, before any widget exists.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(Theme::lightPalette());
    AppState::Options options;
    options.detached = true;
    AppState app(options);
    fillSample(app);

    MainWindow view(&app);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(MainWindow::defaultSize);
    view.show();
    QEventLoop settle;
    QTimer::singleShot(settleMilliseconds, &settle, &QEventLoop::quit);
    settle.exec();

    const QPixmap image = view.grab();
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        Console::printError(QStringLiteral("quorvane: the window could not be rendered"));
        return 1;
    }
    // Relative paths are taken from the current directory; the file appears complete or not
    // at all.
    QSaveFile file(QFileInfo(path).absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        Console::printError(QStringLiteral("quorvane: cannot write %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
        return 1;
    }
    Console::printLine(QStringLiteral("saved ") + path);
    return 0;
}

}  // namespace quorvane::Snapshot
