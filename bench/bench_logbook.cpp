// The radio logbook at 100 000 entries: what a search costs, how big the file is, what an
// append costs the calling (main) thread and how long until it is on disk, what a clip adds.
// The 100 000-entry file is made once under build/bench-data/ (about a minute). Searches and
// exports run on the logbook's writer thread: their times are wall-clock.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "audio/espeak_engine.h"
#include "audio/resampler.h"
#include "logbook/clip_codec.h"
#include "logbook/logbook.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

// Serves as the number of entries generated, the count a reused file must have and the divisor for
// their spacing in time. After a change, the file on disk no longer matches and bigLogbook() makes
// it again.
constexpr int kEntries = 100000;

const QString& benchFile() {
    static const QString path =
        QStringLiteral(QUORVANE_BINARY_DIR "/bench-data/logbook-100k.sqlite");
    return path;
}

// Marine-radio-like sentences from a small vocabulary, as long as real calls (80–200 chars).
class Phrases {
  public:
    QString next(int words) { return say(english(), words); }
    QString nextRussian(int words) { return say(russian(), words); }
    // Hands out the same generator that picks the words, so the choices in makeEntry() and the
    // text come from one sequence.
    std::mt19937& random() { return random_; }

  private:
    // Draws words independently, so repeats are normal. The modulo needs a non-empty vocabulary;
    // zero words gives an empty string.
    QString say(const QStringList& vocabulary, int words) {
        QStringList out;
        for (int i = 0; i < words; ++i)
            out << vocabulary[int(random_() % unsigned(vocabulary.size()))];
        return out.join(' ');
    }
    static const QStringList& english() {
        static const QStringList words = {
            "marina",    "berth",   "tonight",    "yacht",      "aurora",   "over",     "position",
            "miles",     "south",   "north",      "of",         "the",      "island",   "channel",
            "sixteen",   "request", "pilot",      "harbour",    "entrance", "weather",  "forecast",
            "wind",      "force",   "six",        "visibility", "good",     "securite", "vessel",
            "anchored",  "fairway", "proceeding", "speed",      "knots",    "roger",    "copy",
            "standing",  "by",      "twelve",     "metres",     "length",   "arriving", "minutes",
            "fuel",      "dock",    "crew",       "four",       "persons",  "on",       "board",
            "coastguard"};
        return words;
    }
    static const QStringList& russian() {
        static const QStringList words = {
            "марина",   "причал", "сегодня",   "яхта",    "аврора",  "приём",   "позиция",
            "мили",     "к",      "югу",       "от",      "острова", "канал",   "шестнадцать",
            "прошу",    "лоцман", "гавань",    "вход",    "погода",  "прогноз", "ветер",
            "сила",     "шесть",  "видимость", "хорошая", "судно",   "на",      "якоре",
            "фарватер", "следую", "скорость",  "узлов",   "понял",   "жду",     "двенадцать",
            "метров",   "длина",  "прибываю",  "минут",   "топливо", "экипаж",  "четыре",
            "человека", "борту",  "береговая", "охрана"};
        return words;
    }

    // The fixed seed gives a new Phrases the same sequence each time, so a rebuilt file has the
    // same texts and only its times differ.
    std::mt19937 random_{20240611};
};

// The order of the random draws is part of the data: adding, removing or moving one changes every
// later entry of the file.
LogbookEntry makeEntry(Phrases& p, const QDateTime& time) {
    LogbookEntry e;
    e.time = time;
    e.direction =
        p.random()() % 4 == 0 ? LogbookEntry::Direction::sent : LogbookEntry::Direction::received;
    e.language = "en";
    // Gives 12 to 29 words: a remainder of 0 makes 12, a remainder of 17 makes 29.
    const int words = 12 + int(p.random()() % 18);
    e.original = p.next(words);
    e.translation = p.nextRussian(words);
    if (e.direction == LogbookEntry::Direction::sent) e.backTranslation = p.next(words);
    // One entry in 50 on average, so about 2000 of 100 000. That is more than the default limit in
    // text(), so BM_SearchRareWord normally fills its limit.
    if (p.random()() % 50 == 0) {
        e.original.prepend("Mayday mayday mayday ");
        e.alertReasons = {"mayday"};
    }
    return e;
}

// The shared 100 000-entry file, spread over the last 80 days (inside the default retention).
Logbook& bigLogbook() {
    // The static is initialised on the first call only, so the search and export benchmarks share
    // one open logbook and at most one of them waits for the file to be made.
    static std::unique_ptr<Logbook> logbook = [] {
        const QString path = benchFile();
        QDir().mkpath(QFileInfo(path).absolutePath());
        auto book = std::make_unique<Logbook>(path);
        LogbookQuery all;
        // One more than expected, so that a file with too many entries is noticed as well: 100 001
        // found differs from 100 000 and leads to a rebuild.
        all.limit = kEntries + 1;
        const qsizetype have = book->search(all).result().size();
        if (have != kEntries) {
            // The logbook has to be closed before its files are deleted. The -wal and -shm files
            // belong to SQLite's write-ahead log and must go with the database, or old log content
            // could end up beside the new file.
            book.reset();
            QFile::remove(path);
            QFile::remove(path + "-wal");
            QFile::remove(path + "-shm");
            book = std::make_unique<Logbook>(path);
            Phrases p;
            const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-80);
            // Seconds between entries: 80 * 86400 / 100000 = 69.12. Entry 1 is 69 120 ms after the
            // start, and the last one is about 69 s before the time of the build. The product with
            // i is taken in double, so it can't overflow an int.
            const double step = 80.0 * 86400.0 / kEntries;
            for (int i = 0; i < kEntries; ++i) {
                book->append(makeEntry(p, start.addMSecs(qint64(i * step * 1000.0))));
            }
            // append() only queues, so without this wait the first searches would be timed while
            // the writer thread was still storing entries.
            book->flush().waitForFinished();
        }
        return book;
    }();
    return *logbook;
}

// Opens or builds the logbook before the loop, outside the timing. result() blocks until the
// search has finished, so a measured time includes the handover to the writer thread and back.
void searchBench(benchmark::State& state, LogbookQuery query) {
    Logbook& book = bigLogbook();
    qsizetype found = 0;
    for (auto _ : state) found = book.search(query).result().size();
    state.counters["found"] = double(found);
    // Size of the main database file only; a -wal file beside it isn't counted.
    state.counters["file_MB"] = double(QFileInfo(benchFile()).size()) / 1e6;
    state.counters["entries"] = kEntries;
}

LogbookQuery text(const char* t, int limit = 1000) {
    LogbookQuery q;
    q.text = QString::fromUtf8(t);
    q.limit = limit;
    return q;
}

void BM_SearchRareWord(benchmark::State& state) {
    searchBench(state, text("mayday"));  // about 2 % of the entries, first 1000 newest
}
void BM_SearchNoMatch(benchmark::State& state) {
    searchBench(state, text("zeppelin"));  // a full scan that finds nothing
}
void BM_SearchCyrillicUpperCase(benchmark::State& state) {
    // The vocabulary holds these words in lower case, so a match needs case folding beyond ASCII,
    // which SQLite's built-in LIKE doesn't do. The found counter shows whether it works.
    searchBench(state, text("БЕРЕГОВАЯ ОХРАНА"));
}
void BM_SearchNewest1000(benchmark::State& state) {
    searchBench(state, text(""));
}
void BM_SearchOneDay(benchmark::State& state) {
    LogbookQuery q;
    q.from = QDateTime::currentDateTimeUtc().addDays(-40);
    q.to = q.from->addDays(1);
    // As high as the entry count, so the limit can't cut the day short. In a freshly made file one
    // day holds about 86400 / 69.12 = 1250 entries.
    q.limit = 100000;
    searchBench(state, q);
}
void BM_SearchWordInOneWeek(benchmark::State& state) {
    LogbookQuery q = text("pilot harbour");
    // The week narrows the text search to about 8750 entries of a freshly made file. from must be
    // set before to, which is computed from it.
    q.from = QDateTime::currentDateTimeUtc().addDays(-30);
    q.to = q.from->addDays(7);
    searchBench(state, q);
}
// Real time is needed because the calling thread mostly sleeps in result(); its CPU time would
// hide the cost of the search.
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchCyrillicUpperCase)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchNewest1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchOneDay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SearchWordInOneWeek)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_ExportCsvOneWeek(benchmark::State& state) {
    Logbook& book = bigLogbook();
    QTemporaryDir dir;
    LogbookQuery week;
    week.from = QDateTime::currentDateTimeUtc().addDays(-20);
    week.to = week.from->addDays(7);
    int rows = 0;
    // Each iteration writes to the same path, so the exports don't pile up in the temporary
    // folder.
    for (auto _ : state) rows = book.exportCsv(dir.filePath("week.csv"), week).result();
    state.counters["rows"] = rows;
}
BENCHMARK(BM_ExportCsvOneWeek)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// What append() costs its caller: the main thread only queues.
void BM_AppendCallerCost(benchmark::State& state) {
    // Declared before the logbook so that it is destroyed after it: the database is closed by the
    // time the folder is removed.
    QTemporaryDir dir;
    Logbook book(dir.filePath("logbook.sqlite"));
    book.flush().waitForFinished();
    Phrases p;
    const LogbookEntry e = makeEntry(p, QDateTime::currentDateTimeUtc());
    for (auto _ : state) benchmark::DoNotOptimize(book.append(e).key);
    // Lets the writer thread finish the queued entries outside the timing, before the logbook is
    // destroyed.
    book.flush().waitForFinished();
}
// The fixed count bounds the queue. Left to choose, the library would repeat so short a call many
// more times, and each repeat queues another entry.
BENCHMARK(BM_AppendCallerCost)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// From append() to the entry being committed and synced, one at a time (the usual pace on the
// radio). Real time: the writer thread does the work.
void BM_AppendUntilOnDisk(benchmark::State& state) {
    QTemporaryDir dir;
    Logbook book(dir.filePath("logbook.sqlite"));
    book.flush().waitForFinished();
    Phrases p;
    const LogbookEntry e = makeEntry(p, QDateTime::currentDateTimeUtc());
    // The argument is the clip length in seconds at 16 kHz: 5 would give 80 000 silent samples,
    // while the registered 0 gives an empty clip.
    const std::vector<float> clip(std::size_t(state.range(0)) * 16000, 0.0f);
    for (auto _ : state) {
        LogbookTicket t = book.append(e, clip);
        // Waiting inside the loop keeps one entry in flight, so no two appends can share a commit.
        t.written.waitForFinished();
    }
}
BENCHMARK(BM_AppendUntilOnDisk)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// FLAC of real synthetic speech (espeak-ng), 16 kHz: bytes per second of clip, encode time.
void BM_ClipEncodeSpeech(benchmark::State& state) {
    EspeakEngine& engine = EspeakEngine::shared();
    // A rate of 0 can't be resampled from, so the benchmark ends here with an error instead of a
    // figure.
    if (engine.sampleRate() == 0) {
        state.SkipWithError("espeak-ng has no data");
        return;
    }
    const std::vector<float> raw = engine.render(
        "Mayday mayday mayday, this is sailing yacht Aurora, position five miles south of the "
        "island, we are taking on water, four persons on board, over.",
        std::nullopt, "en", 160, [] { return false; });
    // Rendering and resampling happen once, before the loop, so only the encoder is timed. flush()
    // follows process() to add the tail of the speech.
    Resampler resampler(engine.sampleRate(), 16000);
    std::vector<float> speech;
    resampler.process(raw, speech);
    resampler.flush(speech);
    QByteArray flac;
    for (auto _ : state) flac = ClipCodec::encode(speech);
    const double seconds = double(speech.size()) / 16000.0;
    state.counters["clip_s"] = seconds;
    // For example, 160 000 samples are 10 s, and 150 000 bytes of FLAC for them give 15 kB per
    // second; plain 16-bit samples would take 32.
    state.counters["kB_per_s"] = double(flac.size()) / 1000.0 / seconds;
}
BENCHMARK(BM_ClipEncodeSpeech)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
