/*
 * Turns audio samples into cleaned-up text with a Whisper model read from a folder. Loading starts
 * on worker_, reads the file on loader_ and returns to worker_ to store the result; a recognition
 * picks up the stored model on worker_ and then runs in the recognizer_ pool. The model, its
 * window, the folder and the load counter are touched only inside jobs posted to worker_, which is
 * why no lock guards them. Callers get futures: engine failures reach them as TranscriberError,
 * while silence and filler phrases become an empty result.
 */
#include "adapters/transcriber.h"

#include "adapters/word_probabilities.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace quorvane {

namespace {

// Each thread compiles its own copies: QRegularExpression is reentrant, not thread-safe.
QString removeAnnotations(QString text) {
    using RE = QRegularExpression;
    // Each match becomes a space rather than nothing, so "over[Music]out" turns into "over out"
    // and the words do not fuse. The doubled spaces this leaves are why white space is collapsed
    // last.
    thread_local const RE patterns[] = {
        RE(QStringLiteral(R"(<\|[^|]*\|>)")),    // special tokens such as <|en|>
        RE(QStringLiteral(R"(\[[^\]]*\])")),     // [BLANK_AUDIO], [Music]
        RE(QStringLiteral(R"(\([^)]*\))")),      // (inaudible)
        RE(QStringLiteral(u"[\u266A\u266B]+")),  // ♪ ♫
    };
    thread_local const RE whiteSpace(QStringLiteral(R"(\s+)"), RE::UseUnicodePropertiesOption);
    const QString space(QLatin1Char(' '));
    for (const RE& pattern : patterns) text.replace(pattern, space);
    text.replace(whiteSpace, space);
    return text;
}

// Tab needs its own test because Unicode files it under control characters, not separators.
// Symbols such as "+" or "$" are not punctuation here and stop the trimming.
bool isPunctuationOrBlank(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Separator_Space:
            return true;
        default:
            return c == U'\t';
    }
}

// Trims whole code points, so punctuation outside the BMP goes as well.
QString trimPunctuationAndBlanks(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end) {
        // An unpaired surrogate is taken as a single unit, so a malformed string is never indexed
        // past its end.
        const bool pair =
            begin + 1 < end && s[begin].isHighSurrogate() && s[begin + 1].isLowSurrogate();
        const char32_t c =
            pair ? QChar::surrogateToUcs4(s[begin], s[begin + 1]) : s[begin].unicode();
        if (!isPunctuationOrBlank(c)) break;
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        // The bound is `begin`, not 0, so a pair is never assembled from a unit the first loop has
        // already trimmed. When that loop consumed everything, this one does not run and the
        // result is empty.
        const bool pair =
            end - 2 >= begin && s[end - 1].isLowSurrogate() && s[end - 2].isHighSurrogate();
        const char32_t c =
            pair ? QChar::surrogateToUcs4(s[end - 2], s[end - 1]) : s[end - 1].unicode();
        if (!isPunctuationOrBlank(c)) break;
        end -= pair ? 2 : 1;
    }
    return s.mid(begin, end - begin);
}

// Call it only from inside a catch block: it forwards the exception being handled at that moment.
template <typename T>
void fail(QPromise<T>& promise) {
    promise.setException(std::current_exception());
    promise.finish();
}

using Kind = TranscriberError::Kind;

// The engine turns an allocation that fails while loading into its own error with this phrase.
bool saysOutOfMemory(const std::string& detail) {
    return detail.find("not enough memory") != std::string::npos;
}

// Turns the exception being handled while loading `file` into a TranscriberError.
[[noreturn]] void rethrowLoadFailure(const QString& file) {
    // Throwing again inside a try lets the handlers sort the exception by type. The first match
    // wins, so the specific types must stay above std::exception.
    try {
        throw;
    } catch (const TranscriberError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw TranscriberError(
            Kind::outOfMemory,
            QStringLiteral("Недостаточно памяти, чтобы загрузить модель Whisper"));
    } catch (const std::exception& e) {
        const std::string reason = e.what();
        const QString detail = QString::fromStdString(reason);
        if (saysOutOfMemory(reason)) {
            throw TranscriberError(
                Kind::outOfMemory,
                QStringLiteral("Недостаточно памяти, чтобы загрузить модель Whisper"), detail);
        }
        // The engine's error alone does not tell a file that cannot be opened from one with bad
        // contents, so opening it again decides. A file deleted since the folder was listed ends
        // up as unreadable.
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly)) {
            throw TranscriberError(Kind::unreadable,
                                   QStringLiteral("Файл модели Whisper не читается"), detail);
        }
        throw TranscriberError(
            Kind::damagedModel,
            QStringLiteral("Файл модели Whisper повреждён или не поддерживается"), detail);
    }
}

[[noreturn]] void rethrowRecognitionFailure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw TranscriberError(Kind::outOfMemory,
                               QStringLiteral("Недостаточно памяти для распознавания"));
    } catch (const whisper::UnknownLanguage& e) {
        throw TranscriberError(Kind::recognition,
                               QStringLiteral("Модель распознавания не знает язык «%1»")
                                   .arg(QString::fromStdString(e.code())),
                               QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        throw TranscriberError(Kind::recognition, QStringLiteral("Распознавание не удалось"),
                               QString::fromUtf8(e.what()));
    }
}

// The lower-case phrases that models produce on silence, compared with the whole text.
const QSet<QString>& junk() {
    // Entries must be lower case and without outer punctuation, because clean() looks them up in
    // that form; anything else would never match. The static is initialised once even when several
    // pool threads arrive together.
    static const QSet<QString> phrases = {
        QStringLiteral("thank you"),
        QStringLiteral("thanks"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("thank you for watching"),
        QStringLiteral("bye"),
        QStringLiteral("you"),
        QStringLiteral("спасибо"),
        QStringLiteral("спасибо за просмотр"),
        QStringLiteral("продолжение следует"),
        QStringLiteral("пока"),
        QStringLiteral("всем пока"),
    };
    return phrases;
}

}  // namespace

Transcriber::Transcriber(ModelLoader loader)
    : loadModel_(loader ? std::move(loader) : [](const std::string& path) {
          return std::shared_ptr<const whisper::Model>(whisper::Model::load(path));
      }) {
    // At most four recognitions run at once; further ones queue in the pool, each already holding
    // its audio and its model.
    recognizer_.setMaxThreadCount(4);
}

Transcriber::~Transcriber() {
    // Work hops between the threads; once the executor is idle nothing new reaches the engine
    // threads, and what they still finish is handed back to the executor once more.
    worker_.waitForIdle();
    // A load hops from worker_ to loader_ and back, and its jobs capture `this`. The waits follow
    // that path, so the last hop has run before the members go away.
    loader_.waitForIdle();
    recognizer_.waitForDone();
    worker_.waitForIdle();
}

QFuture<void> Transcriber::load(const QString& folder) {
    // QPromise can only be moved, so the nested jobs share one through a pointer.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    worker_.post([this, promise, folder] {
        // Dropped before the new file is read, so two models are not held at once (a running
        // recognition keeps its own).
        pipe_.reset();
        // Only the newest load may store its model. If folder B is requested while A is still
        // being read, A returns with ticket 1 against a count of 2 and its model is dropped. A's
        // future still finishes without an error, so a finished future does not prove that its
        // folder is in use.
        const std::uint64_t ticket = ++loadsStarted_;
        loader_.post([this, promise, folder, ticket] {
            std::shared_ptr<const whisper::Model> model;
            Window window = Window::full;
            try {
                // Outside the inner try on purpose: a missing model already raises a
                // TranscriberError, and there is no file to probe yet.
                const QString file = modelFile(folder);
                window = windowFor(file);
                try {
                    model = loadModel_(QFile::encodeName(file).toStdString());
                } catch (...) {
                    rethrowLoadFailure(file);
                }
            } catch (...) {
                fail(*promise);
                return;
            }
            worker_.post([this, promise, folder, ticket, window, model = std::move(model)] {
                if (ticket == loadsStarted_) {
                    // Model and window are set in one job and also read in one job by
                    // transcribe(), so a recognition never pairs a model with another one's
                    // window.
                    pipe_ = model;
                    window_ = window;
                    loadedFolder_ = folder;
                }
                promise->finish();
            });
        });
    });
    return future;
}

QFuture<std::optional<Transcript>> Transcriber::transcribe(std::vector<float> samples,
                                                           std::optional<QString> language,
                                                           Pass pass) {
    using Result = std::optional<Transcript>;
    struct Job {
        QPromise<Result> promise;
        std::vector<float> samples;
        std::optional<QString> language;
        Pass pass;
    };
    auto job = std::make_shared<Job>(
        Job{QPromise<Result>(), std::move(samples), std::move(language), pass});
    QFuture<Result> future = job->promise.future();
    job->promise.start();
    worker_.post([this, job] {
        // This copy keeps the model alive for the whole recognition, even if load() resets pipe_
        // meanwhile. With no model loaded the caller gets an empty result, not an error, the same
        // as for silence.
        std::shared_ptr<const whisper::Model> model = pipe_;
        if (!model) {
            job->promise.addResult(Result());
            job->promise.finish();
            return;
        }
        recognizer_.start([job, window = window_, model = std::move(model)] {
            try {
                std::vector<whisper::Segment> segments;
                try {
                    segments = model->transcribe(
                        job->samples, job->pass == Pass::live
                                          ? liveOptions(job->language, job->samples.size())
                                          : decodeOptions(job->language, window));
                } catch (...) {
                    rethrowRecognitionFailure();
                }
                QStringList texts;
                for (const auto& segment : segments) texts << QString::fromStdString(segment.text);
                const QString text = clean(texts.join(QLatin1Char(' ')));
                // With no segments the joined text is empty, so front() is reached only when there
                // is at least one. The language reported is that of the first segment.
                job->promise.addResult(
                    text.isEmpty()
                        ? Result()
                        : Result(Transcript{text, QString::fromStdString(segments.front().language),
                                            WordConfidence::of(text, segments)}));
                job->promise.finish();
            } catch (...) {
                fail(job->promise);
            }
        });
    });
    return future;
}

std::optional<QString> Transcriber::loadedFolder() {
    // Blocks the caller until the posted read has run. While a load is under way it still gives
    // the previous folder.
    return worker_.post([this] { return loadedFolder_; }).result();
}

Transcriber::Window Transcriber::windowFor(const QString& modelFile) {
    // The file name alone decides, and case matters: "ggml-demo-small.bin" is trimmed,
    // "ggml-small.bin" is not.
    return QFileInfo(modelFile).fileName().startsWith(QStringLiteral("ggml-demo")) ? Window::trimmed
                                                                                   : Window::full;
}

whisper::DecodeOptions Transcriber::decodeOptions(const std::optional<QString>& language,
                                                  Window window) {
    whisper::DecodeOptions options;
    if (language) options.language = language->toStdString();
    // Starting at 0 with steps of 0.2, five fallbacks bring the temperature up to 1.0.
    options.temperature = 0.0f;
    options.temperatureIncrement = 0.2f;
    options.maxFallbacks = 5;
    options.maxTokens = 224;
    options.topK = 5;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.5f;
    // Radio calls are short: encoding only the audio a window holds (plus a second of silence)
    // is several times faster than all 30 s, but only a model trained that way keeps its
    // accuracy.
    options.trimAudioContext = window == Window::trimmed;
    return options;
}

whisper::DecodeOptions Transcriber::liveOptions(const std::optional<QString>& language,
                                                std::size_t samples) {
    // Trimmed whatever the loaded model is, and with no fallbacks: a live pass gives up accuracy
    // for speed.
    whisper::DecodeOptions options = decodeOptions(language, Window::trimmed);
    options.maxFallbacks = 0;
    const auto seconds = static_cast<int>(samples / 16000);
    // The division rounds down and the added second makes up for it, so a clip shorter than a
    // second still gets a token budget. For example, 40000 samples give 2, hence three seconds'
    // worth, never above the 224 set by decodeOptions().
    options.maxTokens = std::min(options.maxTokens, liveTokensPerSecond * (seconds + 1));
    return options;
}

QString Transcriber::modelFile(const QString& folder) {
    const QString noModel = QStringLiteral("В этой папке нет модели Whisper (ищу файл ggml-*.bin)");
    // QDir would read an empty path as the current directory.
    if (folder.isEmpty()) throw TranscriberError(Kind::noModel, noModel);
    const QDir dir(folder);
    QStringList names = dir.entryList({QStringLiteral("ggml-*.bin")},
                                      QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    // Plain code-unit order, the same whatever the locale.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        if (info.isFile()) return info.filePath();  // a regular file, or a link to one
    }
    throw TranscriberError(Kind::noModel, noModel);
}

QString Transcriber::clean(const QString& raw) {
    const QString candidate = removeAnnotations(raw).trimmed();
    // The key serves only for the comparison; the returned text keeps its case and punctuation.
    // "[Music] Thank you." becomes the key "thank you" and is dropped, while "Thank you, tower."
    // is kept. The two contains() tests are broader: one hit anywhere discards the whole text.
    const QString key = trimPunctuationAndBlanks(candidate.toLower());
    if (key.isEmpty() || junk().contains(key) || key.contains(QStringLiteral("субтитр")) ||
        key.contains(QStringLiteral("quilbrenix"))) {
        return {};
    }
    return candidate;
}

}  // namespace quorvane
