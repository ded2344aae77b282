/*
 * Checks how Transcriber cleans recognised text, picks the model file in a folder, chooses a
 * decoding window and orders loads against recognitions. The early tests call static functions on
 * strings and scratch folders; the later ones wait on the future from load() and then read the one
 * from transcribe(). steeredWhisperModel() takes the text a model is to say and gives back its
 * folder, so results can be compared with exact strings. Having no model, or nothing worth saying,
 * shows as an empty optional, while failed loads and unknown languages come out of the futures as
 * TranscriberError.
 */
#include "adapters/transcriber.h"
#include "support/steered_whisper_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <new>
#include <numbers>
#include <string>

using quorvane::Transcriber;
using quorvane::TranscriberError;
using quorvane::Transcript;
using quorvane::test::steeredWhisperModel;

namespace {

// Compared whole with EXPECT_STREQ, both for a direct modelFile() call and for a load that fails,
// so the two paths must give exactly the same wording.
const char noModelMessage[] = "В этой папке нет модели Whisper (ищу файл ggml-*.bin)";

// The assertion leaves only this helper, not the test that called it. The file is flushed and
// closed when f goes out of scope, so the content is on disk once touch() returns.
void touch(const QString& path, const QByteArray& content = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// A 180 Hz tone whose loudness swings with a 3 Hz sine, at 16000 samples a second. The product of
// the sines stays within -1 and 1, so samples stay within 0.3 of zero. One second gives 16000
// samples, 31 seconds 496000.
std::vector<float> speechLike(double seconds) {
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 180 * double(i) / 16000) *
                            std::sin(2 * std::numbers::pi * 3 * double(i) / 16000));
    }
    return s;
}

// The word probabilities are left out and so stay empty, which is why results pass through said()
// before they are compared with this.
const Transcript mayday{QStringLiteral("Mayday"), QStringLiteral("en")};

// What a recognition said, without how sure the model was of it (checked on its own).
std::optional<Transcript> said(QFuture<std::optional<Transcript>> recognition) {
    // result() blocks until the recognition ends and rethrows its error, if any. Working on a copy
    // leaves the future's own value untouched.
    std::optional<Transcript> t = recognition.result();
    if (t) t->wordProbabilities.clear();
    return t;
}

// The real engine loader, held at the gate until the test lets one load through; so a test
// decides exactly what arrives while a load is in progress.
struct GatedLoader {
    // Starts with no permits, so even the first load waits until a test calls release(). A permit
    // released before the load begins is kept for it, and each load uses up one.
    QSemaphore gate;
    // The returned function holds a pointer to this struct, so the struct must outlive the
    // Transcriber. Tests declare it first, and it is then destroyed last.
    Transcriber::ModelLoader loader() {
        return [this](const std::string& path) {
            gate.acquire();
            return std::shared_ptr<const quorvane::whisper::Model>(
                quorvane::whisper::Model::load(path));
        };
    }
};

}  // namespace

// Some rows need more than one step: "(Music) Thanks for watching!" must lose its annotation
// before the rest can match a junk phrase as a whole. Rows such as "Пока." and "Пока нет ответа"
// come in pairs to show that a phrase at the start of real speech is kept.
TEST(TranscriberClean, RemovesArtefactsAndKeepsSpeech) {
    struct Case {
        const char16_t* raw;
        const char16_t* cleaned;
    };
    const Case cases[] = {
        // annotations and special tokens
        {u"[BLANK_AUDIO]", u""},
        {u"  [BLANK_AUDIO]\n", u""},
        {u"<|en|> Hello", u"Hello"},
        {u"Mayday (inaudible) mayday", u"Mayday mayday"},
        {u"Pan-pan [noise] pan-pan", u"Pan-pan pan-pan"},
        {u"(Music) Thanks for watching!", u""},
        {u"♪ ♫ ♪♪  ♫", u""},
        {u"♪ Sailing ♪", u"Sailing"},
        // unclosed signs are not annotations
        {u"Mayday (mayday", u"Mayday (mayday"},
        {u"Channel [16", u"Channel [16"},
        {u"<|en hello", u"<|en hello"},
        // white space
        {u"  Hello\n\t world  ", u"Hello world"},
        {u"Hello\u00A0\u2003world", u"Hello world"},
        // the junk phrases, whole key only, any case and surrounding punctuation
        {u"Thank you.", u""},
        {u"THANK YOU!", u""},
        {u" Спасибо! ", u""},
        {u"«Спасибо»", u""},
        {u"...thanks...", u""},
        {u"You?", u""},
        {u"Всем пока!", u""},
        {u"Продолжение следует...", u""},
        {u"Thanks for watching!", u""},
        {u"Thank you for watching.", u""},
        {u"Bye.", u""},
        {u"Спасибо за просмотр!", u""},
        {u"Пока.", u""},
        {u"Пока нет ответа", u"Пока нет ответа"},
        {u"Спасибо, капитан", u"Спасибо, капитан"},
        {u"Bye-bye", u"Bye-bye"},
        {u"Young", u"Young"},
        {u"Thank you very much", u"Thank you very much"},
        // subtitle credits and the watermark word, anywhere
        {u"Субтитры сделал DimaTorzok", u""},
        {u"Редактор СУБТИТРОВ А.Синецкая", u""},
        {u"the Quilbrenix crew", u""},
        // nothing left
        {u"...", u""},
        {u"", u""},
        {u" \n\t ", u""},
        // speech keeps its case and inner punctuation
        {u"Mayday, mayday! Fire on board.", u"Mayday, mayday! Fire on board."},
    };
    for (const Case& c : cases) {
        const QString raw = QString::fromUtf16(c.raw);
        EXPECT_EQ(Transcriber::clean(raw), QString::fromUtf16(c.cleaned)) << raw.toStdString();
    }
}

// ggml-base.bin wins over ggml-small.bin by name, though it is written later. The others each
// break one condition: a further suffix, a prefix in capitals, or no prefix at all.
TEST(TranscriberModelFile, IsTheFirstRegularGgmlBinFileByName) {
    QTemporaryDir dir;
    touch(dir.filePath("ggml-small.bin"));
    touch(dir.filePath("ggml-base.bin"));
    touch(dir.filePath("ggml-base.bin.part"));
    touch(dir.filePath("GGML-aaa.bin"));
    touch(dir.filePath("model.bin"));
    // Sorts ahead of ggml-base.bin and has a matching name, so it would be chosen if folders were
    // not passed over.
    ASSERT_TRUE(QDir(dir.path()).mkdir("ggml-a-folder.bin"));
    EXPECT_EQ(Transcriber::modelFile(dir.path()), dir.filePath("ggml-base.bin"));
}

// The paths are plain strings and nothing is created on disk: the choice rests on the file name
// alone.
TEST(TranscriberWindow, OnlyTheDemoModelDecodesTheTrimmedWindow) {
    using Window = Transcriber::Window;
    const struct {
        const char* file;
        Window window;
    } cases[] = {
        {"/share/quorvane/Models/whisper-demo/ggml-demo-q8_0.bin", Window::trimmed},
        {"ggml-demo-f16.bin", Window::trimmed},
        {"/home/u/Models/whisper-base-q8_0/ggml-base-q8_0.bin", Window::full},
        {"/home/u/Models/ggml-demo/ggml-small.bin", Window::full},  // the folder does not count
        {"ggml-tiny.bin", Window::full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Transcriber::windowFor(QString::fromUtf8(c.file)), c.window) << c.file;
        // Follows the choice through to the engine options: the flag must be true for the trimmed
        // rows and false for the full ones.
        EXPECT_EQ(Transcriber::decodeOptions(std::nullopt, c.window).trimAudioContext,
                  c.window == Window::trimmed);
    }
}

// Each folder fails in its own way: one is empty, one holds only a directory with a matching name
// and an unfinished file, one does not exist, and the last path is a null string.
TEST(TranscriberModelFile, FoldersWithoutAModelAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("empty"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("other/ggml-x.bin"));
    touch(dir.filePath("other/ggml-base.en.bin.tmp"));
    for (const QString& folder :
         {dir.filePath("empty"), dir.filePath("other"), dir.filePath("missing"), QString()}) {
        try {
            // modelFile() throws straight from the call, with no future involved, so the next line
            // is reached only if the folder was accepted.
            Transcriber::modelFile(folder);
            ADD_FAILURE() << "accepted " << folder.toStdString();
        } catch (const TranscriberError& e) {
            EXPECT_STREQ(e.what(), noModelMessage);
        }
    }
}

TEST(TranscriberWithoutModel, RecognisesNothingAndDoesNotFail) {
    Transcriber transcriber;
    EXPECT_EQ(transcriber.transcribe(std::vector<float>(16000, 0.1f), std::nullopt).result(),
              std::nullopt);
    EXPECT_EQ(transcriber.loadedFolder(), std::nullopt);
}

TEST(TranscriberWithoutModel, FailedLoadIsReportedAndLeavesNoModel) {
    QTemporaryDir dir;
    Transcriber transcriber;
    // The call itself does not throw for a bad folder; the error is stored in the future and
    // rethrown by waitForFinished() below.
    auto loading = transcriber.load(dir.path());
    try {
        loading.waitForFinished();
        ADD_FAILURE() << "an empty folder loaded";
    } catch (const TranscriberError& e) {
        EXPECT_STREQ(e.what(), noModelMessage);
    }
    EXPECT_EQ(transcriber.transcribe({0.0f}, QStringLiteral("en")).result(), std::nullopt);
    EXPECT_EQ(transcriber.loadedFolder(), std::nullopt);
}

TEST(TranscriberWithModel, RecognisesInTheGivenOrDetectedLanguage) {
    Transcriber transcriber;
    const QString folder = steeredWhisperModel("Mayday");
    transcriber.load(folder).waitForFinished();
    EXPECT_EQ(transcriber.loadedFolder(), folder);
    EXPECT_EQ(said(transcriber.transcribe(speechLike(1.0), std::nullopt)), mayday);
    // A given language is reported back as it was passed, even though the same model is detected
    // as "en" when none is given.
    EXPECT_EQ(said(transcriber.transcribe(speechLike(1.0), QStringLiteral("de"))),
              (Transcript{QStringLiteral("Mayday"), QStringLiteral("de")}));
}

TEST(TranscriberWithModel, EveryWordCarriesTheModelsProbability) {
    Transcriber transcriber;
    transcriber.load(steeredWhisperModel("Mayday, berth 14.")).waitForFinished();
    // Read directly and not through said(), which would clear the very probabilities under test.
    // The text splits at spaces into "Mayday,", "berth" and "14.", hence three values.
    const auto heard = transcriber.transcribe(speechLike(1.0), QStringLiteral("en")).result();
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text, QStringLiteral("Mayday, berth 14."));
    // The steered model's every token is a clear winner.
    ASSERT_EQ(heard->wordProbabilities.size(), 3u);
    for (float p : heard->wordProbabilities) {
        EXPECT_GT(p, 0.9f);
        EXPECT_LE(p, 1.0f);
    }
}

// Text that clean() empties must become an empty optional, not a Transcript with empty text. The
// second load also replaces the model in the same Transcriber.
TEST(TranscriberWithModel, ArtefactsFromTheEngineYieldNothing) {
    Transcriber transcriber;
    transcriber.load(steeredWhisperModel("Thank you.")).waitForFinished();
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), QStringLiteral("en")).result(), std::nullopt);
    transcriber.load(steeredWhisperModel("[BLANK_AUDIO]")).waitForFinished();
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), std::nullopt).result(), std::nullopt);
}

TEST(TranscriberWithModel, WindowsOfLongAudioAreJoinedWithOneSpace) {
    Transcriber transcriber;
    transcriber.load(steeredWhisperModel("Mayday")).waitForFinished();
    // Whisper decodes windows of 30 seconds, so 31 seconds spill into a second one. The steered
    // model says its word once for each, and the joined text has it twice.
    EXPECT_EQ(said(transcriber.transcribe(speechLike(31.0), std::nullopt)),
              (Transcript{QStringLiteral("Mayday Mayday"), QStringLiteral("en")}));
}

TEST(TranscriberWithModel, TranscribeDuringALoadReturnsNothingAtOnce) {
    GatedLoader loads;
    Transcriber transcriber(loads.loader());
    const QString folder = steeredWhisperModel("Mayday");
    // Lets the first load through, so that a usable model is in place before the reload starts.
    loads.gate.release();
    transcriber.load(folder).waitForFinished();
    auto reloading = transcriber.load(folder);
    // The reload is still held at the gate, which opens only further down. If this call waited for
    // the load, the test would hang here; it must give up at once, though a model had been loaded
    // before.
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), QStringLiteral("en")).result(), std::nullopt);
    EXPECT_FALSE(reloading.isFinished());
    loads.gate.release();
    reloading.waitForFinished();
    EXPECT_EQ(said(transcriber.transcribe(speechLike(1.0), QStringLiteral("en"))), mayday);
}

TEST(TranscriberWithModel, LoadDuringARecognitionLetsItFinishOnTheOldModel) {
    GatedLoader loads;
    Transcriber transcriber(loads.loader());
    loads.gate.release();
    transcriber.load(steeredWhisperModel("Mayday")).waitForFinished();
    // Started before the second load is asked for, so it belongs to the "Mayday" model.
    auto running = transcriber.transcribe(speechLike(1.0), QStringLiteral("en"));
    auto next = transcriber.load(steeredWhisperModel("Hello"));
    // The new model cannot have arrived yet, as no permit has been released for it. A recognition
    // begun now, as on the next line, gets nothing.
    EXPECT_EQ(said(running), mayday);
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), QStringLiteral("en")).result(), std::nullopt);
    loads.gate.release();
    next.waitForFinished();
    EXPECT_EQ(said(transcriber.transcribe(speechLike(1.0), QStringLiteral("en"))),
              (Transcript{QStringLiteral("Hello"), QStringLiteral("en")}));
}

TEST(TranscriberWithModel, TheLastLoadAskedForIsTheModelInUse) {
    Transcriber transcriber;
    const QString hello = steeredWhisperModel("Hello");
    auto first = transcriber.load(steeredWhisperModel("Mayday"));
    auto second = transcriber.load(hello);
    // The overtaken load must still finish its future, or this wait would never return.
    first.waitForFinished();
    second.waitForFinished();
    EXPECT_EQ(transcriber.loadedFolder(), hello);
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), std::nullopt).result()->text, "Hello");
}

TEST(TranscriberWithModel, FailedLoadDropsTheModelButKeepsTheLoadedFolder) {
    Transcriber transcriber;
    const QString good = steeredWhisperModel("Mayday");
    transcriber.load(good).waitForFinished();
    QTemporaryDir broken;
    // The name satisfies modelFile(), so the failure comes from reading the content, unlike the
    // empty folder tested earlier.
    touch(broken.filePath("ggml-base.bin"), QByteArray(100, '\x01'));
    auto failing = transcriber.load(broken.path());
    EXPECT_THROW(failing.waitForFinished(), TranscriberError);
    EXPECT_EQ(transcriber.transcribe(speechLike(1.0), std::nullopt).result(), std::nullopt);
    // loadedFolder() keeps naming the last folder that loaded well, so it does not tell whether a
    // model is ready now.
    EXPECT_EQ(transcriber.loadedFolder(), good);
}

TEST(TranscriberWithModel, DestroyingWaitsForStartedWork) {
    // Declared outside the block so that it outlives the Transcriber and can be examined after the
    // destructor has run.
    QFuture<std::optional<Transcript>> pending;
    {
        Transcriber transcriber;
        transcriber.load(steeredWhisperModel("Mayday"));
        transcriber.transcribe(speechLike(1.0), std::nullopt);  // finds the load in progress
        auto load = transcriber.load(steeredWhisperModel("Mayday"));
        // Without this wait the next recognition would find a load in progress and yield nothing.
        load.waitForFinished();
        pending = transcriber.transcribe(speechLike(1.0), std::nullopt);
    }
    // Checked without waiting first, so only the destructor can have brought the work to its end.
    ASSERT_TRUE(pending.isFinished());
    EXPECT_EQ(said(pending), mayday);
}

TEST(TranscriberErrors, SayInRussianWhatHappenedAndKeepTheEnginesDetail) {
    using Kind = TranscriberError::Kind;
    QTemporaryDir dir;
    const QString good = steeredWhisperModel("Mayday");
    const QString goodFile = Transcriber::modelFile(good);
    ASSERT_TRUE(QDir(dir.path()).mkpath("noise"));
    touch(dir.filePath("noise/ggml-base.bin"), QByteArray(100, '\x01'));
    ASSERT_TRUE(QDir(dir.path()).mkpath("cut"));
    // QFile::copy() neither creates folders nor overwrites, so the folder is made first and must
    // not hold the file yet. Cutting the copy in half then leaves a valid beginning with its data
    // missing.
    ASSERT_TRUE(QFile::copy(goodFile, dir.filePath("cut/ggml-base.bin")));
    ASSERT_TRUE(QFile(dir.filePath("cut/ggml-base.bin")).resize(QFileInfo(goodFile).size() / 2));

    struct Case {
        const char* what;
        Transcriber::ModelLoader loader;  // empty: the engine's own
        QString folder;
        // When empty, the load itself must fail. When set, the load must succeed and the
        // recognition must fail.
        std::optional<QString> language;  // recognised with this after a good load
        Kind kind;
        const char* sentence;
        const char* detail;
    };
    const Case cases[] = {
        {"noise",
         {},
         dir.filePath("noise"),
         {},
         Kind::damagedModel,
         "Файл модели Whisper повреждён или не поддерживается: ",
         "model file "},
        {"truncated",
         {},
         dir.filePath("cut"),
         {},
         Kind::damagedModel,
         "Файл модели Whisper повреждён или не поддерживается: ",
         "truncated"},
        {"no memory",
         [](const std::string&) -> std::shared_ptr<const quorvane::whisper::Model> {
             // The return type is spelled out above because a lambda that only throws would
             // otherwise be deduced to return void.
             throw std::bad_alloc();
         },
         good,
         {},
         Kind::outOfMemory,
         "Недостаточно памяти, чтобы загрузить модель Whisper",
         ""},
        {"unknown language",
         {},
         good,
         QStringLiteral("xx"),
         Kind::recognition,
         "Модель распознавания не знает язык «xx»: ",
         "'xx'"},
    };
    for (const Case& c : cases) {
        Transcriber transcriber(c.loader);
        try {
            transcriber.load(c.folder).waitForFinished();
            // Reached only after a good load, so a row without a language has already missed its
            // expected error.
            ASSERT_TRUE(c.language) << c.what << ": loaded";
            transcriber.transcribe(speechLike(1.0), c.language).waitForFinished();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const TranscriberError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(message.rfind(c.sentence, 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(c.detail), std::string::npos) << c.what << ": " << message;
        }
    }
}
