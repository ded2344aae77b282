/*
 * Drives Transmitter through keying, release, cut, time limit and destruction, and compares what
 * it reports with what the radio side shows. Most tests key a private rigctld and ask it for the
 * PTT state over a separate connection, so a wrong belief inside Transmitter cannot hide.
 * Operations return futures, and an error surfaces when the future is waited on; failure() turns
 * it into an optional. Timing checks use a lower bound where a delay must be kept and an upper
 * bound where it must be skipped.
 */
#include "radio/transmitter.h"

#include "support/rigctld_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

using quorvane::PttError;
using quorvane::PttSettings;
using quorvane::Transmitter;
using quorvane::test::RigctldDaemon;
using Kind = PttError::Kind;
using Method = PttSettings::Method;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The error a future finished with, if any.
template <typename T>
std::optional<PttError> failure(QFuture<T> future) {
    // waitForFinished() rethrows the exception stored in the future. Only PttError is turned into
    // a value; any other type escapes and fails the test.
    try {
        future.waitForFinished();
    } catch (const PttError& e) {
        return e;
    }
    return std::nullopt;
}

// Polls until the condition holds. The condition is tested before the clock, so it runs at least
// once, and a slow condition can overrun the timeout by its own duration.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The defaults have no delays, and a limit of 60 s keeps the time limit out of tests that are not
// about it.
PttSettings rigctld(const RigctldDaemon& daemon, double leadIn = 0.0, double tail = 0.0,
                    double txLimit = 60.0) {
    PttSettings s;
    s.method = Method::rigctld;
    s.address = daemon.address();
    s.leadIn = leadIn;
    s.tail = tail;
    s.txLimit = txLimit;
    return s;
}

// A pseudo-terminal: a real tty device without modem lines.
struct Pty {
    // Both ends stay open for the life of the object: closing the master would hang up the slave,
    // and opening the path would then fail for a different reason than the one under test.
    int master = -1, slave = -1;
    QString path;
    Pty() {
        char name[128] = {};
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

}  // namespace

TEST(Transmitter, KeysHamlibsDummyRadioInProcess) {
    PttSettings s;
    s.method = Method::cat;
    s.rigModel = 1;  // Hamlib's dummy radio
    s.leadIn = 0.2;
    s.tail = 0.3;
    Transmitter tx(s);
    EXPECT_EQ(tx.readBack().result(), std::optional<bool>(false));

    // The clock starts before key() is called, so the measured time covers the whole lead-in and
    // the lower bound of 0.2 s cannot fail through a slow machine.
    const auto keyed = Clock::now();
    EXPECT_EQ(failure(tx.key()), std::nullopt);
    EXPECT_GE(since(keyed), 0.2) << "speech may only start after the lead-in";
    EXPECT_TRUE(tx.transmitting());
    EXPECT_TRUE(tx.mightBeKeyed());
    EXPECT_EQ(tx.readBack().result(), std::optional<bool>(true));

    const auto released = Clock::now();
    EXPECT_EQ(failure(tx.release()), std::nullopt);
    EXPECT_GE(since(released), 0.3) << "the tail holds the carrier after the speech";
    EXPECT_FALSE(tx.transmitting());
    EXPECT_FALSE(tx.mightBeKeyed());
    EXPECT_EQ(tx.readBack().result(), std::optional<bool>(false));
}

TEST(Transmitter, RigctldSeesTheCarrierFromKeyingToTheEndOfTheTail) {
    RigctldDaemon daemon;
    Transmitter tx(rigctld(daemon, 0.4, 0.5));
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));

    const auto start = Clock::now();
    QFuture<void> key = tx.key();
    ASSERT_TRUE(eventually([&] { return daemon.ptt() == true; }));
    // Taken as soon as the daemon reports the carrier and before the key future is waited on. With
    // a lead-in of 0.4 s, a value under 0.3 s proves that the radio was keyed first and the wait
    // came after.
    const double onAfter = since(start);
    EXPECT_EQ(failure(key), std::nullopt);
    EXPECT_GE(since(start), 0.4);
    EXPECT_LT(onAfter, 0.3) << "the radio is keyed at the start of the lead-in, not its end";
    EXPECT_EQ(tx.readBack().result(), std::optional<bool>(true));

    const auto released = Clock::now();
    QFuture<void> release = tx.release();
    // 150 ms lies well inside the 0.5 s tail, so the carrier must still be on when the daemon is
    // asked.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(true)) << "released before the tail ended";
    EXPECT_EQ(failure(release), std::nullopt);
    EXPECT_GE(since(released), 0.5);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
}

TEST(Transmitter, TimeLimitCutsTheTransmissionAndSaysSo) {
    RigctldDaemon daemon;
    Transmitter tx(rigctld(daemon, 0.0, 0.0, 1.0));
    std::promise<PttError> cut;
    // The handler hands the error to the test through a promise. A promise accepts one value, so a
    // second report would throw inside the handler.
    tx.setTimeLimitHandler([&cut](const PttError& e) { cut.set_value(e); });

    const auto start = Clock::now();
    EXPECT_EQ(failure(tx.key()), std::nullopt);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(true));
    std::future<PttError> reported = cut.get_future();
    // The limit is 1 s; the 10 s are only slack for a slow machine. ASSERT keeps get() below from
    // blocking forever when no report comes.
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    const PttError e = reported.get();
    EXPECT_GE(since(start), 1.0);
    EXPECT_EQ(e.kind(), Kind::timeLimit);
    // The limit of 1.0 must appear as "1", without decimals.
    EXPECT_EQ(e.description(), QStringLiteral("Передача остановлена: превышен предел 1 с"));
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false)) << "released before reporting the cut";
    EXPECT_FALSE(tx.transmitting());
    // The reply pipeline's own release afterwards is harmless.
    EXPECT_EQ(failure(tx.release()), std::nullopt);
}

TEST(Transmitter, VoxKeysNothingButStillCutsAtTheLimit) {
    PttSettings s;
    s.txLimit = 1.0;
    s.leadIn = 2.0;  // no lead-in without keying
    Transmitter tx(s);
    std::promise<void> cut;
    tx.setTimeLimitHandler([&cut](const PttError&) { cut.set_value(); });
    const auto start = Clock::now();
    EXPECT_EQ(failure(tx.key()), std::nullopt);
    // The lead-in is set to 2 s, so finishing in under 1 s shows that it was skipped.
    EXPECT_LT(since(start), 1.0);
    EXPECT_TRUE(tx.transmitting());
    // The two queries differ here: a transmission is running and counts against the limit, yet no
    // command has gone to a radio, so there is nothing to release.
    EXPECT_FALSE(tx.mightBeKeyed());
    EXPECT_EQ(tx.readBack().result(), std::nullopt);
    EXPECT_EQ(cut.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(tx.transmitting());
}

TEST(Transmitter, AKeyingFailureKeysNothingAndSaysWhy) {
    RigctldDaemon refusing(QStringList{});  // the dummy without "-P RIG" cannot key
    Pty pty;
    struct Case {
        const char* name;
        std::function<PttSettings()> settings;
        Kind kind;
        QString mentions;  // in the description
    };
    const auto method = [](Method m, QString port) {
        // Captured by value because the returned closure is called later, in the loop, when the
        // parameters of the outer lambda are gone.
        return [m, port] {
            PttSettings s;
            s.method = m;
            s.port = port;
            if (m == Method::cat) s.rigModel = 1;
            return s;
        };
    };
    const Case cases[] = {
        {"unknown radio model",
         [] {
             PttSettings s;
             s.method = Method::cat;
             s.rigModel = 999999;
             return s;
         },
         Kind::unknownModel, "999999"},
        {"CAT port missing", method(Method::cat, "/dev/ttyQuorvane9"), Kind::portMissing,
         "/dev/ttyQuorvane9"},
        {"RTS port missing", method(Method::rts, "/dev/ttyQuorvane9"), Kind::portMissing,
         "/dev/ttyQuorvane9"},
        {"RTS on a pty (no modem lines)", method(Method::rts, pty.path), Kind::portFailed,
         pty.path},
        {"DTR on a pty (no modem lines)", method(Method::dtr, pty.path), Kind::portFailed,
         pty.path},
        {"CM108 device missing", method(Method::cm108, "/dev/hidrawQuorvane"), Kind::portMissing,
         "/dev/hidrawQuorvane"},
        {"CM108 on something that is no sound card", method(Method::cm108, "/dev/null"),
         Kind::portFailed, "/dev/null"},
        {"no rigctld listening",
         [] {
             PttSettings s;
             s.method = Method::rigctld;
             s.address = QStringLiteral("127.0.0.1:%1").arg(quorvane::test::unusedPort());
             return s;
         },
         Kind::connection, "rigctld"},
        {"rigctld refuses to key", [&] { return rigctld(refusing); }, Kind::refused,
         "Invalid parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Construction has to succeed even with unusable settings; the error is expected from the
        // future of key().
        Transmitter tx(c.settings());
        const std::optional<PttError> e = failure(tx.key());
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind(), c.kind) << e->what();
        EXPECT_TRUE(e->description().contains(c.mentions)) << e->what();
        EXPECT_FALSE(tx.transmitting());
        EXPECT_FALSE(tx.mightBeKeyed()) << "nothing was sent, so nothing is left to release";
    }
}

TEST(Transmitter, CutEndsTheLeadInAndReleasesAtOnce) {
    RigctldDaemon daemon;
    // Lead-in and tail are 3 s each, and the whole sequence must end in under 3 s, so the cut can
    // wait out neither of them.
    Transmitter tx(rigctld(daemon, 3.0, 3.0));
    const auto start = Clock::now();
    QFuture<void> key = tx.key();
    // Waiting for the carrier places the cut inside the lead-in, after the radio has been keyed
    // and before key() finishes.
    ASSERT_TRUE(eventually([&] { return daemon.ptt() == true; }));
    EXPECT_EQ(failure(tx.cut()), std::nullopt);
    // The pending key() must end with an error rather than finish normally, or its caller would
    // start speaking with the carrier off.
    const std::optional<PttError> e = failure(key);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), Kind::interrupted);
    EXPECT_LT(since(start), 3.0);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
}

TEST(Transmitter, ACutOnlyEndsWhatWasAskedBeforeIt) {
    RigctldDaemon daemon;
    Transmitter tx(rigctld(daemon, 0.0, 0.0));
    // Three requests are issued without waiting in between. The first may finish or be
    // interrupted, depending on timing, and both are accepted; the third was asked after the cut
    // and must stay keyed.
    QFuture<void> key = tx.key();
    QFuture<void> cut = tx.cut();
    QFuture<void> again = tx.key();
    const std::optional<PttError> first = failure(key);
    if (first) {  // the cut came in time
        EXPECT_EQ(first->kind(), Kind::interrupted);
    }
    EXPECT_EQ(failure(cut), std::nullopt);
    EXPECT_EQ(failure(again), std::nullopt);
    EXPECT_TRUE(tx.transmitting());
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(true));
    EXPECT_EQ(failure(tx.release()), std::nullopt);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
}

TEST(Transmitter, EveryWayOutReleases) {
    RigctldDaemon daemon;
    // Each entry keys the transmitter and then leaves by a different route; the loop below checks
    // that the carrier is off afterwards.
    const struct {
        const char* name;
        std::function<void(Transmitter&)> leave;
    } ways[] = {
        {"guard goes out of scope",
         [](Transmitter& tx) {
             Transmitter::Guard guard(tx);
             EXPECT_EQ(failure(tx.key()), std::nullopt);
         }},
        {"moved guard is released once, by its last owner",
         [](Transmitter& tx) {
             Transmitter::Guard outer(tx);
             {
                 // The inner guard takes over the release and is destroyed first; the moved-from
                 // outer guard is destroyed after it and must cope with having nothing to do.
                 Transmitter::Guard inner = std::move(outer);
                 EXPECT_EQ(failure(tx.key()), std::nullopt);
             }
         }},
        {"release for the end of the process",
         [](Transmitter& tx) {
             EXPECT_EQ(failure(tx.key()), std::nullopt);
             EXPECT_TRUE(tx.releaseForExit(3s));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Transmitter tx(rigctld(daemon, 0.0, 0.1));
        way.leave(tx);
        // The radio drops the line before the transmitter hears the daemon's answer.
        EXPECT_TRUE(eventually([&] { return daemon.ptt() == false && !tx.mightBeKeyed(); }));
    }
    {
        SCOPED_TRACE("destruction while keyed");
        // The 5 s tail is longer than the 4 s allowed for destruction, so waiting it out would
        // fail the check.
        auto tx = std::make_unique<Transmitter>(rigctld(daemon, 0.0, 5.0));
        EXPECT_EQ(failure(tx->key()), std::nullopt);
        QFuture<void> release = tx->release();  // waiting out a long tail
        EXPECT_EQ(daemon.ptt(), std::optional<bool>(true));
        const auto start = Clock::now();
        tx.reset();
        EXPECT_LT(since(start), 4.0) << "destruction does not wait out the tail";
        EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
        // A caller still holding the future must not be left waiting on a transmitter that no
        // longer exists.
        EXPECT_TRUE(release.isFinished());
    }
}

TEST(Transmitter, AFailedReleaseIsRetriedUntilTheRadioAnswers) {
    RigctldDaemon daemon;
    Transmitter tx(rigctld(daemon));
    EXPECT_EQ(failure(tx.key()), std::nullopt);
    // With the daemon gone the release command cannot be delivered, so the state of the carrier is
    // unknown.
    daemon.stop();
    const std::optional<PttError> e = failure(tx.release());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), Kind::unkeyFailed);
    EXPECT_TRUE(e->description().startsWith(QStringLiteral("Не удалось выключить передачу")))
        << e->what();
    // The failed release must not clear this flag, because the radio may still be transmitting.
    EXPECT_TRUE(tx.mightBeKeyed());
    ASSERT_TRUE(daemon.restart());
    // The test does not call release() again, so the flag can clear only through the transmitter's
    // own retries, which need the daemon back on the same port.
    EXPECT_TRUE(eventually([&] { return !tx.mightBeKeyed(); }, 10s));
}
