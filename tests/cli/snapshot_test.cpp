// The --snapshot mode: the real binary (output line, exit status, the PNG, the settings left
// alone) and the renderer in this process (the light appearance whatever the desktop uses).

#include "cli/snapshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "core/app_state.h"
#include "core/settings_keys.h"
#include "support/file_contents.h"
#include "support/isolated_home.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"
#include "ui/control_panel.h"
#include "ui/device_picker.h"
#include "ui/devices_box.h"
#include "ui/main_window.h"
#include "ui/model_indicator.h"
#include "ui/status_bar.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

// Widgets can only be created while a QApplication exists. The tests at the end build them in this
// process; those that call runBinary() start a process with its own application.
QUORVANE_QT_APPLICATION(QApplication);

using quorvane::test::fileContents;

namespace {

// Both streams are kept as whole text, so comparing out also covers the final newline and anything
// printed besides the expected line.
struct Finished {
    int status = -1;
    QString out, err;
};

// The binary as a user starts it: no display (so the snapshot is drawn offscreen), a private
// home holding the given settings file.
Finished runBinary(const QStringList& args, const QString& home, const QStringList& extraEnv = {},
                   const QString& workingDirectory = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The scale factor is cleared too, or a developer's own setting would change the size of the
    // image.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert("HOME", home);
    // This must match the path writeSettings() uses, or the binary would not see those settings.
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    QDir().mkpath(home + "/runtime");
    // Qt warns on standard error when the runtime folder is open to other users, so it is made
    // private to its owner.
    QFile::setPermissions(home + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    // Nothing creates this socket, so a PulseAudio client started here cannot reach the real sound
    // server.
    env.insert("PULSE_SERVER", "unix:" + home + "/no-sound-server");
    // These come last and so override everything above. Only the first '=' separates name from
    // value, so a value may contain more of them.
    for (const QString& line : extraEnv) env.insert(line.section('=', 0, 0), line.section('=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Share of pixels clearly off the image's most common colour.
double ink(const QImage& source) {
    // A fixed format without transparency makes equal colours equal keys in the count. Callers
    // make sure the image is not null first, since without pixels the share would be 0 divided by
    // 0.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) ++counts[image.pixel(x, y)];
    }
    QRgb common = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) best = it.value(), common = it.key();
    }
    // Both passes look at every second pixel in each direction, a quarter of the image. For 1240 x
    // 780 that is 620 * 390 = 241800 samples, so a share above 0.05 needs more than 12090 of them
    // off the background.
    int off = 0, all = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2, ++all) {
            const QRgb c = image.pixel(x, y);
            // The three channel differences are added up: 20 in each gives 60 and still counts as
            // background, 21 in each gives 63 and counts as ink. Faint shading is left out this
            // way.
            if (std::abs(qRed(c) - qRed(common)) + std::abs(qGreen(c) - qGreen(common)) +
                    std::abs(qBlue(c) - qBlue(common)) >
                60) {
                ++off;
            }
        }
    }
    return double(off) / all;
}

// The ASSERT here ends only this function, not the test that called it.
void writeSettings(const QString& home) {
    QDir().mkpath(home + "/config/Quorvane");
    QFile f(home + "/config/Quorvane/Quorvane.conf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "[General]\nmarina=Marina Porto Seco\nboat=Albatros\ncallsign=UBZ42\n"
        "requestLang=en\nscenario=leave\n");
}

}  // namespace

TEST(Snapshot, SavesTheWindowAsPngAndLeavesTheSettingsAlone) {
    QTemporaryDir home;
    writeSettings(home.path());
    // The file is compared byte for byte, so even writing the same values back in another order
    // would be noticed.
    const QByteArray settingsBefore = fileContents(home.path() + "/config/Quorvane/Quorvane.conf");
    const QString path = home.path() + "/shot.png";
    // "--snapshot" with a path wins over a self-test anywhere in the line.
    const Finished run =
        runBinary({"--selftest", "model", "audio.wav", "--snapshot", path}, home.path());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // This is the complete standard output: any line from the self-test would make it differ.
    EXPECT_EQ(run.out, "saved " + path + "\n");
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1240, 780));
    EXPECT_GT(ink(image), 0.05);  // text, rows, boxes: not a blank window
    // A point close to the bottom left corner, where a light appearance leaves a light background.
    EXPECT_GT(QColor(image.pixel(5, image.height() - 5)).lightnessF(), 0.7);
    // The sample's marina and boat were shown, but the user's stay as they were stored.
    EXPECT_EQ(fileContents(home.path() + "/config/Quorvane/Quorvane.conf"), settingsBefore);
}

TEST(Snapshot, ImageFollowsTheScaleFactorAndRelativePathsAndReplacesAFile) {
    QTemporaryDir home;
    QFile old(home.path() + "/shot.png");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // An existing file must be replaced as a whole; if these bytes stayed in front, the image
    // would not load.
    old.write("not a picture");
    old.close();
    // The home folder is also the working folder, so the relative path ends up there, and the
    // output repeats the path as it was given. Factor 2 turns 1240 x 780 into 2480 x 1560 pixels.
    const Finished run =
        runBinary({"--snapshot", "shot.png"}, home.path(), {"QT_SCALE_FACTOR=2"}, home.path());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "saved shot.png\n");
    const QImage image(home.path() + "/shot.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2480, 1560));
    EXPECT_GT(ink(image), 0.05);
}

TEST(Snapshot, FailedWriteSaysWhyAndExitsOne) {
    QTemporaryDir home;
    // The missing folder must not be created for the picture, and no "saved" line may be printed.
    const QString path = home.path() + "/no-such-folder/shot.png";
    const Finished run = runBinary({"--snapshot", path}, home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("cannot write")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(WindowMode, WithoutADisplaySaysSoAndExitsOne) {
    QTemporaryDir home;
    // No arguments means the ordinary window, which needs a display, and runBinary() has removed
    // both display variables. The snapshot runs above succeed in the same environment.
    const Finished run = runBinary({}, home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("no display")) << run.err.toStdString();
}

// In this process: a desktop in dark colours still gets a light picture.
TEST(SnapshotRender, UsesTheLightAppearanceWhateverTheDesktopUses) {
    quorvane::test::IsolatedHome home;
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        dark.setColor(role, QColor(0x23, 0x26, 0x29));
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(0xef, 0xf0, 0xf1));
    }
    // The palette is shared by the whole application, so it is kept here and put back at the end
    // for the tests that follow.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark);
    const QString path = home.path() + "/light.png";
    EXPECT_EQ(quorvane::Snapshot::render(path), 0);
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // render() is expected to change the application's own palette, not just the colours in the
    // picture. The two points below lie in different parts of the window, so one light panel is
    // not enough.
    EXPECT_FALSE(quorvane::Theme::isDark(QApplication::palette()));
    EXPECT_GT(QColor(image.pixel(5, image.height() - 5)).lightnessF(), 0.7);
    EXPECT_GT(QColor(image.pixel(image.width() - 5, image.height() / 2)).lightnessF(), 0.7);
    QApplication::setPalette(saved);
}

// The sample is a moment that can happen: the window listens with a model ready, on devices
// that have names and are chosen, and none of it reaches the user's settings or sound server.
TEST(SnapshotSample, ShowsAListeningWindowWithAReadyModelAndNamedDevices) {
    quorvane::test::IsolatedHome home;
    quorvane::AppState::Options options;
    options.detached = true;
    quorvane::AppState app(options);
    // The state is filled in before the window exists, so the window has to show what it finds
    // when it is built, not only later changes.
    quorvane::Snapshot::fillSample(app);
    quorvane::MainWindow view(&app);
    view.resize(quorvane::MainWindow::defaultSize);
    // A child widget counts as visible only when its window is shown. Without this call the check
    // that the warning is hidden would pass whatever the devices were.
    view.show();

    const quorvane::WorkingState& shown = app.working();
    EXPECT_TRUE(shown.modelState.isReady());
    EXPECT_TRUE(shown.isListening);
    EXPECT_EQ(shown.status, QStringLiteral("Слушаю эфир…"));
    auto* indicator = view.statusBar()->indicator();
    EXPECT_EQ(indicator->symbolLabel()->symbol(), quorvane::Symbol::okCircle);
    quorvane::DevicesBox* devices = view.controlPanel()->devicesBox();
    for (quorvane::DevicePicker* picker :
         {devices->radioInputPicker(), devices->myMicPicker(), devices->outputPicker()}) {
        SCOPED_TRACE(picker->titleLabel()->text().toStdString());
        const QComboBox* combo = picker->comboBox();
        // Entry 0 is the system default, so more than two entries means at least two named
        // devices, and an index above 0 means one of them is selected.
        EXPECT_GT(combo->count(), 2) << "only the system default";
        EXPECT_GT(combo->currentIndex(), 0) << "a named device is chosen";
    }
    EXPECT_FALSE(devices->sameInputWarning()->isVisible());
    // The button offers to stop because the window is already listening.
    EXPECT_EQ(devices->listenButton()->text(), QStringLiteral("Остановить"));
    EXPECT_FALSE(QFile::exists(home.path() + "/config/Quorvane/Quorvane.conf"));
}
