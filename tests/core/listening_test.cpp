// The listening pipeline fed with recorded radio audio (the external feed), through the real
// segmenter, transcriber (a generated model steered to say a chosen text) and translator (a
// generated pack). The sound-server road is in pulse/listening_test.cpp.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <iostream>
#include <numbers>
#include <random>

#include "core/app_state.h"
#include "core/core_fixture.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

class Listening : public AppStateTest {
  protected:
    // A listening state whose model says `text`.
    std::unique_ptr<AppState> listeningApp(const std::string& text,
                                           const QString& airLang = "auto") {
        storeSetting("modelFolder", steeredWhisperModel(text));
        storeSetting("airLang", airLang);
        AppState::Options options = isolatedOptions();
        options.externalRadioFeed = true;
        auto app = makeApp(std::move(options));
        EXPECT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
        app->toggleListening();
        EXPECT_TRUE(app->working().isListening);
        EXPECT_EQ(app->working().status, QStringLiteral("Слушаю эфир…"));
        return app;
    }
    static bool drained(const AppState& app, int entries) {
        return app.entries().size() >= entries && app.working().pending == 0;
    }
};

TEST_F(Listening, AnUtteranceBecomesOneTranslatedEntry) {
    installPack(packsRoot(home), "en", "ru");
    const auto app = listeningApp("Calling the marina.");
    QList<int> pending;
    QObject::connect(app.get(), &AppState::pendingChanged, [&](int p) { pending << p; });
    QSignalSpy rowsInserted(app->entriesModel(), &QAbstractItemModel::rowsInserted);

    feed(*app, toneBurst(1.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 1); }));
    runEventLoopFor(200ms);
    ASSERT_EQ(app->entries().size(), 1);
    const Entry& e = app->entries().first();
    EXPECT_EQ(e.original, QStringLiteral("Calling the marina."));
    ASSERT_TRUE(e.translated);
    EXPECT_FALSE(e.translated->isEmpty());
    EXPECT_EQ(e.languageName, QStringLiteral("Английский"));
    EXPECT_TRUE(e.reasons.isEmpty());
    EXPECT_TRUE(app->alerts().isEmpty());
    EXPECT_FALSE(e.id.isNull());
    EXPECT_EQ(pending, (QList<int>{1, 0}));
    EXPECT_EQ(rowsInserted.count(), 1);
    EXPECT_EQ(app->working().status, QStringLiteral("Слушаю эфир…"));  // success writes no status

    app->stopListening();
    EXPECT_FALSE(app->working().isListening);
    EXPECT_EQ(app->working().level, 0.0);
    EXPECT_EQ(app->working().status, QStringLiteral("Прослушивание остановлено"));
}

TEST_F(Listening, TheMeterMapsMinus60To0DecibelsOntoEmptyToFull) {
    const auto app = listeningApp("Hello.");
    QList<double> levels;
    QObject::connect(app.get(), &AppState::levelChanged, [&](double v) { levels << v; });
    feed(*app, std::vector<float>(16000, 0.0f));  // silence: far below -60 dB
    ASSERT_TRUE(waitUntil([&] { return levels.size() >= 40; }));
    EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 0.0);
    levels.clear();
    std::vector<float> square(8000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
    feed(*app, square);  // full scale: 0 dB
    ASSERT_TRUE(waitUntil([&] { return levels.size() >= 20; }));
    EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 1.0);
    levels.clear();
    feed(*app, toneBurst(0.5, 0, 0, 0.01f));  // RMS 0.00707: -43 dB, 0.28 of the meter
    ASSERT_TRUE(waitUntil([&] { return levels.size() >= 20; }));
    EXPECT_NEAR(levels.at(levels.size() / 2), (60 + 20 * std::log10(0.01 / std::sqrt(2.0))) / 60,
                0.01);
    app->stopListening();
    runEventLoopFor(100ms);
    EXPECT_EQ(app->working().level, 0.0);  // levels measured before the stop do not come back
}

TEST_F(Listening, StoppingWithQueuedUtterancesStillProcessesThemAll) {
    installPack(packsRoot(home), "en", "ru");
    const auto app = listeningApp("Hello.");
    std::vector<float> three;
    for (int i = 0; i < 3; ++i) {
        const auto burst = toneBurst(0.8);
        three.insert(three.end(), burst.begin(), burst.end());
    }
    int highest = 0;
    QObject::connect(app.get(), &AppState::pendingChanged,
                     [&](int p) { highest = std::max(highest, p); });
    feed(*app, three);
    app->stopListening();
    EXPECT_EQ(app->working().status, QStringLiteral("Прослушивание остановлено"));
    EXPECT_EQ(app->working().level, 0.0);
    EXPECT_FALSE(app->working().isListening);
    EXPECT_TRUE(app->entries().isEmpty());  // nothing was processed before the stop
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 3); }));
    runEventLoopFor(200ms);
    EXPECT_EQ(app->entries().size(), 3);
    EXPECT_EQ(app->working().pending, 0);
    EXPECT_GE(highest, 2);
    EXPECT_EQ(app->working().status, QStringLiteral("Прослушивание остановлено"));
    // Listening again makes a fresh queue that works as the first did.
    app->toggleListening();
    feed(*app, toneBurst(0.8));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 4); }));
    app->toggleListening();
    EXPECT_FALSE(app->working().isListening);
}

TEST_F(Listening, AnAlertGoesIntoBothListsAsTheSameEntry) {
    installPack(packsRoot(home), "en", "ru");
    const auto app = listeningApp("Mayday mayday, we are sinking.");
    feed(*app, toneBurst(1.0));
    // The first call is finished before the second is fed, so the two entries get their places in
    // a known order.
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 1); }));
    feed(*app, toneBurst(1.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 2); }));
    ASSERT_EQ(app->alerts().size(), 2);
    EXPECT_EQ(app->alerts(), app->entries());
    EXPECT_NE(app->alerts().at(0).id, app->alerts().at(1).id);
    EXPECT_TRUE(app->alerts().first().reasons.contains(QStringLiteral("mayday")))
        << app->alerts().first().reasons.join(", ").toStdString();
    // Clearing one list leaves the other.
    app->clearEntries();
    EXPECT_TRUE(app->entries().isEmpty());
    EXPECT_EQ(app->alerts().size(), 2);
}

// A call longer than the utterance cap is recognised in two pieces; the alert is found in the
// call as a whole ("Pan" + "Pan") and shown with the piece that completes it.
TEST_F(Listening, ACallCutAtTheCapIsSearchedForAlertsAsAWhole) {
    installPack(packsRoot(home), "en", "ru");
    const auto app = listeningApp("Pan", "en");
    feed(*app, toneBurst(29.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 2); }, 60s));
    runEventLoopFor(200ms);
    ASSERT_EQ(app->entries().size(), 2);
    EXPECT_EQ(app->entries().at(0).original, QStringLiteral("Pan"));
    EXPECT_TRUE(app->entries().at(0).reasons.isEmpty());
    EXPECT_EQ(app->entries().at(1).original, QStringLiteral("Pan"));
    EXPECT_TRUE(app->entries().at(1).reasons.contains(QStringLiteral("pan pan")))
        << app->entries().at(1).reasons.join(", ").toStdString();
    ASSERT_EQ(app->alerts().size(), 1);
    EXPECT_EQ(app->alerts().first().id, app->entries().at(1).id);

    // The next call starts afresh.
    feed(*app, toneBurst(1.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 3); }));
    EXPECT_TRUE(app->entries().at(2).reasons.isEmpty());
}

TEST_F(Listening, RussianSpeechIsNotTranslatedAndAlertsStillCount) {
    // No packs at all: a Russian utterance needs none.
    const auto app = listeningApp("Mayday, пожар на борту.", "ru");
    feed(*app, toneBurst(1.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 1); }));
    const Entry& e = app->entries().first();
    EXPECT_EQ(e.languageName, QStringLiteral("Русский"));
    EXPECT_FALSE(e.translated);
    EXPECT_FALSE(e.reasons.isEmpty());
    EXPECT_EQ(app->working().status, QStringLiteral("Слушаю эфир…"));
}

TEST_F(Listening, AMissingPackGivesAnUntranslatedEntryAndSaysWhy) {
    const auto app = listeningApp("Mayday.");
    feed(*app, toneBurst(1.0));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 1); }));
    const Entry& e = app->entries().first();
    EXPECT_FALSE(e.translated);
    EXPECT_EQ(app->alerts().size(), 1);  // detection ran on the recognised text
    EXPECT_EQ(
        app->working().status,
        QStringLiteral("Нет языкового пакета Английский → Русский. Откройте «Модели и языки» и "
                       "скачайте его (один раз, нужен интернет)."));
}

TEST_F(Listening, TheTranscriptKeepsTheLatest500EntriesAndTheAlertsAll) {
    const auto app = listeningApp("Mayday.", "ru");  // Russian: no translation to wait for
    // 499 earlier entries, then two heard ones: the 500th stays, the 501st drops the oldest.
    QList<Entry> earlier;
    for (int i = 0; i < 499; ++i)
        earlier.append({QUuid::createUuid(), {}, QString::number(i), {}, "", {}});
    app->setEntries(earlier);
    QSignalSpy removed(app->entriesModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(app->entriesModel(), &QAbstractItemModel::modelReset);
    feed(*app, toneBurst(0.8));
    ASSERT_TRUE(waitUntil([&] { return drained(*app, 500); }));
    EXPECT_EQ(app->entries().size(), 500);
    EXPECT_EQ(app->entries().first().original, QStringLiteral("0"));
    EXPECT_EQ(removed.count(), 0);
    feed(*app, toneBurst(0.8));
    ASSERT_TRUE(
        waitUntil([&] { return app->alerts().size() == 2 && app->working().pending == 0; }));
    EXPECT_EQ(app->entries().size(), 500);
    EXPECT_EQ(app->entries().first().original, QStringLiteral("1"));  // the oldest went
    EXPECT_EQ(app->entries().last().id, app->alerts().last().id);
    EXPECT_EQ(removed.count(), 1);  // one row removed; the view is never rebuilt
    EXPECT_EQ(reset.count(), 0);
    // The alert list is not trimmed.
    QList<Entry> many(600, app->alerts().first());
    app->setAlerts(many);
    EXPECT_EQ(app->alerts().size(), 600);
}

TEST_F(Listening, OpenSquelchNoiseLeavesTheChannelFreeAndACallInItMakesItBusy) {
    const auto app = listeningApp("Hello.", "ru");
    app->settings().set(Setting::radioFrontEnd, true);
    std::mt19937 random(11);
    std::normal_distribution<float> hiss(0.0f, 0.05f);  // an open squelch, far above the floor
    const auto chunks = [&](double seconds, const std::function<float(std::size_t)>& extra) {
        int busy = 0, total = 0;
        std::vector<float> chunk(320);
        const std::size_t count = std::size_t(seconds * 16000) / chunk.size();
        for (std::size_t c = 0; c < count; ++c) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = hiss(random) + extra(c * chunk.size() + i);
            }
            app->feedRadio(chunk);
            busy += app->channelBusy();
            ++total;
        }
        return double(busy) / total;
    };
    const auto nothing = [](std::size_t) { return 0.0f; };
    chunks(8, nothing);  // the segmenter learns the noise as the channel's own
    const double idle = chunks(20, nothing);
    // A call in the noise: a syllable-paced tone, far louder than the hiss.
    const double call = chunks(3, [](std::size_t i) {
        const double t = double(i) / 16000;
        return float(0.5 * std::max(0.0, std::sin(2 * std::numbers::pi * 3 * t)) *
                     std::sin(2 * std::numbers::pi * 500 * t));
    });
    const double after = chunks(3, nothing);
    std::cout << "measured: channel busy " << idle * 100 << " % of the followed noise, "
              << call * 100 << " % of the call, " << after * 100 << " % after it\n";
    EXPECT_LT(idle, 0.02);
    EXPECT_GT(call, 0.5);
    EXPECT_LT(after, 0.5) << "free again after the hangover";
    EXPECT_FALSE(app->channelBusy());

    // Not listening, nothing is known: the channel counts as free.
    chunks(1, [](std::size_t) { return 0.0f; });
    app->stopListening();
    EXPECT_FALSE(app->channelBusy());
}

}  // namespace
