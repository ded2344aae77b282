#include "widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "ui/icons.h"

namespace quorvane::test {

namespace {

std::unique_ptr<QTemporaryDir>& home() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void setPath(const char* name, const QString& path) {
    QDir().mkpath(path);
    ::setenv(name, QFile::encodeName(path).constData(), 1);
}

class WidgetEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        home() = std::make_unique<QTemporaryDir>();
        const QString root = home()->path();
        setPath("HOME", root);
        setPath("XDG_CONFIG_HOME", root + "/config");
        setPath("XDG_DATA_HOME", root + "/data");
        setPath("XDG_CACHE_HOME", root + "/cache");
        setPath("XDG_RUNTIME_DIR", root + "/runtime");
        QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "quorvane-widget-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        Icons::installThemeDefaults();
    }
    void TearDown() override {
        app_.reset();
        home().reset();
    }

  private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

}  // namespace

QString privateHome() { return home() ? home()->path() : QString(); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (timer.elapsed() < milliseconds);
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
        if (it.value() > best) best = it.value(), common = it.key();
    }
    qsizetype ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const int d = std::abs(qRed(c) - qRed(common)) + std::abs(qGreen(c) - qGreen(common)) +
                          std::abs(qBlue(c) - qBlue(common)) + std::abs(qAlpha(c) - qAlpha(common));
            if (d > 60) ++ink;
        }
    }
    return double(ink) / (double(image.width()) * image.height());
}

}  // namespace quorvane::test
