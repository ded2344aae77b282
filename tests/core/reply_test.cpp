// The reply pipeline without a sound server: composing, quick phrases, the delayed
// back-translation, the countdown's arithmetic, refusals, the gate during a transmission and a
// transmission that cannot be spoken. Speech on a real output is in pulse/reply_test.cpp.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "adapters/translator.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "core/reply_pipeline.h"
#include "language/request_templates.h"
#include "language/text_language.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/shown_state.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// The status that ends a transmission which got as far as playing, since no sound server runs
// under these tests. Seeing it last therefore shows that the text passed every check before the
// voice.
const QString noServer =
    QStringLiteral("Озвучка: Нет связи со звуковым сервером (PulseAudio или PipeWire не запущен)");

// The translation packs shipped with the program: trained, unlike the generated ones, so the
// Russian they know comes out as English.
AppState::Options withDemoPacks() {
    // Only the pack folder differs from the isolated options. Its path is joined at compile time
    // from the build directory, so the packs must be present in the build tree when these tests
    // run.
    AppState::Options options = isolatedOptions();
    options.bundledPacksRoot = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/Packs");
    return options;
}

// One Cyrillic letter anywhere is enough. Digits, spaces and punctuation belong to no such script
// and do not count, and an empty text gives false.
bool hasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

// Adds two helpers to the common fixture: a state with isolated options by default, and a recorder
// of status texts. The tests drive the state through its public calls and compare what it shows
// and signals.
class Reply : public AppStateTest {
  protected:
    // The default argument is evaluated at each call, so two states in one test do not share an
    // options object.
    std::unique_ptr<AppState> app(AppState::Options options = isolatedOptions()) {
        return makeApp(std::move(options));
    }
    // Every status text from now on, in order.
    static QStringList* recordStatus(AppState& state) {
        // The list is owned by the state, not by the caller: the pointer is good only while the
        // state lives. Each call adds a new list, and the earlier ones go on recording.
        auto* texts = new QStringList;
        QObject::connect(&state, &AppState::statusChanged, &state,
                         [texts](const QString& s) { *texts << s; });
        // QObject emits destroyed from its own destructor, after that of AppState has finished. A
        // status written while AppState is being torn down therefore still finds a live list.
        QObject::connect(&state, &QObject::destroyed, [texts] { delete texts; });
        return texts;
    }
};

TEST(Countdown, RoundsHalvesAwayFromZeroAndRefusesNonsense) {
    // The halves tell the rounding rule apart from rounding to even, which would give 2 for 2.5
    // and 0 for 0.5. A negative delay keeps its sign (-2.5 gives -3), while values that are not
    // finite or too large for an int give 0.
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

// Goes from a harmless request to a Mayday on the same state. The Mayday is composed without any
// details, so the template leaves bracketed fields, and these are what speakOutgoing refuses.
TEST_F(Reply, ComposedRequestsBecomeTheReplyAndMaydayCannotGoOutWithPlaceholders) {
    const auto state = app();
    state->settings().setFields({"Marina Kaštela", "Lastavica", "9A1234"});
    state->settings().set(Setting::requestLang, "de");
    state->settings().setScenario(Scenario::enter);
    // A stale original is planted first. Without it the check below for an empty spokenOriginal
    // would pass even if composeRequest never cleared the field.
    showState(*state, [&](WorkingState& s) { s.spokenOriginal = "старое"; });
    state->composeRequest();
    // The expected text comes from the same template call, so this pins that the request reaches
    // the reply box unchanged, not how the template is worded.
    const auto enter = RequestTemplates::build(Scenario::enter, "de", state->settings().fields());
    EXPECT_EQ(state->working().outgoingText, enter.text);
    EXPECT_EQ(state->working().outgoingLang, enter.languageCode);
    EXPECT_EQ(state->working().spokenOriginal, QString());
    EXPECT_EQ(state->working().status, QStringLiteral("Запрос составлен"));

    state->settings().setScenario(Scenario::mayday);
    state->composeRequest();
    EXPECT_TRUE(state->working().outgoingText.contains('['));
    EXPECT_EQ(state->working().status,
              QStringLiteral("Заполните в форме Mayday: позицию, что случилось, сколько людей "
                             "на борту"));
    // The spy is set before the call because a short start and stop would leave isSpeaking false
    // again; only the count of signals would show it.
    QSignalSpy speaking(state.get(), &AppState::isSpeakingChanged);
    state->speakOutgoing();
    EXPECT_EQ(state->working().status,
              QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
    EXPECT_FALSE(state->working().isSpeaking);
    EXPECT_FALSE(state->gate());
    EXPECT_EQ(speaking.count(), 0);

    // Nothing to say, or only spaces: nothing happens at all.
    state->setOutgoingText(" \n\t ");
    // A marker status: any write, even of an empty text, would replace it, so finding it intact
    // shows that the call returned without a word.
    showState(*state, [&](WorkingState& s) { s.status = "before"; });
    state->speakOutgoing();
    EXPECT_EQ(state->working().status, QStringLiteral("before"));
    EXPECT_EQ(speaking.count(), 0);
}

// Three targets are tried in turn on one state, and each step relies on the text the one before
// left in the reply box. Only the pack from Russian to English is installed, so English works and
// German has to fail.
TEST_F(Reply, AQuickPhraseIsTranslatedIntoTheTargetLanguage) {
    installPack(packsRoot(home), "ru", "en");
    const auto state = app();
    showState(*state, [&](WorkingState& s) { s.status = "before"; });
    state->insertQuickPhrase(QStringLiteral("Спасибо, конец связи"));
    // The original is in place as soon as the call returns, while the translation is still to come
    // and has to be waited for.
    EXPECT_EQ(state->working().spokenOriginal, QStringLiteral("Спасибо, конец связи"));
    ASSERT_TRUE(waitUntil([&] { return !state->working().outgoingText.isEmpty(); }));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("en"));
    // Asking the same translator for the expected text keeps the test independent of the words
    // that the generated pack happens to produce.
    EXPECT_EQ(state->working().outgoingText,
              resultOf(state->translator().translate(QStringLiteral("Спасибо, конец связи"),
                                                     Langs::find("ru"), Langs::find("en"))));
    EXPECT_EQ(state->working().status, QStringLiteral("before"));  // success writes no status

    // Into Russian the phrase stays as it is, and there is nothing to check.
    state->settings().set(Setting::myTarget, "ru");
    // No pack from Russian to Russian exists here, so the phrase can arrive only by being taken
    // over as it stands.
    state->insertQuickPhrase(QStringLiteral("Вас понял"));
    ASSERT_TRUE(
        waitUntil([&] { return state->working().outgoingText == QStringLiteral("Вас понял"); }));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("ru"));
    EXPECT_EQ(state->working().backTranslation, QString());

    // Without a pack the reply stays and the reason shows.
    state->settings().set(Setting::myTarget, "de");
    // The original is replaced at once, but the outgoing text and its language change only on
    // success. After this failure the box therefore still holds the earlier phrase beside the new
    // original.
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

// The edits come 150 ms apart, far less than the delay of 0.9 s, so each must start the delay
// again. A delay counted from the first edit would end about 300 ms after the last one and fail
// the time check.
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
    // This is the lower bound only. The upper one comes from the waits above: the write must have
    // arrived within about 1650 ms of the last edit to be in the list at all.
    EXPECT_GE(writes.first().first - lastEdit, 900);
    EXPECT_EQ(writes.first().second, resultOf(state->translator().translate(
                                         "We are leaving", Langs::find("en"), Langs::find("ru"))));
}

// Covers the moment when the translation is already running and stopping the delay no longer
// helps: the result has to be dropped on arrival because the text has changed.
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
    // Long enough for the delay of 0.9 s, the emptying of the text and the late result, had it
    // been let through.
    runEventLoopFor(2000ms);
    // The single write is the one made by emptying the text, for the value is empty afterwards. A
    // late result would have added a second write or left its text behind.
    ASSERT_EQ(writes.count(), 1);
    EXPECT_EQ(state->working().backTranslation, QString());

    // Russian needs no check: emptied at once, nothing translated.
    state->setOutgoingText("Request a berth");
    state->setOutgoingLang("ru");
    EXPECT_EQ(writes.count(), 1);  // the language alone changes nothing
    // The signal comes at once and although the value was already empty, which is why the count
    // rises here without a wait.
    state->setOutgoingText("Прошу место у причала");
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(state->working().backTranslation, QString());
    // The check of "Request a berth" was still waiting when the Russian text replaced it. This
    // outlasts its delay, so a count still at 2 shows that it never wrote anything.
    runEventLoopFor(1500ms);
    EXPECT_EQ(writes.count(), 2);
}

// Follows the gate through a whole transmission: closed to the radio from the first call, through
// the countdown and the failed playing, and open again afterwards. If a failure left it shut, the
// program would stay deaf to the radio.
TEST_F(Reply, ATransmissionMutesTheRadioUntilItEndsEvenWhenItFails) {
    // Stored before the state is built, so that the state finds the model folder when it reads its
    // settings.
    storeSetting("modelFolder", steeredWhisperModel("Hello."));
    AppState::Options options = isolatedOptions();
    options.externalRadioFeed = true;
    const auto state = app(options);
    // Rounded away from zero to three ticks, which is why the statuses below count from 3 and not
    // from 2.
    state->settings().set(Setting::pttDelay, 2.5);
    state->settings().set(Setting::pttMethod, "manual");  // the skipper holds the key
    state->toggleListening();
    ASSERT_TRUE(state->working().isListening);
    state->setOutgoingLang("en");
    state->setOutgoingText("Leaving the marina");
    // Recording starts only now, so that the statuses of switching on listening and of preparing
    // the text stay out of the exact comparison below.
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
    // The whole list is compared, so a second countdown started by the repeated speakOutgoing
    // would show up here as extra lines.
    EXPECT_EQ(*texts,
              (QStringList{"Нажмите и держите PTT на рации… 3", "Нажмите и держите PTT на рации… 2",
                           "Нажмите и держите PTT на рации… 1", "Передаю…", noServer}));
    EXPECT_TRUE(pending.isEmpty()) << "audio reached the segmenter while muted";
    feed(*state, toneBurst(0.8));  // after the transmission the radio is heard again
    // Exactly one entry, although two bursts were fed: the first was dropped and not merely held
    // back. Waiting for pending to reach 0 also finishes the recognition before the next
    // transmission.
    ASSERT_TRUE(
        waitUntil([&] { return state->entries().size() == 1 && state->working().pending == 0; }));

    // Below half a second there is no countdown at all.
    texts->clear();
    // 0.4 rounds to 0 ticks, so the first status is already the one of the transmission itself.
    state->settings().set(Setting::pttDelay, 0.4);
    state->speakOutgoing();
    ASSERT_TRUE(waitUntil([&] { return !state->working().isSpeaking; }, 10s));
    EXPECT_EQ(*texts, (QStringList{"Передаю…", noServer}));
}

}  // namespace

namespace {

// Each way of keying needs its own wording, because it tells the skipper whether to press the key.
// The status line and the large countdown must show the same texts.
TEST_F(Reply, TheCountdownSaysWhoPutsTheRadioOnAir) {
    struct Case {
        const char* method;
        QStringList countdown;  // at 2 s
    };
    const Case cases[] = {
        {"vox",
         {"Передача через 2 с — рация включится сама, по голосу (VOX)",
          "Передача через 1 с — рация включится сама, по голосу (VOX)"}},
        {"manual", {"Нажмите и держите PTT на рации… 2", "Нажмите и держите PTT на рации… 1"}},
        // Keyed by the program (a rigctld nobody answers: the keying fails after the count).
        {"rigctld",
         {"Программа включит передачу через 2 с", "Программа включит передачу через 1 с"}},
    };
    const auto state = app();
    state->settings().set(Setting::pttDelay, 2.0);
    // Set before the loop, so that the address is already there when the rigctld row is chosen.
    state->settings().set(Setting::pttAddress, "127.0.0.1:9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        state->settings().set(Setting::pttMethod, QString::fromLatin1(c.method));
        // A method that cannot be set up leaves its reason here. Stopping now keeps a bad setup
        // from looking like a wrong countdown.
        ASSERT_TRUE(state->working().pttProblem.isEmpty())
            << state->working().pttProblem.toStdString();
        QStringList shown;  // the large countdown of the reply box
        // The lambda holds a reference to a list local to this round, so the connection must be
        // cut before the round ends; otherwise the next countdown would write to a dead list.
        const auto follow = QObject::connect(state.get(), &AppState::countdownChanged,
                                             [&](const QString& text) { shown << text; });
        QStringList* texts = recordStatus(*state);
        state->setOutgoingLang("en");
        state->setOutgoingText("Standing by");
        state->speakOutgoing();
        ASSERT_TRUE(waitUntil([&] { return !state->working().isSpeaking; }, 10s));
        QObject::disconnect(follow);
        // Only the two ticks are compared, since what follows depends on the method: with rigctld
        // the keying fails, elsewhere the playing does.
        EXPECT_EQ(texts->mid(0, 2), c.countdown);
        // Two ticks and at least one more signal, the empty text that takes the countdown off the
        // screen.
        ASSERT_GE(shown.size(), 3);
        EXPECT_EQ(shown.mid(0, 2), c.countdown);
        EXPECT_EQ(shown.last(), QString());
        EXPECT_EQ(state->working().countdown, QString());
        texts->clear();
    }
}

// Sending a Russian text takes two presses: the first puts the translation in the box, the second
// transmits it. The test makes sure that nothing is transmitted in between.
TEST_F(Reply, TypedRussianIsTranslatedAndWaitsToBeCheckedBeforeItGoesOut) {
    const auto state = app(withDemoPacks());
    // No countdown, so the statuses recorded here are only those of translating and sending.
    state->settings().set(Setting::pttDelay, 0.0);
    QStringList* texts = recordStatus(*state);
    QSignalSpy speaking(state.get(), &AppState::isSpeakingChanged);
    const QString typed = QStringLiteral("Понял, следую к указанному месту. Приём.");
    showState(*state, [&](WorkingState& s) { s.backTranslation = QStringLiteral("старое"); });
    state->setOutgoingText(typed);  // the reply box starts with English as its voice
    // Russian is not run through the English pack to be "checked".
    EXPECT_EQ(state->working().backTranslation, QString());
    state->speakOutgoing();
    // Read without running the event loop, so this status must have been written inside
    // speakOutgoing itself.
    EXPECT_EQ(texts->value(0), QStringLiteral("Перевожу ваш текст: Русский → Английский…"));
    ASSERT_TRUE(waitUntil([&] { return texts->size() >= 2; }, 20s));

    // The first press only translates: the translation waits in the box, the Russian kept as
    // the original, and its back-translation is shown before anything goes on air.
    EXPECT_EQ(texts->value(1), ReplyPipeline::translatedText());
    const QString english =
        resultOf(state->translator().translate(typed, Langs::find("ru"), Langs::find("en")));
    // Checks the pack rather than the pipeline: if a Russian word were left over, the second press
    // would be refused and the test would fail for another reason.
    EXPECT_FALSE(hasCyrillic(english)) << english.toStdString();
    EXPECT_EQ(state->working().outgoingText, english);
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("en"));
    EXPECT_EQ(state->working().spokenOriginal, typed);
    ASSERT_TRUE(waitUntil([&] { return !state->working().backTranslation.isEmpty(); }, 10s));
    EXPECT_TRUE(hasCyrillic(state->working().backTranslation));
    // The condition is never true, so this simply runs the event loop for 200 ms, and its result
    // is left unused on purpose.
    waitUntil([] { return false; }, 200ms);  // a send would have begun by now
    EXPECT_EQ(speaking.count(), 0) << "nothing goes out before the skipper has seen it";

    // The second press sends the English, with the Russian still its original.
    texts->clear();
    state->speakOutgoing();
    // Two changes make one complete transmission: isSpeaking goes to true and back to false.
    ASSERT_TRUE(waitUntil([&] { return speaking.count() == 2; }, 20s))
        << texts->join('\n').toStdString();
    // No status about translating comes first, so the English in the box went out as it was and
    // was not translated again.
    EXPECT_EQ(texts->mid(0), (QStringList{"Передаю…", noServer}));  // it reached the voice
    EXPECT_EQ(state->working().spokenOriginal, typed);
}

// Every row must end in a refusal with its reason. The rows differ in whether the text is refused
// outright, after a translation that is not good enough, or because no translation can be made.
TEST_F(Reply, ATextNotInTheLanguageOfItsVoiceNeverGoesOut) {
    struct Case {
        const char* name;
        const char* lang;  // the voice
        const char* text;
        const char* target;  // the radio language a Russian text is translated into
        QString says;        // how the status begins
        bool translated;     // the translation took the text's place
    };
    const QString foreignEn =
        QStringLiteral("Текст написан не на языке озвучки (Английский) — не передаю.");
    const Case cases[] = {
        {"English letters for the Russian voice", "ru", "Request permission to enter", "en",
         QStringLiteral("Текст написан не на языке озвучки (Русский) — не передаю."), false},
        {"a Cyrillic name in an English text", "en", "This is yacht Аврора, over.", "en", foreignEn,
         false},
        {"Greek for the English voice", "en", "Εδώ το σκάφος", "en", foreignEn, false},
        // The demo pack leaves a word it does not know in Cyrillic.
        {"a translation that is still partly Russian", "en", "Нам нужен причал на две ночи. Приём.",
         "en", foreignEn, true},
        {"no pack for the radio language", "en", "Прошу разрешения на вход в марину.", "de",
         QStringLiteral("Не передаю: Нет языкового пакета Русский → Немецкий."), false},
    };
    const auto state = app(withDemoPacks());
    state->settings().set(Setting::pttDelay, 0.0);
    QSignalSpy speaking(state.get(), &AppState::isSpeakingChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->settings().set(Setting::myTarget, QString::fromLatin1(c.target));
        state->setOutgoingLang(QString::fromLatin1(c.lang));
        state->setOutgoingText(QString::fromUtf8(c.text));
        // Emptied so that the wait below cannot be satisfied by the refusal of the row before,
        // which may have the same words.
        showState(*state, [&](WorkingState& s) { s.status = QString(); });
        state->speakOutgoing();
        ASSERT_TRUE(waitUntil(
            [&] {
                // The status about translating is only a stage on the way, so the wait passes over
                // it to the final one.
                return !state->working().status.isEmpty() &&
                       !state->working().status.startsWith(QStringLiteral("Перевожу"));
            },
            20s));
        EXPECT_TRUE(state->working().status.startsWith(c.says))
            << state->working().status.toStdString();
        // The spy lives through all rows, so the count must stay at zero from the first row to the
        // last.
        EXPECT_EQ(speaking.count(), 0);
        if (c.translated) {
            EXPECT_NE(state->working().outgoingText, QString::fromUtf8(c.text));
            // The half-translated text stays in the box where the skipper can see it, and what was
            // typed is kept as the original.
            EXPECT_TRUE(hasCyrillic(state->working().outgoingText));
            EXPECT_EQ(state->working().spokenOriginal, QString::fromUtf8(c.text));
        } else {
            EXPECT_EQ(state->working().outgoingText, QString::fromUtf8(c.text));
        }
    }

    // The text changed while it was being translated: the old translation is not sent.
    state->settings().set(Setting::myTarget, "en");
    state->setOutgoingLang("en");
    state->setOutgoingText(QStringLiteral("Прошу подождать."));
    state->speakOutgoing();
    // No event loop runs between the two calls, so the new text is in place before the waiting
    // code can handle any result.
    state->setOutgoingText(QStringLiteral("Прошу подождать, пожалуйста."));
    ASSERT_TRUE(waitUntil(
        [&] { return state->working().status.startsWith(QStringLiteral("Текст изменился")); },
        20s));
    EXPECT_EQ(speaking.count(), 0);
    // The newer text is neither sent nor overwritten by the translation of the older one.
    EXPECT_EQ(state->working().outgoingText, QStringLiteral("Прошу подождать, пожалуйста."));
}

}  // namespace

namespace {

// The boat, the place and the details are all given in Russian, yet the finished call must be
// wholly English, or the voice would refuse it. The second half shows what is left when the
// details cannot be translated.
TEST_F(Reply, AMaydayFromTheFormIsTheWholeCallInEnglishReadyToSend) {
    const auto state = app(withDemoPacks());
    state->settings().setFields({"", QStringLiteral("Сирокко"), ""});
    state->settings().setScenario(Scenario::mayday);
    state->settings().set(Setting::pttDelay, 0.0);
    MaydayDetails details;
    details.position = MaydayDetails::Position::bearing;
    // Bearing 225, distance 4 and the place become "225° from Split, 4.0 nautical miles" in the
    // call.
    details.bearing = 225;
    details.distance = 4;
    details.place = QStringLiteral("Сплит");
    details.distress = Distress::flooding;
    details.details = QStringLiteral("Человек за бортом.");  // in Russian: translated
    details.persons = 3;
    state->setMaydayDetails(details);
    state->composeRequest();
    // Russian details make composing asynchronous: this status stands at once, and the call itself
    // follows only when the translation is there.
    EXPECT_EQ(state->working().status, QStringLiteral("Перевожу на английский, что случилось…"));
    ASSERT_TRUE(
        waitUntil([&] { return state->working().status.startsWith("Mayday составлен"); }, 20s))
        << state->working().status.toStdString();
    const QString english = resultOf(
        state->translator().translate(details.details, Langs::find("ru"), Langs::find("en")));
    EXPECT_EQ(state->working().outgoingText,
              RequestTemplates::buildMayday(state->settings().fields(), details, english).text);
    // The name is spelled in Latin letters and said three times, as a distress call requires.
    EXPECT_TRUE(state->working().outgoingText.contains(
        QStringLiteral("This is yacht Sirokko, Sirokko, Sirokko.")));
    EXPECT_TRUE(state->working().outgoingText.contains(
        QStringLiteral("My position is 225° from Split, 4.0 nautical miles.")));
    EXPECT_EQ(state->working().outgoingLang, QStringLiteral("en"));
    EXPECT_EQ(TextLanguage::fit(state->working().outgoingText, "en"), TextLanguage::Fit::fits)
        << state->working().outgoingText.toStdString();

    // Complete, it goes to the voice at once (no sound server here: the playing fails).
    QStringList* texts = recordStatus(*state);
    state->speakOutgoing();
    ASSERT_TRUE(waitUntil([&] { return !state->working().isSpeaking; }, 10s));
    EXPECT_EQ(*texts, (QStringList{"Передаю…", noServer}));

    // Without a pack for the details the call keeps a placeholder and cannot go out.
    const auto bare = app();
    // This state has isolated options without the shipped packs, so the same Russian details find
    // no translation.
    bare->settings().setScenario(Scenario::mayday);
    bare->setMaydayDetails(details);
    bare->composeRequest();
    ASSERT_TRUE(waitUntil(
        [&] { return bare->working().status.startsWith("Подробности не переведены"); }, 20s))
        << bare->working().status.toStdString();
    // Only the free details are replaced by a placeholder; the sentence for flooding needs no pack
    // and stays. The square brackets are what keeps such a call from being sent, as in the test of
    // composed requests.
    EXPECT_TRUE(bare->working().outgoingText.contains(QStringLiteral("[DETAILS NOT TRANSLATED]")));
    EXPECT_TRUE(bare->working().outgoingText.contains(QStringLiteral("We are taking on water.")));
}

}  // namespace
