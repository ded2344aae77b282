/*
 * Prepares the process the widget tests run in, builds and tears down the application state for a
 * test, and judges rendered colours. Two global environments are registered during static
 * initialisation, one above and one below the application macro, and Google Test sets them up in
 * that order. A test may call store() first, then start(), which keeps the state in app_ until
 * TearDown() drops it. showsTone() and inkShare() work only on the label or image they are given.
 */
#include "widget_support.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QSettings>
#include <QUuid>
#include <QWidget>

#include <cstdlib>

#include "core/settings_keys.h"
#include "support/qt_application.h"
#include "support/steered_whisper_model.h"
#include "ui/widgets/icons.h"

namespace quorvane::test {

namespace {

// Runs before the application object is made (registered first).
class SessionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const QString root = dir_.path();
        QDir().mkpath(root + "/runtime");
        // mkpath() leaves the mode to the umask, while the XDG rules want a runtime folder open to
        // its owner alone, mode 0700.
        QFile::setPermissions(root + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime"));
        // A server address where none listens: the device list is empty, quickly.
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + root + "/no-sound-server"));
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }

  private:
    QTemporaryDir dir_;
};

class IconEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { Icons::installThemeDefaults(); }
};

[[maybe_unused]] ::testing::Environment* const session =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

QUORVANE_QT_APPLICATION(QApplication);

namespace {
[[maybe_unused]] ::testing::Environment* const icons =
    ::testing::AddGlobalTestEnvironment(new IconEnvironment);
}  // namespace

void WidgetTest::TearDown() {
    // Goes first, while the fixture's temporary folders still exist, and so that the deletions it
    // queues are pending when the loop runs.
    app_.reset();
    // Let deferred deletions of widgets and the state's tasks run before the next test.
    runEventLoopFor(std::chrono::milliseconds(10));
}

// Fills in only the roots the test left unset, but overrides the thread count in any case. A
// second call builds the new state before the old one is destroyed, after which references from
// the first call dangle.
AppState& WidgetTest::start(AppState::Options options) {
    if (!options.packsRoot) options.packsRoot = packs_.path();
    if (!options.bundledModelsRoot) options.bundledModelsRoot = noModels_.path();
    if (!options.bundledPacksRoot) options.bundledPacksRoot = QString();
    options.computeThreads = 2;  // a CI machine may have no more
    app_ = std::make_unique<AppState>(std::move(options));
    return *app_;
}

void WidgetTest::store(const char* key, const QVariant& value) {
    QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                       QString::fromLatin1(SettingsKeys::application));
    settings.setValue(QLatin1String(key), value);
    settings.sync();
}

// ASSERT_TRUE returns from this function only, so a caller must check for fatal failures itself,
// for example with ASSERT_NO_FATAL_FAILURE.
void WidgetTest::startOnTheDemoModel() {
    QDir().mkpath(shipped_.filePath("whisper-demo"));
    const QString model = steeredWhisperModel("radio check") + "/ggml-tiny.bin";
    // copy() refuses to overwrite, so a second call within one test fails here.
    ASSERT_TRUE(QFile::copy(model, shipped_.filePath("whisper-demo/ggml-demo.bin")));
    AppState::Options options;
    options.bundledModelsRoot = shipped_.path();
    start(options);
    ASSERT_TRUE(
        waitUntil([&] { return app().working().modelState.isReady(); }, std::chrono::seconds(60)));
}

Entry heardEntry(const QString& text, QStringList reasons, const QString& languageName) {
    Entry e;
    e.id = QUuid::createUuid();
    e.time = QDateTime::currentDateTime();
    e.original = text;
    e.translated = QStringLiteral("Перевод: ") + text;
    e.languageName = languageName;
    e.reasons = std::move(reasons);
    return e;
}

::testing::AssertionResult showsTone(const QWidget* label, Theme::Tone tone) {
    const QColor window = label->palette().color(QPalette::Window);
    const QColor shown = Theme::over(label->palette().color(QPalette::WindowText), window);
    const QColor wanted = Theme::tone(tone, label->palette());
    // Hue is an angle: 350 and 10 differ by 340, which the wrap turns into 20 and just passes.
    // Grey has hue -1, and the saturation test rejects it whatever the difference.
    const int d = std::abs(shown.hslHue() - wanted.hslHue());
    if (std::min(d, 360 - d) > 20 || shown.hslSaturationF() < 0.3) {
        return ::testing::AssertionFailure()
               << "drawn in " << shown.name().toStdString() << ", not in the hue of "
               << wanted.name().toStdString();
    }
    if (Theme::contrast(shown, window) < Theme::legibleContrast) {
        return ::testing::AssertionFailure() << shown.name().toStdString() << " on "
                                             << window.name().toStdString() << " is not legible";
    }
    return ::testing::AssertionSuccess();
}

double inkShare(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return 0;
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) ++counts[line[x]];
    }
    QRgb common = 0;
    qsizetype best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // On a tie the first colour visited wins, and QHash promises no order; two clearly
        // different colours covering half each give 0.5 either way.
        if (it.value() > best) best = it.value(), common = it.key();
    }
    qsizetype ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const int d = std::abs(qRed(c) - qRed(common)) + std::abs(qGreen(c) - qGreen(common)) +
                          std::abs(qBlue(c) - qBlue(common)) + std::abs(qAlpha(c) - qAlpha(common));
            // The sum runs from 0 to 1020. A shift of 20 in red, green and blue gives 60 and is
            // still background, while 21 gives 63 and is ink. Opaque black on transparent black
            // counts through alpha alone.
            if (d > 60) ++ink;
        }
    }
    return double(ink) / (double(image.width()) * image.height());
}

}  // namespace quorvane::test
