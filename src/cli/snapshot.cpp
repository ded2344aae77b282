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
#include "language/langs.h"
#include "language/word_confidence.h"
#include "models/model_store.h"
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
    entry.languageName = Langs::find(QStringLiteral("en")).name;
    entry.reasons = reasons;
    return entry;
}

// The devices of a typical station: a USB radio interface wired to the radio, and the
// computer's own sound card for the skipper's microphone. Made up, never looked up: the
// snapshot leaves the user's sound server alone.
const QString radioSource = QStringLiteral("alsa_input.usb-C-Media_USB_Radio_Interface-00.mono");
const QString radioSink = QStringLiteral("alsa_output.usb-C-Media_USB_Radio_Interface-00.mono");
const QString builtInSource = QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo");
const QString builtInSink = QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo");

QList<AudioDevice> sampleDevices() {
    return {
        {1, radioSource, QStringLiteral("USB Radio Interface Mono"), 1, 0},
        {2, builtInSource, QStringLiteral("Built-in Audio Analog Stereo"), 2, 0},
        {1, radioSink, QStringLiteral("USB Radio Interface Mono"), 0, 1},
        {2, builtInSink, QStringLiteral("Built-in Audio Analog Stereo"), 0, 2},
    };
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
    // A detached state keeps its settings in memory only: choosing the sample devices and
    // model writes nothing.
    app.settings().set(Setting::radioInputUID, radioSource);
    app.settings().set(Setting::myMicUID, builtInSource);
    app.settings().set(Setting::outputUID, radioSink);
    const QString model = ModelStore::displayName(QStringLiteral("whisper-small-q8_0"));
    app.composeRequest();
    // The composed request as it reads back, in a window that listens with a model ready.
    WorkingState shown = app.working();
    shown.devices = sampleDevices();
    shown.modelState = ModelState::ready(model);
    shown.isListening = true;
    shown.level = 0.35;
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
