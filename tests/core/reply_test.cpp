// The reply pipeline without a sound server: composing, quick phrases, the delayed
// back-translation, the countdown's arithmetic, refusals, the gate during a transmission and a
// transmission that cannot be spoken. Speech on a real output is in pulse/reply_test.cpp.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <limits>

#include "adapters/translator.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "core/reply_pipeline.h"
#include "language/request_templates.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/shown_state.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

const QString noServer =
    QStringLiteral("Озвучка: Нет связи со звуковым сервером (PulseAudio или PipeWire не запущен)");

class Reply : public AppStateTest {
  protected:
    std::unique_ptr<AppState> app(AppState::Options options = isolatedOptions()) {
        return makeApp(std::move(options));
    }
    // Every status text from now on, in order.
    static QStringList* recordStatus(AppState& state) {
        auto* texts = new QStringList;
        QObject::connect(&state, &AppState::statusChanged, &state,
                         [texts](const QString& s) { *texts << s; });
        QObject::connect(&state, &QObject::destroyed, [texts] { delete texts; });
        return texts;
    }
};

TEST(Countdown, RoundsHalvesAwayFromZeroAndRefusesNonsense) {
    const std::pair<double, int> cases[] = {
        {3, 3},
        {2.5, 3},
        {2.49, 2},
        {0.4, 0},
        {0.5, 1},
        {0, 0},
        {-0.4, 0},
        {-2.5, -3},
        {1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [delay, seconds] : cases) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(ReplyPipeline::countdownSeconds(delay), seconds);
    }
}

TEST_F(Reply, ComposedRequestsBecomeTheReplyAndMaydayCannotGoOutWithPlaceholders) {
    const auto state = app();
    state->settings().setFields({"Marina Kaštela", "Lastavica", "9A1234"});
    state->settings().set(Setting::requestLang, "de");
    state->settings().setScenario(Scenario::enter);
    showState(*state, [&](WorkingState& s) { s.spokenOriginal = "старое"; });
    state->composeRequest();
    const auto enter = RequestTemplates::build(Scenario::enter, "de", state->settings().fields());
    EXPECT_EQ(state->working().outgoingText, enter.text);
    EXPECT_EQ(state->working().outgoingLang, enter.languageCode);
    EXPECT_EQ(state->working().spokenOriginal, QString());
    EXPECT_EQ(state->working().status, QStringLiteral("Запрос составлен"));

    state->settings().setScenario(Scenario::mayday);
    state->composeRequest();
    EXPECT_TRUE(state->working().outgoingText.contains('['));
    EXPECT_EQ(state->working().status,
              QStringLiteral("Заполните [ПОЗИЦИЯ], [ЧТО СЛУЧИЛОСЬ], [ЧИСЛО] людей в тексте"));
    QSignalSpy speaking(state.get(), &AppState::isSpeakingChanged);
    state->speakOutgoing();
    EXPECT_EQ(state->working().status,
              QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
    EXPECT_FALSE(state->working().isSpeaking);
    EXPECT_FALSE(state->gate());
    EXPECT_EQ(speaking.count(), 0);

    // Nothing to say, or only spaces: nothing happens at all.
    state->setOutgoingText(" \n\t ");
    showState(*state, [&](WorkingState& s) { s.status = "before"; });
    state->speakOutgoing();
    EXPECT_EQ(state->working().status, QStringLiteral("before"));
    EXPECT_EQ(speaking.count(), 0);
}

TEST_F(Reply, AQuickPhraseIsTranslatedIntoTheTargetLanguage) {
    installPack(packsRoot(home), "ru", "en");
    const auto state = app();
    showState(*state, [&](WorkingState& s) { s.status = "before"; });
    state->insertQuickPhrase(QStringLiteral("Спасибо, конец связи"));
    EXPECT_EQ(state->working().spokenOriginal, QStringLiteral("Спасибо, конец связи"));
    ASSERT_TRUE(waitUntil([&] { return !state->working().outgoingText.isEmpty(); }));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("en"));
    EXPECT_EQ(state->working().outgoingText,
              resultOf(state->translator().translate(QStringLiteral("Спасибо, конец связи"),
                                                     Langs::find("ru"), Langs::find("en"))));
    EXPECT_EQ(state->working().status, QStringLiteral("before"));  // success writes no status

    // Into Russian the phrase stays as it is, and there is nothing to check.
    state->settings().set(Setting::myTarget, "ru");
    state->insertQuickPhrase(QStringLiteral("Вас понял"));
    ASSERT_TRUE(
        waitUntil([&] { return state->working().outgoingText == QStringLiteral("Вас понял"); }));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("ru"));
    EXPECT_EQ(state->working().backTranslation, QString());

    // Without a pack the reply stays and the reason shows.
    state->settings().set(Setting::myTarget, "de");
    state->insertQuickPhrase(QStringLiteral("Повторите"));
    ASSERT_TRUE(
        waitUntil([&] { return state->working().status.startsWith("Нет языкового пакета"); }));
    EXPECT_EQ(state->working().status,
              QStringLiteral("Нет языкового пакета Русский → Немецкий. Откройте «Модели и языки» и "
                             "скачайте его (один раз, нужен интернет)."));
    EXPECT_EQ(state->working().outgoingText, QStringLiteral("Вас понял"));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("ru"));
    EXPECT_EQ(state->working().spokenOriginal, QStringLiteral("Повторите"));
}

TEST_F(Reply, FiveQuickEditsGiveOneBackTranslationOfTheLastText) {
    installPack(packsRoot(home), "en", "ru");
    const auto state = app();
    QList<std::pair<qint64, QString>> writes;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(state.get(), &AppState::backTranslationChanged, [&](const QString& t) {
        writes.append({clock.elapsed(), t});
    });
    state->setOutgoingLang("en");
    const QStringList edits = {"W", "We", "We a", "We ar", "We are leaving"};
    qint64 lastEdit = 0;
    for (const QString& edit : edits) {
        state->setOutgoingText(edit);
        lastEdit = clock.elapsed();
        runEventLoopFor(150ms);
    }
    runEventLoopFor(1500ms);
    ASSERT_EQ(writes.size(), 1) << "one translation, 0.9 s after the last edit";
    EXPECT_GE(writes.first().first - lastEdit, 900);
    EXPECT_EQ(writes.first().second, resultOf(state->translator().translate(
                                         "We are leaving", Langs::find("en"), Langs::find("ru"))));
}

TEST_F(Reply, ALateBackTranslationNeverOverwritesANewerText) {
    installPack(packsRoot(home), "en", "ru");
    const auto state = app();
    state->setOutgoingLang("en");
    state->setOutgoingText("Request a berth for tonight");
    QSignalSpy writes(state.get(), &AppState::backTranslationChanged);
    // This timer fires right after the pipeline's own: the translation has started and its
    // result is on its way when the text is emptied.
    QTimer::singleShot(ReplyPipeline::backTranslationDelayMs, Qt::PreciseTimer, state.get(),
                       [&] { state->setOutgoingText("   "); });
    runEventLoopFor(2000ms);
    ASSERT_EQ(writes.count(), 1);
    EXPECT_EQ(state->working().backTranslation, QString());

    // Russian needs no check: emptied at once, nothing translated.
    state->setOutgoingText("Request a berth");
    state->setOutgoingLang("ru");
    EXPECT_EQ(writes.count(), 1);  // the language alone changes nothing
    state->setOutgoingText("Прошу место у причала");
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(state->working().backTranslation, QString());
    runEventLoopFor(1500ms);
    EXPECT_EQ(writes.count(), 2);
}

TEST_F(Reply, ATransmissionMutesTheRadioUntilItEndsEvenWhenItFails) {
    storeSetting("modelFolder", steeredWhisperModel("Hello."));
    AppState::Options options = isolatedOptions();
    options.externalRadioFeed = true;
    const auto state = app(options);
    state->settings().set(Setting::pttDelay, 2.5);
    state->toggleListening();
    ASSERT_TRUE(state->working().isListening);
    state->setOutgoingLang("en");
    state->setOutgoingText("Leaving the marina");
    QStringList* texts = recordStatus(*state);
    QList<int> pending;
    QObject::connect(state.get(), &AppState::pendingChanged, [&](int p) { pending << p; });

    state->speakOutgoing();
    EXPECT_TRUE(state->working().isSpeaking);
    EXPECT_TRUE(state->gate());
    state->speakOutgoing();        // again during the countdown: nothing
    feed(*state, toneBurst(0.8));  // the radio while counting down: dropped before the segmenter
    ASSERT_TRUE(waitUntil([&] { return !state->working().isSpeaking; }, 10s));
    EXPECT_FALSE(state->gate());
    EXPECT_EQ(*texts,
              (QStringList{"Нажмите и держите PTT на рации… 3", "Нажмите и держите PTT на рации… 2",
                           "Нажмите и держите PTT на рации… 1", "Передаю…", noServer}));
    EXPECT_TRUE(pending.isEmpty()) << "audio reached the segmenter while muted";
    feed(*state, toneBurst(0.8));  // after the transmission the radio is heard again
    ASSERT_TRUE(
        waitUntil([&] { return state->entries().size() == 1 && state->working().pending == 0; }));

    // Below half a second there is no countdown at all.
    texts->clear();
    state->settings().set(Setting::pttDelay, 0.4);
    state->speakOutgoing();
    ASSERT_TRUE(waitUntil([&] { return !state->working().isSpeaking; }, 10s));
    EXPECT_EQ(*texts, (QStringList{"Передаю…", noServer}));
}

}  // namespace
