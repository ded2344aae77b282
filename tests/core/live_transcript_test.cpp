// The live transcript: which words of successive recognitions of a call in progress count as
// heard, and the listening pipeline showing a call while it is spoken (fed as a capture would,
// second by second, through the real segmenter and a generated model steered to say a chosen
// text whatever it hears).

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>

#include "core/app_state.h"
#include "core/core_fixture.h"
#include "core/live_transcript.h"
#include "core/settings.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

TEST(LiveAgreement, ConfirmsTheLongestPrefixTwoSuccessivePassesShare) {
    struct Case {
        const char* name;
        QStringList passes;
        QString confirmed, tail;
    };
    const Case cases[] = {
        {"one pass confirms nothing", {"Mayday Mayday"}, "", "Mayday Mayday"},
        {"two agreeing passes", {"Mayday may", "Mayday Mayday this"}, "Mayday", "Mayday this"},
        {"case and punctuation do not matter",
         {"Mayday, mayday.", "mayday Mayday, this is"},
         "mayday Mayday,",
         "this is"},
        {"diacritics do not matter", {"Cafe olé", "Café ole bar"}, "Café ole", "bar"},
        {"the last word changing its mind",
         {"This is Blue", "This is Bluebird"},
         "This is",
         "Bluebird"},
        {"agreement with the pass before, not with older ones", {"a b c", "a x", "a b"}, "a", "b"},
        {"confirmed words stay when a later pass disagrees",
         {"we are sinking", "we are sinking fast", "we were sinking fast now"},
         "we are sinking",
         "fast now"},
        {"no extension across a disagreement with what was confirmed",
         {"we are sinking", "we are sinking fast", "we were sinking fast now",
          "we were sinking fast now"},
         "we are sinking",
         "fast now"},
        {"a pass telling the start differently continues after the last confirmed words",
         {"Mayday mayday this is Heron", "Mayday mayday this is Heron Heron",
          "May day this is Heron Heron we are sinking"},
         "Mayday mayday this is Heron",
         "Heron we are sinking"},
        {"a later pass that says nothing keeps the confirmed words",
         {"taking water", "taking water now", ""},
         "taking water",
         ""},
        {"the tail is what lies beyond the confirmed words",
         {"one two", "one two", "one"},
         "one two",
         ""},
    };
    for (const Case& c : cases) {
        LiveTranscript live;
        for (const QString& pass : c.passes) live.addPass(pass);
        EXPECT_EQ(live.confirmed(), c.confirmed) << c.name;
        EXPECT_EQ(live.tail(), c.tail) << c.name;
        EXPECT_EQ(live.passes(), c.passes.size()) << c.name;
    }
}

// 16 kHz: `seconds` of a half-scale tone, which the segmenter takes for speech.
std::vector<float> tone(double seconds) {
    return toneBurst(seconds, 0.0, 0.0);
}
std::vector<float> quiet(double seconds) {
    return toneBurst(0.0, seconds, 0.0);
}

bool noneInProgress(const QList<Entry>& list) {
    return std::none_of(list.begin(), list.end(), [](const Entry& e) { return e.inProgress; });
}

class LiveListening : public AppStateTest {
  protected:
    std::unique_ptr<AppState> listeningApp(const std::string& text, bool live = true,
                                           double interval = 1.0) {
        storeSetting("modelFolder", steeredWhisperModel(text));
        storeSetting("airLang", "en");
        storeSetting("liveTranscript", live);
        storeSetting("livePassInterval", interval);
        AppState::Options options = isolatedOptions();
        options.externalRadioFeed = true;
        auto app = makeApp(std::move(options));
        EXPECT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
        app->toggleListening();
        EXPECT_TRUE(app->working().isListening);
        return app;
    }
    // Feeds `seconds` of the call, then lets the pass it makes, if any, finish.
    static void speakOneSecond(AppState& app, double seconds = 1.0) {
        const int before = app.liveCounts().started;
        feed(app, tone(seconds));
        waitUntil([&] { return app.liveCounts().started > before && !app.livePassRunning(); }, 10s);
    }
    static bool finished(const AppState& app, qsizetype entries) {
        return app.entries().size() == entries && app.working().pending == 0 &&
               noneInProgress(app.entries());
    }
};

TEST_F(LiveListening, AMaydayIsShownAndAlertedWhileSpokenAndTheEntryTakesItsPlace) {
    const auto app = listeningApp("Mayday mayday.");
    QSignalSpy alertRows(app->alertsModel(), &QAbstractItemModel::rowsInserted);
    feed(*app, quiet(1.0));

    // The first pass: its words shown, none confirmed, so no alert yet.
    speakOneSecond(*app);
    ASSERT_EQ(app->entries().size(), 1);
    Entry row = app->entries().first();
    EXPECT_TRUE(row.inProgress);
    EXPECT_EQ(row.original, QString());
    EXPECT_EQ(row.unconfirmed, QStringLiteral("Mayday mayday."));
    EXPECT_TRUE(app->alerts().isEmpty()) << "an unconfirmed word raised the alert";

    // A distress phrase among the unconfirmed words brings the next pass forward: a third of
    // a second later, it agrees, and the alert is raised while the call goes on.
    speakOneSecond(*app, 0.35);
    ASSERT_EQ(app->alerts().size(), 1);
    row = app->alerts().first();
    EXPECT_TRUE(row.inProgress);
    EXPECT_EQ(row.original, QStringLiteral("Mayday mayday."));
    EXPECT_FALSE(row.reasons.isEmpty());
    EXPECT_EQ(app->entries().first().id, row.id);
    EXPECT_EQ(app->working().pending, 0) << "the call has not been cut yet";

    // Answered while the call goes on: the finished entry, and its logbook row, keep the answer.
    app->acknowledgeAlert(row.id);
    ASSERT_TRUE(app->alerts().first().acknowledged);
    speakOneSecond(*app);
    feed(*app, quiet(1.5));
    ASSERT_TRUE(waitUntil([&] { return finished(*app, 1) && noneInProgress(app->alerts()); }));
    const Entry& done = app->entries().first();
    EXPECT_EQ(done.id, row.id) << "the finished entry takes the live row's place";
    EXPECT_EQ(done.original, QStringLiteral("Mayday mayday."));
    EXPECT_EQ(done.reasons, row.reasons);
    EXPECT_TRUE(done.hasClip());
    ASSERT_EQ(app->alerts().size(), 1);
    EXPECT_EQ(app->alerts().first(), done);
    EXPECT_EQ(alertRows.count(), 1) << "one alert per call";
    EXPECT_EQ(app->unacknowledgedAlerts(), 0);
    EXPECT_TRUE(done.acknowledged);
    ASSERT_TRUE(waitUntil(
        [&] {
            QSignalSpy results(app.get(), &AppState::logbookResultsChanged);
            app->searchLogbook({});
            return waitForSignals(results) && app->working().logbookResults.size() == 1 &&
                   app->working().logbookResults.first().acknowledged.has_value();
        },
        5s))
        << "the logbook lost the answer given while the call was spoken";
}

TEST_F(LiveListening, AnAlertClearedWhileItsCallIsSpokenStaysCleared) {
    const auto app = listeningApp("Mayday mayday.");
    QSignalSpy alertRows(app->alertsModel(), &QAbstractItemModel::rowsInserted);
    feed(*app, quiet(1.0));
    speakOneSecond(*app);
    speakOneSecond(*app, 0.35);
    ASSERT_EQ(app->alerts().size(), 1);
    app->clearAlerts();
    speakOneSecond(*app);
    EXPECT_TRUE(app->alerts().isEmpty()) << "a later pass listed it again";
    feed(*app, quiet(1.5));
    ASSERT_TRUE(waitUntil([&] { return finished(*app, 1); }));
    EXPECT_TRUE(app->alerts().isEmpty()) << "the finished entry listed it again";
    EXPECT_TRUE(app->entries().first().isAlert()) << "the transcript still tells what it was";
    EXPECT_EQ(alertRows.count(), 1);
}

TEST_F(LiveListening, OnlyADistressPhraseWaitingForConfirmationBringsThePassForward) {
    for (const std::string says : {"Calling the marina.", "Mayday mayday."}) {
        SCOPED_TRACE(says);
        const auto app = listeningApp(says);
        feed(*app, quiet(1.0));
        speakOneSecond(*app);
        ASSERT_EQ(app->liveCounts().started, 1);
        feed(*app, tone(0.35));
        runEventLoopFor(300ms);  // a pass, once posted, starts at the next turn of the loop
        EXPECT_EQ(app->liveCounts().started, says == "Mayday mayday." ? 2 : 1);
        app->stopListening();
    }
}

TEST_F(LiveListening, APassDueWhileAFinishedCallIsRecognisedIsLeftOut) {
    const auto app = listeningApp("Calling the marina.");
    std::vector<float> audio = quiet(1.0);
    for (const auto& part : {tone(2.0), quiet(1.0), tone(1.0)})
        audio.insert(audio.end(), part.begin(), part.end());
    // The first call is cut and queued before the pass of the second comes due: it is skipped.
    const int skippedBefore = app->liveCounts().skipped;
    feed(*app, audio);
    runEventLoopFor(20ms);
    EXPECT_GT(app->liveCounts().skipped, skippedBefore);
    ASSERT_TRUE(waitUntil([&] { return finished(*app, 1); }))
        << "the second call got a row from a skipped pass";
    // Once the first is done, the second's next pass runs.
    speakOneSecond(*app);
    ASSERT_EQ(app->entries().size(), 2);
    EXPECT_TRUE(app->entries().last().inProgress);
    app->stopListening();
}

TEST_F(LiveListening, NoRowIsLeftBehindByACallThatEndsWithoutAnEntry) {
    struct Case {
        const char* name;
        std::string says;
        std::function<void(AppState&)> end;
        qsizetype entries, alerts;
    };
    const Case cases[] = {
        {"too little speech to be cut", "Hello.",
         [](AppState& app) {
             feed(app, quiet(1.5));
             runEventLoopFor(100ms);
         },
         0, 0},
        {"listening stopped mid-call", "Hello.", [](AppState& app) { app.stopListening(); }, 0, 0},
        // A raised alert is not taken back: it stays with the words that raised it.
        {"listening stopped after the alert", "Mayday mayday.",
         [](AppState& app) { app.stopListening(); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = listeningApp(c.says, true, 0.25);
        feed(*app, quiet(1.0));
        if (c.alerts > 0) {
            speakOneSecond(*app);
            speakOneSecond(*app);
            ASSERT_EQ(app->alerts().size(), 1);
        } else {
            // 0.2 s of speech: below what an utterance needs, yet a quarter second heard.
            feed(*app, tone(0.2));
            feed(*app, quiet(0.1));
            waitUntil([&] { return !app->entries().isEmpty(); }, 10s);
            ASSERT_EQ(app->entries().size(), 1);
            ASSERT_TRUE(app->entries().first().inProgress);
        }
        c.end(*app);
        runEventLoopFor(100ms);
        EXPECT_EQ(app->entries().size(), c.entries);
        EXPECT_EQ(app->alerts().size(), c.alerts);
        EXPECT_TRUE(noneInProgress(app->entries()));
        EXPECT_TRUE(noneInProgress(app->alerts()));
        app->stopListening();
    }
}

}  // namespace
