#include "ui/quorvane_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

#include "core/app_state.h"
#include "ui/main_window.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"

namespace quorvane::QuorvaneApp {

void prepareApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
    Icons::installThemeDefaults();
    QGuiApplication::setPalette(Theme::withLegiblePlaceholder(QGuiApplication::palette()));
    QGuiApplication::setWindowIcon(Icons::applicationIcon());
    // The interface is Russian whatever the desktop's language: Qt's own dialogs and menus too,
    // when Qt's translations are installed (qt6-translations-l10n).
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

int run(int argc, char** argv, const AppOptions& options) {
    QApplication application(argc, argv);
    prepareApplication();
    AppState app(options);
    MainWindow window(&app);
    // The default size, unless the screen is smaller (a laptop at 150 %): then what it has,
    // less a title bar.
    if (const QScreen* screen = window.screen()) {
        constexpr int titleBar = 40;
        const QSize room = screen->availableGeometry().size() - QSize(0, titleBar);
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSizeHint()));
    }
    window.show();
    return QApplication::exec();
}

}  // namespace quorvane::QuorvaneApp
