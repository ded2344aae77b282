// One test per process: it points this process's only sound-server connection at a server of
// its own, which it kills and restarts.

#include "audio/audio_capture.h"
#include "audio/audio_devices.h"
#include "audio/audio_error.h"
#include "audio/sound_player.h"
#include "audio/speaker.h"

#include "support/pulse_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdlib>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

const QString script = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/audio/pulse/pulse_server.sh");

// Runs a separate sound server in a temporary directory by way of the shell script, so it can be
// killed without touching the server other tests use. The server.pid file in that directory is
// what running() and kill() go by.
class OwnServer {
  public:
    OwnServer() { start(); }
    ~OwnServer() { QProcess::execute("bash", {script, "stop", dir_.path()}); }
    void start() {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVANE_PULSE_NO_READERS", "1");
        p.setProcessEnvironment(env);
        p.start("bash", {script, "start", dir_.path()});
        // The outcome is not examined here, so callers check running() after each start.
        p.waitForFinished(30000);
    }
    bool running() const { return QFile::exists(dir_.path() + "/server.pid"); }
    // A failed ASSERT leaves only this method; the calling test carries on.
    void kill() {
        QFile f(dir_.path() + "/server.pid");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const pid_t pid = f.readAll().trimmed().toInt();
        // Unreadable content parses as 0, and signalling pid 0 would hit the test's own process
        // group.
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        // SIGKILL gives the server no chance to clean up, and with the file left behind running()
        // would still be true.
        QFile::remove(dir_.path() + "/server.pid");
    }
    QString address() const { return "unix:" + dir_.path() + "/native"; }
    // Sets the address for the child process alone, so the command reaches this server whatever
    // the test's own environment says.
    QString pactl(const QStringList& args) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address());
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

  private:
    // Destroyed after the destructor body has run, so the stop script still finds its directory.
    QTemporaryDir dir_;
};

}  // namespace

TEST(PulseConnection, ComesBackAfterTheServerRestartsAndNeverHangsWithoutOne) {
    QUORVANE_REQUIRE_SERVER();
    // Declared first and so destroyed last, after the captures and players that connect to it.
    OwnServer server;
    ASSERT_TRUE(server.running());
    ::setenv("PULSE_SERVER", server.address().toUtf8().constData(), 1);
    server.pactl({"load-module", "module-null-sink", "sink_name=only_here"});
    // The sink was loaded only into the private server, so finding it proves which server this
    // process is connected to.
    ASSERT_TRUE(deviceByUid("only_here")) << "not talking to the test's own server";

    int calls = 0;
    const auto watch = AudioDevices::onChange([&] { ++calls; });
    waitUntil([] { return false; }, 200ms);
    calls = 0;

    // A capture running when the server dies says that it has ended.
    AudioCapture running;
    // Must end at exactly 1: the server's death is reported once, and the later stop() adds
    // nothing.
    std::atomic<int> ended = 0;
    running.onEnded = [&] { ++ended; };
    running.start(deviceByUid("only_here.monitor")->id);

    server.kill();
    // Losing the server counts as a change of devices, so the watch is called even though nothing
    // was plugged or unplugged.
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 5s)) << "the loss was not reported";
    EXPECT_TRUE(waitUntil([&] { return ended > 0; }, 5s)) << "the capture's end was not reported";
    running.stop();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(AudioDevices::all().isEmpty());
    AudioCapture capture;
    try {
        capture.start(std::nullopt);
        FAIL() << "started without a server";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.kind(), AudioError::Kind::noServer);
        EXPECT_EQ(e.description(),
                  QString("Нет связи со звуковым сервером (PulseAudio или PipeWire не запущен)"));
    }
    Speaker speaker;
    // Without a server, speak() still returns a future, and the error is rethrown from
    // waitForFinished(). Waiting for isFinished() with a limit first keeps a hang from blocking
    // the test.
    auto future = speaker.speak("Hello", "en-GB", std::nullopt, 0.5f);
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 10s));
    EXPECT_THROW(future.waitForFinished(), AudioError);
    SoundPlayer player(QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/sounds"));
    player.play(Sound::alert);  // silence, not a failure
    EXPECT_EQ(player.playing(), 0);

    // Cleared before the restart so that calls about the loss are not mistaken for the return.
    calls = 0;
    server.start();
    ASSERT_TRUE(server.running());
    // Nobody asks: the watch's background retry reconnects and says so.
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 5s)) << "the return was not reported";
    const auto monitor = deviceByUid("radio_rx.monitor");
    ASSERT_TRUE(monitor);
    // This sink was loaded by hand into the killed server, so seeing it now would mean that stale
    // entries had survived.
    EXPECT_FALSE(deviceByUid("only_here"));  // a new server, a new catalogue
    Recording recording;
    capture.onSamples = [&](std::vector<float> c) { recording.add(std::move(c)); };
    // Reuses the object whose start failed earlier, with an id looked up afresh on the new server.
    capture.start(monitor->id);
    EXPECT_TRUE(waitUntil([&] { return recording.size() > 0; }, 5s));
    capture.stop();
}
