/*
 * Runs Translator against language packs placed in a temporary folder, mostly with a fake engine
 * whose output shows which models ran and in what order. A test places packs, builds a translator
 * over a PackStore, calls translate() and waits on the future for a text or an error. The engine's
 * load counter and sessionCount() then show what was reused and what was dropped. The last test
 * uses generated packs with the real engine and compares with the models called by hand.
 */
#include "adapters/translator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <thread>

#include "language/langs.h"
#include "support/pack_fixtures.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace quorvane {
namespace {

using testing::FakeEngine;

using test::resultOf;
using test::waitFor;

// The description of the error the future ended with, or "no error".
QString errorOf(const QFuture<QString>& future) {
    // Waiting goes through the test helper first, because result() alone would block this thread
    // without running its event loop.
    waitFor(future);
    try {
        future.result();
    } catch (const TranslatorError& e) {
        return e.description();
    } catch (const std::exception& e) {
        // The prefix marks errors that did not arrive as a TranslatorError, so expected strings
        // also pin down which kind was thrown.
        return QStringLiteral("engine: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

// GoogleTest builds a new fixture for each test, so the folder starts empty and the load counter
// is not carried over. Translators are locals of the test bodies and are gone before the folder
// and the engine are.
class TranslatorTest : public ::testing::Test {
  protected:
    QString root() const { return dir.filePath(QStringLiteral("Packs")); }
    // The model bytes steer the fake engine: what follows "FAKE" is put in front of the text, so
    // "FAKE[ru]" turns "Hello" into "[ru]Hello". Placing a pair again replaces its model.
    void place(const char* from, const char* to, const QByteArray& model) {
        testing::placePack(root(), {QString::fromLatin1(from), QString::fromLatin1(to)}, model);
    }
    std::unique_ptr<Translator> make(PackCatalog catalog = PackCatalog::builtIn()) {
        return std::make_unique<Translator>(PackStore(root(), std::move(catalog), engine.loader()));
    }

    QTemporaryDir dir;
    FakeEngine engine;
    const Lang ru = Langs::find(QStringLiteral("ru"));
    const Lang en = Langs::find(QStringLiteral("en"));
    const Lang es = Langs::find(QStringLiteral("es"));
};

// No pack is placed, so a lookup would end in an error; getting the text back shows that the call
// returns before that.
TEST_F(TranslatorTest, SameLanguageReturnsTheTextWithoutLookingForPacks) {
    auto translator = make();
    const QFuture<QString> future = translator->translate(QStringLiteral("Приём"), ru, ru);
    EXPECT_TRUE(future.isFinished());  // nothing to wait for
    EXPECT_EQ(resultOf(future), QStringLiteral("Приём"));
    EXPECT_EQ(*engine.loads, 0);
    EXPECT_EQ(translator->sessionCount(), 0);
}

TEST_F(TranslatorTest, RefusesAPairWithoutPacksWithTheSameMessageWhetherDownloadableOrNot) {
    auto translator = make();
    const QString tail =
        QStringLiteral(". Откройте «Модели и языки» и скачайте его (один раз, нужен интернет).");
    struct Case {
        Lang from;
        PackStatus status;
        QString names;
    };
    // The statuses differ, yet the message must not. Spanish is named as the whole pair even
    // though it would go through English, and the unknown code "xx" is shown in capitals.
    const Case cases[] = {
        {en, PackStatus::supported, QStringLiteral("Английский → Русский")},
        {es, PackStatus::supported, QStringLiteral("Испанский → Русский")},
        {Langs::find(QStringLiteral("hr")), PackStatus::unsupported,
         QStringLiteral("Хорватский → Русский")},
        {Langs::find(QStringLiteral("xx")), PackStatus::unsupported,
         QStringLiteral("XX → Русский")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.code.toStdString());
        EXPECT_EQ(resultOf(translator->status(c.from, ru)), c.status);
        EXPECT_EQ(errorOf(translator->translate(QStringLiteral("Mayday"), c.from, ru)),
                  QStringLiteral("Нет языкового пакета ") + c.names + tail);
    }
    // Spells the sentence out in full, as a check on the pieces joined in the loop above.
    EXPECT_EQ(
        TranslatorError::notInstalled(QStringLiteral("Английский → Русский")).description(),
        QStringLiteral("Нет языкового пакета Английский → Русский. Откройте «Модели и языки» и "
                       "скачайте его (один раз, нужен интернет)."));
    EXPECT_EQ(*engine.loads, 0);
    EXPECT_EQ(translator->sessionCount(), 0);
}

TEST_F(TranslatorTest, TranslatesDirectlyOrThroughEnglish) {
    place("en", "ru", "FAKE[ru]");
    place("es", "en", "FAKE[en]");
    auto translator = make();
    EXPECT_EQ(resultOf(translator->status(es, ru)), PackStatus::installed);
    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("Hello"), en, ru)),
              QStringLiteral("[ru]Hello"));
    // No es_ru pack exists, so the text passes through two models: "Hola" becomes "[en]Hola", then
    // "[ru][en]Hola". The order of the tags shows the order of the steps.
    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("Hola"), es, ru)),
              QStringLiteral("[ru][en]Hola"));
    // A pack works in one direction only, so en_ru does not serve ru to en. The 21 characters are
    // the fixed start of the message, up to the pair's name.
    EXPECT_EQ(errorOf(translator->translate(QStringLiteral("Привет"), ru, en)).left(21),
              QStringLiteral("Нет языкового пакета "));
}

TEST_F(TranslatorTest, KeepsOneSessionPerPairAndOneModelPerPack) {
    place("en", "ru", "FAKE[ru]");
    place("es", "en", "FAKE[en]");
    auto translator = make();
    // Fired together, before any has finished: they still share one session per pair.
    QList<QFuture<QString>> futures;
    for (int i = 0; i < 4; ++i) {
        futures << translator->translate(QStringLiteral("a%1").arg(i), en, ru);
        futures << translator->translate(QStringLiteral("b%1").arg(i), es, ru);
    }
    for (int i = 0; i < 4; ++i) {
        // The two pairs were queued in turn, so even indexes hold en to ru and odd ones es to ru:
        // i = 3 reads futures 6 and 7.
        EXPECT_EQ(resultOf(futures.at(2 * i)), QStringLiteral("[ru]a%1").arg(i));
        EXPECT_EQ(resultOf(futures.at(2 * i + 1)), QStringLiteral("[ru][en]b%1").arg(i));
    }
    EXPECT_EQ(translator->sessionCount(), 2);
    EXPECT_EQ(*engine.loads, 2);  // en_ru once for both pairs, es_en once
}

TEST_F(TranslatorTest, AFailedTranslationDropsThePairsSessionAndPassesTheErrorOn) {
    place("en", "ru", "FAKE[ru]");
    auto translator = make();
    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("one"), en, ru)),
              QStringLiteral("[ru]one"));
    EXPECT_EQ(translator->sessionCount(), 1);

    // This text makes the fake engine throw although its model loaded well, so the failure happens
    // during translation and not during the load.
    EXPECT_EQ(errorOf(translator->translate(QStringLiteral("FAIL"), en, ru)),
              QStringLiteral("engine: fake engine failure"));
    EXPECT_EQ(translator->sessionCount(), 0);

    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("two"), en, ru)),
              QStringLiteral("[ru]two"));
    // One load for "one" and one for "two": dropping the session also let go of the model.
    EXPECT_EQ(*engine.loads, 2);  // the next call loaded a fresh model
}

TEST_F(TranslatorTest, AModelThatDoesNotLoadFailsTheCallAndIsRetriedNextTime) {
    place("en", "ru", "garbage");
    auto translator = make();
    EXPECT_EQ(errorOf(translator->translate(QStringLiteral("x"), en, ru)),
              QStringLiteral("engine: model.bin is not a model"));
    EXPECT_EQ(translator->sessionCount(), 0);
    // The same translator is kept, so the next call must read the pack again and not remember the
    // earlier failure.
    place("en", "ru", "FAKE!");
    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("x"), en, ru)), QStringLiteral("!x"));
}

// The first step can succeed here, and passing its output on would give "[en]x", English text in
// place of Russian. Both calls must report the error instead.
TEST_F(TranslatorTest, APivotWhoseSecondPackDoesNotLoadNeverAnswersHalfTranslated) {
    place("es", "en", "FAKE[en]");
    place("en", "ru", "garbage");
    auto translator = make();
    // Fired together, so that the second runs while the first has just failed on the second pack.
    const QFuture<QString> first = translator->translate(QStringLiteral("x"), es, ru);
    const QFuture<QString> second = translator->translate(QStringLiteral("y"), es, ru);
    EXPECT_EQ(errorOf(first), QStringLiteral("engine: model.bin is not a model"));
    EXPECT_EQ(errorOf(second), QStringLiteral("engine: model.bin is not a model"));
    EXPECT_EQ(translator->sessionCount(), 0);
}

TEST_F(TranslatorTest, NoticesPacksInstalledAndRemovedBetweenCalls) {
    auto translator = make();
    EXPECT_NE(errorOf(translator->translate(QStringLiteral("x"), en, ru)),
              QStringLiteral("no error"));
    place("en", "ru", "FAKE>");
    EXPECT_EQ(resultOf(translator->translate(QStringLiteral("x"), en, ru)), QStringLiteral(">x"));
    // A session for this pair has just been used, so the following call must notice the missing
    // folder and not answer from what it already holds.
    QDir(root() + QStringLiteral("/en_ru")).removeRecursively();
    EXPECT_EQ(errorOf(translator->translate(QStringLiteral("x"), en, ru)).left(21),
              QStringLiteral("Нет языкового пакета "));
}

TEST_F(TranslatorTest, PairKeysJoinTheCodesWithAnArrow) {
    const Lang uk = Langs::find(QStringLiteral("uk"));
    EXPECT_EQ(Translator::pairKey(uk, ru), QStringLiteral("uk>ru"));
    EXPECT_EQ(Translator::pairKey(ru, uk), QStringLiteral("ru>uk"));
    // The key is built from the codes alone, so "auto" is joined like the others.
    EXPECT_EQ(Translator::pairKey(Langs::find(QStringLiteral("auto")), ru),
              QStringLiteral("auto>ru"));
}

TEST_F(TranslatorTest, CanBeCalledFromAnotherThreadWhileItsOwnThreadRunsItsLoop) {
    place("en", "ru", "FAKE[ru]");
    auto translator = make();
    QString result;
    QEventLoop loop;
    std::thread caller([&] {
        QFuture<QString> future = translator->translate(QStringLiteral("Mayday"), en, ru);
        // Blocks only the calling thread. The translator's own thread is meanwhile in loop.exec()
        // below, where it can handle work posted to it.
        future.waitForFinished();
        result = future.result();
        // Queued so that quit() runs in the loop's own thread. If the translation ends before
        // exec() starts, the call waits in the queue and is not lost.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining before result is read makes the other thread's write visible here and keeps the
    // captured locals alive long enough.
    caller.join();
    EXPECT_EQ(result, QStringLiteral("[ru]Mayday"));
}

TEST_F(TranslatorTest, DestroyingTheTranslatorEndsPendingCallsCancelled) {
    place("en", "ru", "FAKE[ru]");
    auto translator = make();
    const QFuture<QString> future = translator->translate(QStringLiteral("x"), en, ru);
    // The event loop has not been run since the call, and the future must still end. A cancelled
    // end means that nobody waiting on it is left hanging.
    translator.reset();
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
}

TEST_F(TranslatorTest, TranslatesWithTheEngineDirectlyAndThroughEnglish) {
    testing::generatePack(root() + QStringLiteral("/en_ru"));
    testing::generatePack(
        root() + QStringLiteral("/es_en"),
        {QStringLiteral("--family"), QStringLiteral("postnorm"), QStringLiteral("--from-code"),
         QStringLiteral("es"), QStringLiteral("--to-code"), QStringLiteral("en"),
         QStringLiteral("--seed"), QStringLiteral("7")});
    const PackStore store(root(), PackCatalog::builtIn());  // the engine's own loader
    // The store stays usable after this, and the test loads both models from it again for the
    // comparison.
    Translator translator(store);
    const QString text = QStringLiteral("Mayday mayday. Taking water, two persons on board!");

    const QString direct = resultOf(translator.translate(text, en, ru));
    const QString pivoted = resultOf(translator.translate(text, es, ru));

    // The same as the packs' models give when called one after the other.
    const auto enRu = store.load({QStringLiteral("en"), QStringLiteral("ru")});
    const auto esEn = store.load({QStringLiteral("es"), QStringLiteral("en")});
    // Two empty strings would also compare equal, so this keeps the next check meaningful.
    EXPECT_FALSE(direct.isEmpty());
    EXPECT_EQ(direct, QString::fromStdString(enRu->translate(text.toStdString())));
    // The inner call goes from Spanish to English and the outer one on to Russian, the order the
    // translator must follow.
    EXPECT_EQ(pivoted,
              QString::fromStdString(enRu->translate(esEn->translate(text.toStdString()))));
    // One session for each pair asked for; the step through English does not add a third.
    EXPECT_EQ(translator.sessionCount(), 2);
}

}  // namespace
}  // namespace quorvane
