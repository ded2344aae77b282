/*
 * Drives RigctldKeyer against two daemons. A real rigctld with the dummy radio shows that keying
 * works, with daemon.ptt() as a witness over a separate connection. The hostile one shows how a
 * request ends when the reply is late or endless: which error is thrown, how long it took, what
 * the keyer then believes about the transmitter, and which commands were sent.
 */
#include "radio/rigctld_keyer.h"

#include "radio/hostile_rigctld_support.h"
#include "radio/ptt_error.h"
#include "support/rigctld_support.h"

#include <gtest/gtest.h>

#include <functional>

using quorvane::PttError;
using quorvane::RigctldKeyer;
using quorvane::test::HostileRigctld;
using quorvane::test::RigctldDaemon;
using Answer = HostileRigctld::Answer;
using Kind = PttError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The longest any of the cases below may take: a request's deadline for the failing command
// and one for the release tried after it, with room for a loaded machine. Far below the time
// after which the hostile daemon gives up and closes on its own.
constexpr double kBound = 3.0 * std::chrono::duration<double>(RigctldKeyer::replyTimeout).count();
// With the 2 s deadline that the expected messages quote, the bound is 6 s, and half the daemon's
// 15 s is 7.5 s. A keyer that waited for the daemon to hang up would therefore miss the bound
// clearly instead of passing by luck.
static_assert(kBound < std::chrono::duration<double>(HostileRigctld::giveUpAfter).count() / 2);

}  // namespace

TEST(RigctldKeyer, KeysReleasesAndReadsBackThroughRigctld) {
    RigctldDaemon daemon;
    RigctldKeyer keyer(daemon.address());
    keyer.setKeyed(true);
    EXPECT_TRUE(keyer.mightBeKeyed());
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(true));
    EXPECT_EQ(keyer.readBack(), std::optional<bool>(true));
    keyer.setKeyed(false);
    EXPECT_FALSE(keyer.mightBeKeyed());
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
    EXPECT_EQ(keyer.readBack(), std::optional<bool>(false));
}

// A daemon that answers slowly or without end costs one deadline per request, not one per
// byte; an unclear key command is followed by a release, and the error says how that went.
TEST(RigctldKeyer, ABadReplyEndsTheRequestInTime) {
    enum class Step { key, release, readBack };
    struct Case {
        const char* name;
        std::function<Answer(const QByteArray&)> rule;
        Step step;
        Kind kind;
        QString mentions;
        bool mightBeKeyed;
        QList<QByteArray> commands;
    };
    // Anything other than the two key commands, such as the state query "t", gets `state`. The
    // inner lambda captures by copy because it outlives the parameters.
    const auto answer = [](Answer key, Answer release, Answer state = Answer::done) {
        return [=](const QByteArray& command) {
            return command == "T 1" ? key : command == "T 0" ? release : state;
        };
    };
    // After a bad answer the daemon serves nothing more on that connection, so "передача
    // выключена" in the first row also requires the release to arrive over a new one. The keyer
    // may still be keyed exactly where "T 0" went unconfirmed. A failed state query is followed by
    // no release.
    const Case cases[] = {
        {"key dripped, release answered",
         answer(Answer::drip, Answer::done),
         Step::key,
         Kind::connection,
         "нет ответа на «T 1» за 2 с; передача выключена",
         false,
         {"T 1", "T 0"}},
        {"key and release dripped",
         answer(Answer::drip, Answer::drip),
         Step::key,
         Kind::connection,
         "нет ответа на «T 1» за 2 с; выключить передачу не удалось (нет ответа на «T 0» за 2 с), "
         "радиостанция может остаться на передаче",
         true,
         {"T 1", "T 0"}},
        {"key answered by an endless line",
         answer(Answer::stream, Answer::done),
         Step::key,
         Kind::connection,
         "ответ на «T 1» длиннее 1024 байт; передача выключена",
         false,
         {"T 1", "T 0"}},
        {"release dripped",
         answer(Answer::done, Answer::drip),
         Step::release,
         Kind::unkeyFailed,
         "нет ответа на «T 0» за 2 с",
         true,
         {"T 1", "T 0"}},
        {"release answered by an endless line",
         answer(Answer::done, Answer::stream),
         Step::release,
         Kind::unkeyFailed,
         "ответ на «T 0» длиннее 1024 байт",
         true,
         {"T 1", "T 0"}},
        {"state dripped",
         answer(Answer::done, Answer::done, Answer::drip),
         Step::readBack,
         Kind::connection,
         "нет ответа на «t» за 2 с",
         false,
         {"t"}},
        {"state answered by an endless line",
         answer(Answer::done, Answer::done, Answer::stream),
         Step::readBack,
         Kind::connection,
         "ответ на «t» длиннее 1024 байт",
         false,
         {"t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the keyer and so destroyed after it. A new daemon for each row also
        // starts with an empty command log.
        HostileRigctld daemon(c.rule);
        RigctldKeyer keyer(daemon.address());
        // A release needs a keyed transmitter first. This happens before the clock starts, and it
        // explains the "T 1" in the expected commands of the release rows.
        if (c.step == Step::release) keyer.setKeyed(true);
        const Clock::time_point start = Clock::now();
        std::optional<PttError> error;
        try {
            if (c.step == Step::readBack) {
                keyer.readBack();
            } else {
                keyer.setKeyed(c.step == Step::key);
            }
        } catch (const PttError& e) {
            error = e;
        }
        // Taken before the checks. The slowest row, with key and release both dripped, spends two
        // deadlines, about 4 s of the 6 s allowed.
        const double took = since(start);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind) << error->what();
        EXPECT_TRUE(error->description().contains(c.mentions)) << error->what();
        EXPECT_LT(took, kBound);
        EXPECT_EQ(keyer.mightBeKeyed(), c.mightBeKeyed);
        // Comparing the whole list also rules out silent retries and extra commands.
        EXPECT_EQ(daemon.commands(), c.commands);
    }
}
