// A reply keying the transmitter: Hamlib's dummy radio in process and behind a private rigctld,
// the speech heard on radio_tx's monitor. The radio side's PTT is compared with the sound: on
// for the lead-in before the first syllable, off the tail after the last, and off after every
// way a transmission can end.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <mutex>

#include "core/app_state.h"
#include "core/core_fixture.h"
#include "core/reply_pipeline.h"
#include "logbook/logbook.h"
#include "radio/keyer.h"
#include "radio/transmitter.h"
#include "support/pulse_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/rigctld_support.h"
#include "support/shown_state.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

using Change = PttWatch::Change;

// Threshold given to loudSpan, so it decides where heard() puts the first and last audible sample.
// Both measured margins depend on it: a higher value would find a soft first syllable later and
// stretch the lead-in, and would find the end earlier and stretch the tail.
constexpr float loud = 0.02f;
constexpr double leadIn = 0.3;
constexpr double tail = 0.2;
// With these numbers a lead-in passes from 0.25 to 0.35 s and a tail from 0.15 to 0.25 s.
constexpr double within = 0.05;  // the lead-in and tail as heard, in seconds

const QString shortReply = "Marina Kaldera, this is yacht Nordlys, radio check.";
// Long enough to be still playing when the tests step in, up to 1.5 s after the key; a shorter
// text could end by itself first and the interruption would test nothing.
const QString longReply =
    "Marina Kaldera, Marina Kaldera, this is the sailing yacht Nordlys, Nordlys. We are two "
    "miles south of the harbour entrance and request a berth for tonight, twelve metres, two "
    "persons on board, arriving in about thirty minutes. Please advise which pontoon, over.";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The keyer of the in-process dummy radio, wrapped to note when the radio switched: the radio
// side of a keyer that lives in the program. The dummy switches at once inside a command; the
// first command opens the radio first (about 100 ms), and Hamlib waits 50 ms after a release
// before it returns. So a key is dated when its command returns, a release when it goes out.
class WatchedKeyer : public Keyer {
  public:
    // Shared between the test and the keyer, which belongs to the application state. The test
    // reads it while replies are being sent, so changes is touched under the mutex, and copy()
    // hands out a snapshot that can be walked without the lock.
    struct Trace {
        std::mutex mutex;
        std::vector<Change> changes;
        std::vector<Change> copy() {
            std::lock_guard lock(mutex);
            return changes;
        }
    };

    WatchedKeyer(std::unique_ptr<Keyer> inner, std::shared_ptr<Trace> trace)
        : inner_(std::move(inner)), trace_(std::move(trace)) {}

    void setKeyed(bool on) override {
        const Clock::time_point sent = Clock::now();
        try {
            inner_->setKeyed(on);
        } catch (...) {
            // A failed command may still have left the radio transmitting. The inner keyer's
            // answer is copied into this object before the error goes on, because callers see only
            // the wrapper. The throw also skips the trace, so a failed command is not noted as a
            // change.
            mightBeKeyed_ = inner_->mightBeKeyed();
            throw;
        }
        const Clock::time_point done = Clock::now();
        mightBeKeyed_ = inner_->mightBeKeyed();
        // Asking the radio takes it 20 ms: after a key that would lengthen the lead-in, so the
        // test asks while the speech plays instead.
        if (!on) {
            // A non-fatal check: the release is noted below even when the radio gives another
            // answer.
            EXPECT_EQ(inner_->readBack(), std::optional<bool>(false));
        }
        // Locked only after the radio has been dealt with, so a test calling copy() never waits
        // for a radio command.
        std::lock_guard lock(trace_->mutex);
        // Repeated commands for the same state count once: on, off, off gives two changes. On an
        // empty trace even a release is noted, so tests should count from the size they saw before
        // the reply.
        if (trace_->changes.empty() || trace_->changes.back().on != on) {
            trace_->changes.push_back({on ? done : sent, on});
        }
    }
    std::optional<bool> readBack() override { return inner_->readBack(); }

  private:
    std::unique_ptr<Keyer> inner_;
    std::shared_ptr<Trace> trace_;
};

// Where the speech was heard on the monitor after sample `from`.
struct Heard {
    bool any = false;
    Clock::time_point start, end;
};

// Works on a snapshot of the recording, so sound arriving meanwhile does not matter. `from` must
// be a size taken earlier from the same recording. loudSpan counts from the cut and its end is
// exclusive: with from = 1000 and a span of 200 to 900, the speech starts at sample 1200 and ends
// at 1899. An end of 0 means nothing loud was found, and the times are then unset.
Heard heard(const Recording& recording, std::size_t from) {
    const std::vector<float> all = recording.samples();
    const auto [first, last] =
        loudSpan(std::vector<float>(all.begin() + std::ptrdiff_t(from), all.end()), loud);
    if (last == 0) return {};
    return {true, recording.timeOf(from + first), recording.timeOf(from + last - 1)};
}

class Keying : public AppStateTest {
  protected:
    // The common ground for the tests below. Each adds its own settings with storeSetting before
    // it makes its application state, or changes them on the live state afterwards.
    void SetUp() override {
        QUORVANE_REQUIRE_SERVER();
        storeSetting("outputUID", "radio_tx");
        storeSetting("pttDelay", 0);
        storeSetting("pttLeadIn", leadIn);
        storeSetting("pttTail", tail);
    }
    // A state keying the dummy radio behind `daemon`.
    std::unique_ptr<AppState> viaRigctld(const RigctldDaemon& daemon) {
        storeSetting("pttMethod", "rigctld");
        storeSetting("pttAddress", daemon.address());
        auto app = makeApp();
        // A setting the program cannot use shows up here, rather than later as a key that never
        // comes.
        EXPECT_EQ(app->working().pttProblem, QString());
        return app;
    }
    // Returns without waiting for the speech; waitForEnd follows it.
    static void say(AppState& app, const QString& text) {
        app.setOutgoingLang("en");
        app.setOutgoingText(text);
        app.speakOutgoing();
    }
    // Tells only that the state is no longer speaking. A reply that failed at once passes too, so
    // callers check the outcome, the status or the sound separately.
    static bool waitForEnd(AppState& app, std::chrono::milliseconds timeout = 30s) {
        return waitUntil([&] { return !app.working().isSpeaking; }, timeout);
    }
};

// ---- PTT against the sound ---------------------------------------------------------------------

struct Radio {
    // The name labels the test instance and the measurements, and PrintTo makes googletest show it
    // in place of the raw bytes of the struct.
    const char* name;
    bool inProcess;
    friend void PrintTo(const Radio& r, std::ostream* os) { *os << r.name; }
};

class KeyingRadios : public Keying, public testing::WithParamInterface<Radio> {};

TEST_P(KeyingRadios, PttIsOnExactlyWhileTheSpeechPlays) {
    // The order of these declarations matters: locals are destroyed in reverse, so the state goes
    // first, while the daemon it keys through and the watch on that daemon still exist.
    std::unique_ptr<RigctldDaemon> daemon;
    std::unique_ptr<PttWatch> watch;
    auto trace = std::make_shared<WatchedKeyer::Trace>();
    std::unique_ptr<AppState> app;
    if (GetParam().inProcess) {
        storeSetting("pttMethod", "cat");
        storeSetting("pttRigModel", 1);  // Hamlib's dummy radio
        AppState::Options options = isolatedOptions();
        // Captures the trace by value, so the factory and each keyer it makes share ownership of
        // it. The real keyer still comes from Keyer::make; the wrapper only observes it.
        options.makeKeyer = [trace](const PttSettings& settings) -> std::unique_ptr<Keyer> {
            return std::make_unique<WatchedKeyer>(Keyer::make(settings), trace);
        };
        app = makeApp(options);
    } else {
        daemon = std::make_unique<RigctldDaemon>();
        watch = std::make_unique<PttWatch>(*daemon);
        app = viaRigctld(*daemon);
    }
    // One view of the radio side for both variants: the poll of the daemon when there is a watch,
    // the wrapper's trace otherwise.
    const auto ptt = [&] { return watch ? watch->changes() : trace->copy(); };
    MonitorRecorder tx("radio_tx");

    // The second round shows that a released radio can be keyed again by the same state.
    // Everything is counted from what was there before the round: if the first starts at 0
    // changes, the second starts at 2 and must end at 4.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = tx.recording.size();
        const std::size_t changesBefore = ptt().size();
        say(*app, shortReply);
        ASSERT_TRUE(waitUntil([&] { return app->working().isOnAir; }, 10s));
        EXPECT_EQ(resultOf(app->transmitter()->readBack()), std::optional<bool>(true))
            << "the radio itself says it transmits";
        ASSERT_TRUE(waitForEnd(*app));
        EXPECT_EQ(app->working().lastTransmission, TransmissionOutcome::sent);
        EXPECT_FALSE(app->working().isOnAir);
        runEventLoopFor(200ms);  // the last of the sound reaches the recorder

        const Heard speech = heard(tx.recording, before);
        ASSERT_TRUE(speech.any) << "nothing was spoken into radio_tx";
        // Read after the pause above, which also gives the polling watch time to notice the
        // release.
        const std::vector<Change> changes = ptt();
        ASSERT_EQ(changes.size(), changesBefore + 2) << "one key, one release";
        const Change on = changes[changesBefore], off = changes[changesBefore + 1];
        ASSERT_TRUE(on.on);
        ASSERT_FALSE(off.on);
        // Positive values mean the key encloses the speech. Keyed at 10.00 s, heard from 10.31 to
        // 14.00 and released at 14.19, the lead-in is 0.31 s and the tail 0.19 s, both within
        // limits. A negative tail would mean a release while the speech was still playing.
        const double heardLeadIn = seconds(speech.start - on.at);
        const double heardTail = seconds(off.at - speech.end);
        std::cout << "measured (" << GetParam().name << "): lead-in " << heardLeadIn * 1000
                  << " ms of " << leadIn * 1000 << ", tail " << heardTail * 1000 << " ms of "
                  << tail * 1000 << ", on air " << seconds(off.at - on.at) << " s\n";
        EXPECT_NEAR(heardLeadIn, leadIn, within);
        EXPECT_NEAR(heardTail, tail, within);
    }
}

INSTANTIATE_TEST_SUITE_P(Radios, KeyingRadios,
                         testing::Values(Radio{"dummy_in_process", true},
                                         Radio{"dummy_behind_rigctld", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Every way out -----------------------------------------------------------------------------

TEST_F(Keying, EveryWayOutLeavesTheRadioReleased) {
    // The daemon, watch and recorder serve all the cases, while each case gets a fresh state. A
    // case must therefore leave the radio released, or the next one would not start from a quiet
    // radio.
    RigctldDaemon daemon;
    PttWatch watch(daemon);
    MonitorRecorder tx("radio_tx");
    struct Case {
        const char* name;
        std::function<void(AppState&)> before;  // settings and devices
        std::function<void(AppState&)> onAir;   // what happens mid-transmission (none: nothing)
        TransmissionOutcome outcome;
        QString says;  // how the status begins
        // Concerns radio_tx alone. In the case of the vanishing sink the speech goes to tx_cable,
        // so false there does not mean that nothing was played.
        bool spoken;   // something was heard on radio_tx
    };
    // Filled by that case's `before` and read by its `onAir`; both lambdas hold it by reference,
    // so it must outlive the table.
    QString cable;  // the module of a sink that goes away
    const Case cases[] = {
        {"the stop button mid-speech",
         {},
         [](AppState& app) { app.stopSpeaking(); },
         TransmissionOutcome::sent,  // as if it had ended
         ReplyPipeline::doneText(ReplyPipeline::Keying::program),
         true},
        {"the output device goes away mid-speech",
         [&](AppState& app) {
             cable = pactl({"load-module", "module-null-sink", "sink_name=tx_cable"}).trimmed();
             // The sink can be chosen only once the state lists it. A failed ASSERT leaves just
             // this lambda, which is why the loop checks HasFatalFailure after calling it.
             ASSERT_TRUE(waitUntil(
                 [&] {
                     return std::any_of(app.working().devices.begin(), app.working().devices.end(),
                                        [](const AudioDevice& d) { return d.uid == "tx_cable"; });
                 },
                 5s));
             app.settings().set(Setting::outputUID, "tx_cable");
         },
         [&](AppState&) {
             pactl({"unload-module", cable});
         },
         TransmissionOutcome::failed, "Озвучка: ", false},
        {"the output device is gone before the speech",
         [](AppState& app) {
             // The ghost exists only in the shown list, with no sink behind it, so choosing it by
             // its uid works and opening it fails.
             QList<AudioDevice> devices = app.working().devices;
             devices.append({987654u, "ghost_sink", "Ghost", 0, 1});
             showState(app, [&](WorkingState& s) { s.devices = devices; });
             app.settings().set(Setting::outputUID, "ghost_sink");
         },
         {},
         TransmissionOutcome::failed,
         "Озвучка: Не удалось выбрать устройство",
         false},
        {"the stop button during the lead-in",
         [](AppState& app) { app.settings().set(Setting::pttLeadIn, 3.0); },
         [](AppState& app) { app.stopSpeaking(); }, TransmissionOutcome::cancelled,
         ReplyPipeline::cancelledText(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = viaRigctld(daemon);
        if (c.before) c.before(*app);
        if (HasFatalFailure()) return;
        const std::size_t before = tx.recording.size();
        // Taken before the reply so that the searches in the watch skip the keys and releases of
        // earlier cases.
        const auto start = Clock::now();
        say(*app, longReply);
        if (c.onAir) {
            ASSERT_TRUE(waitUntil([&] { return watch.first(true, start).has_value(); }, 10s));
            // Mid-speech, or mid-lead-in for the long one.
            runEventLoopFor(c.spoken || QString(c.name).contains("goes away") ? 1500ms : 300ms);
            c.onAir(*app);
        }
        const auto acted = Clock::now();
        ASSERT_TRUE(waitForEnd(*app));
        EXPECT_EQ(app->working().lastTransmission, c.outcome);
        EXPECT_TRUE(app->working().status.startsWith(c.says))
            << app->working().status.toStdString();
        ASSERT_TRUE(waitUntil([&] { return watch.state() == false; }, 5s));
        const std::optional<Clock::time_point> off = watch.first(false, start);
        if (c.onAir && off) {
            // The limit lies above the 0.2 s tail, so a release after a full tail still passes.
            // Cases without an `onAir` are left out, having no moment to measure from.
            EXPECT_LT(seconds(*off - acted), 0.3) << "released long after the end";
        }
        runEventLoopFor(200ms);
        EXPECT_EQ(heard(tx.recording, before).any, c.spoken);
        EXPECT_FALSE(app->working().isOnAir);
        EXPECT_FALSE(app->gate());
    }
}

TEST_F(Keying, DestroyingTheStateMidSpeechReleasesTheRadio) {
    RigctldDaemon daemon;
    PttWatch watch(daemon);
    auto app = viaRigctld(daemon);
    const auto start = Clock::now();
    say(*app, longReply);
    ASSERT_TRUE(waitUntil([&] { return watch.first(true, start).has_value(); }, 10s));
    // With the 0.3 s lead-in this is about half a second into the speech.
    runEventLoopFor(800ms);
    app.reset();
    // Asked directly and with no event loop run after the reset, so the release has to be finished
    // by the time the destructor returns.
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
}

TEST_F(Keying, TheTimeLimitCutsALongReplyAndSaysSo) {
    RigctldDaemon daemon;
    PttWatch watch(daemon);
    storeSetting("txLimit", 2.0);  // the rule of the 60 s default, on a shorter reply
    auto app = viaRigctld(daemon);
    MonitorRecorder tx("radio_tx");
    const std::size_t before = tx.recording.size();
    const auto start = Clock::now();
    say(*app, longReply + " " + longReply);  // about half a minute of speech
    // The timeout is about half the length of the full text, so a reply that was not cut fails
    // here.
    ASSERT_TRUE(waitForEnd(*app, 15s));
    EXPECT_EQ(app->working().lastTransmission, TransmissionOutcome::failed);
    EXPECT_EQ(app->working().status, QStringLiteral("Передача остановлена: превышен предел 2 с"));
    // The watch polls the radio: on a busy machine its answer may come after the status.
    ASSERT_TRUE(waitUntil([&] { return watch.state() == false; }, 5s));
    const std::optional<Clock::time_point> on = watch.first(true, start);
    const std::optional<Clock::time_point> off = watch.first(false, start);
    ASSERT_TRUE(on && off);
    // The limit covers the whole time on the key, lead-in included: of the 2 s, about 1.7 s are
    // left for speech.
    EXPECT_NEAR(seconds(*off - *on), 2.0, 0.1);
    runEventLoopFor(300ms);
    const Heard speech = heard(tx.recording, before);
    ASSERT_TRUE(speech.any);
    EXPECT_LT(seconds(speech.end - *off), 0.15) << "the speech went on after the cut";
    EXPECT_FALSE(app->gate());
}

TEST_F(Keying, AKeyingFailureSaysWhyAndSpeaksNothing) {
    RigctldDaemon refusing(QStringList{});  // the dummy without "-P RIG" cannot key
    MonitorRecorder tx("radio_tx");
    struct Case {
        const char* name;
        QVariantMap settings;
        QString startsWith;
    };
    // A port with no listener, so the connection itself fails.
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(unusedPort());
    const Case cases[] = {
        {"no rigctld at the address",
         {{"pttMethod", "rigctld"}, {"pttAddress", nobody}},
         "Нет связи с rigctld по адресу " + nobody},
        {"the radio refuses to key",
         {{"pttMethod", "rigctld"}, {"pttAddress", refusing.address()}},
         "Радиостанция не включила передачу"},
        {"a serial port that is not there",
         {{"pttMethod", "rts"}, {"pttPort", "/dev/ttyQuorvane9"}},
         "Порт управления передатчиком /dev/ttyQuorvane9 не найден"},
        {"settings that cannot be used",
         {{"pttMethod", "cat"}},
         "Настройка передатчика «Модель радиостанции»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each key is written for each case, empty when the case does not name it, so nothing
        // carries over: the port of the serial case is cleared before the next one, and the last
        // case has a method but no radio model.
        for (const char* key : {"pttMethod", "pttAddress", "pttPort", "pttRigModel"}) {
            storeSetting(key, c.settings.value(key, QString()));
        }
        // Made directly, not through viaRigctld, which expects settings without a problem.
        auto app = makeApp();
        const std::size_t before = tx.recording.size();
        say(*app, shortReply);
        ASSERT_TRUE(waitForEnd(*app));
        EXPECT_TRUE(app->working().status.startsWith(c.startsWith))
            << app->working().status.toStdString();
        runEventLoopFor(300ms);
        EXPECT_FALSE(heard(tx.recording, before).any) << "spoken without the key";
        EXPECT_FALSE(app->gate());
    }
}

TEST_F(Keying, WhatWentOnAirIsLoggedAndWhatDidNotIsNot) {
    auto app = makeApp();  // VOX: nothing to key, the reply is still logged
    // These two texts are set before the reply and must come back in its logbook entry as the
    // original and the back translation.
    showState(*app, [&](WorkingState& s) { s.spokenOriginal = "Прошу проверку связи"; });
    showState(*app, [&](WorkingState& s) { s.backTranslation = "Марина Калдера, проверка связи"; });
    say(*app, shortReply);
    ASSERT_TRUE(waitForEnd(*app));
    QList<AudioDevice> withGhost = app->working().devices;
    withGhost.append({987654u, "ghost_sink", "Ghost", 0, 1});
    showState(*app, [&](WorkingState& s) { s.devices = withGhost; });
    app->settings().set(Setting::outputUID, "ghost_sink");
    say(*app, "This never went out.");
    ASSERT_TRUE(waitForEnd(*app));
    // Makes sure the second reply failed at the sound; otherwise the single entry expected below
    // would prove nothing.
    ASSERT_TRUE(app->working().status.startsWith("Озвучка: "))
        << app->working().status.toStdString();

    // Flushed before the search, so an entry wrongly queued for the failed reply would be found as
    // well.
    ASSERT_TRUE(waitFor(app->logbook()->flush()));
    const QList<LogbookEntry> logged = resultOf(app->logbook()->search({}));
    ASSERT_EQ(logged.size(), 1);
    const LogbookEntry& e = logged.first();
    EXPECT_EQ(e.direction, LogbookEntry::Direction::sent);
    EXPECT_EQ(e.language, "en");
    EXPECT_EQ(e.original, "Прошу проверку связи");
    EXPECT_EQ(e.translation, shortReply);
    EXPECT_EQ(e.backTranslation, "Марина Калдера, проверка связи");
    EXPECT_FALSE(e.hasClip);
}

// ---- The real program ----------------------------------------------------------------------

TEST_F(Keying, ASignalMidTransmissionReleasesTheRadioBeforeTheProgramEnds) {
    RigctldDaemon daemon;
    PttWatch watch(daemon);
    storeSetting("pttMethod", "rigctld");
    storeSetting("pttAddress", daemon.address());
    MonitorRecorder tx("radio_tx");
    // Both signals use the same daemon, so the second round also needs the radio released by the
    // first.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& line : home.environment()) {
            // Splits at the first equals sign only, so a value may contain more of them: A=b=c
            // gives the name A and the value b=c. These entries override the inherited ones, which
            // points the program at the test's own surroundings.
            environment.insert(line.section('=', 0, 0), line.section('=', 1));
        }
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORVANE_PROGRAM), {"--say", longReply, "en"});
        ASSERT_TRUE(program.waitForStarted());
        const auto start = Clock::now();
        ASSERT_TRUE(waitUntil([&] { return watch.first(true, start).has_value(); }, 15s))
            << program.readAllStandardOutput().toStdString();
        runEventLoopFor(1s);  // well into the speech
        // Also guards the kill below: QProcess gives 0 as the id of a process that has ended, and
        // kill with 0 would signal the whole process group, this test included.
        ASSERT_EQ(program.state(), QProcess::Running);
        const std::size_t before = tx.recording.size();
        const auto killed = Clock::now();
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << "ends by its signal";
        // On Unix, QProcess reports the signal number as the exit code of a process ended by a
        // signal.
        EXPECT_EQ(program.exitCode(), signal);
        // Asked right after the program has ended, without waiting: the release must come before
        // the exit.
        EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
        // A release is dated to the last answer before it, which may come just before the kill.
        const std::optional<Clock::time_point> off = watch.first(false, *watch.first(true, start));
        ASSERT_TRUE(off);
        EXPECT_GT(seconds(*off - killed), -0.05);
        EXPECT_LT(seconds(*off - killed), 0.5);
        // Still holds the whole output, because the read in the failure message of the wait above
        // runs only when that wait fails.
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardOutput()).contains("Передаю…"));
        runEventLoopFor(300ms);
        // What was heard after the signal is at most the sound already on its way.
        const Heard after = heard(tx.recording, before);
        // Silence is fine too, when no more sound arrived after the signal.
        if (after.any) {
            EXPECT_LT(seconds(after.end - killed), 0.3);
        }
    }
}

}  // namespace
