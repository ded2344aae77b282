/*
 * Runs a logbook on a real file in a temporary folder and checks what comes back from it: fields
 * and clips, search results, exports and the removal of old entries. Each test appends its entries
 * and then waits in flush(), because append() only queues them, and a search or export made too
 * early could miss some. Results come newest first, and the expected lists are written in that
 * order.
 */
#include "logbook/logbook.h"

#include "logbook/logbook_export.h"
#include "logbook_support.h"
#include "support/file_contents.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using quorvane::Logbook;
using quorvane::LogbookEntry;
using quorvane::LogbookError;
using quorvane::LogbookQuery;
using quorvane::test::entryAt;
using quorvane::test::failure;
using quorvane::test::utc;
using Direction = LogbookEntry::Direction;
using quorvane::test::fileContents;

namespace {

// A 440 Hz sine at 16000 samples a second that peaks at 0.5, half of full scale; tone(1.5) gives
// 24000 samples.
std::vector<float> tone(double seconds) {
    std::vector<float> s(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    }
    return s;
}

// An empty text or a missing date leaves that condition out, so query("") asks for everything up
// to the limit.
LogbookQuery query(const QString& text, std::optional<QDateTime> from = std::nullopt,
                   std::optional<QDateTime> to = std::nullopt, int limit = 1000) {
    LogbookQuery q;
    q.text = text;
    q.from = std::move(from);
    q.to = std::move(to);
    q.limit = limit;
    return q;
}

// QFuture::result() blocks until the search is done and rethrows the error it ended with, so no
// separate wait is needed.
QList<LogbookEntry> everything(Logbook& logbook) {
    return logbook.search(LogbookQuery{}).result();
}

QStringList originals(const QList<LogbookEntry>& entries) {
    QStringList texts;
    for (const LogbookEntry& e : entries) texts << e.original;
    return texts;
}

}  // namespace

TEST(Logbook, KeepsEveryFieldAndTheClipAcrossSessions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data/Quorvane/logbook.sqlite");  // folder made as needed
    // Recent times: the default retention keeps 90 days.
    const QDateTime base =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
    // base is cut to whole seconds, so the 250 ms added here show whether times are kept to the
    // millisecond.
    LogbookEntry call = entryAt(base.addMSecs(250), "Mayday mayday, this is Blue Heron",
                                "Мэйдэй, говорит «Голубая цапля»", {"mayday", "fire"});
    call.backTranslation = "Mayday, this is Blue Heron speaking";
    // One value for each of the six words of the original, since a list of another length reads
    // back as none. 0.982 and 0.41 have no exact binary form, so only storage with enough digits
    // gives them back unchanged.
    call.wordProbabilities = {0.982f, 0.41f, 1.0f, 0.5f, 0.875f, 0.0f};
    LogbookEntry reply = entryAt(base.addSecs(55), "Received, what is your position?",
                                 "Принято, ваше местоположение?");
    reply.direction = Direction::sent;
    reply.language = "de";
    const std::vector<float> clip = tone(1.5);
    const QDateTime ackAt = base.addSecs(35);
    {
        Logbook logbook(path);
        const quorvane::LogbookTicket first = logbook.append(call, clip);
        const quorvane::LogbookTicket second = logbook.append(reply);
        logbook.acknowledge(first.key, ackAt);
        EXPECT_NE(first.key, second.key);
        // Once this is done the tickets' futures are finished, so the ids below are there to read.
        EXPECT_EQ(failure(logbook.flush()), std::nullopt);
        EXPECT_GT(first.written.result(), 0);
        // In a new file the ids follow the order of appending.
        EXPECT_EQ(second.written.result(), first.written.result() + 1);
        EXPECT_EQ(logbook.pendingCount(), 0u);
        EXPECT_EQ(logbook.currentError(), std::nullopt);
    }
    // The first logbook ended with its block, so what is read from here on comes from the file and
    // not from memory.
    Logbook reopened(path);
    const QList<LogbookEntry> entries = everything(reopened);
    ASSERT_EQ(entries.size(), 2);
    LogbookEntry expectedCall = call, expectedReply = reply;
    // The acknowledgement, the clip flag and the id are set by the logbook and not by the caller,
    // so they are filled in before whole entries are compared.
    expectedCall.acknowledged = ackAt;
    expectedCall.hasClip = true;
    expectedCall.id = entries[1].id;
    expectedReply.id = entries[0].id;
    EXPECT_EQ(entries[0], expectedReply);  // newest first
    EXPECT_EQ(entries[1], expectedCall);
    // QDateTime's == compares moments and not how they are expressed, so UTC has to be checked on
    // its own.
    EXPECT_EQ(entries[1].time.timeSpec(), Qt::UTC);

    const std::vector<float> stored = reopened.clip(entries[1].id).result();
    ASSERT_EQ(stored.size(), clip.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < clip.size(); ++i)
        worst = std::max(worst, std::abs(stored[i] - clip[i]));
    // One step of 16-bit sound is 1/32768, so the worst sample may be off by less than two steps.
    EXPECT_LT(worst, 1.0f / 16384) << "16-bit FLAC";
    // Asking for the clip of an entry without one is an error, not an empty vector.
    const std::optional<LogbookError> none = failure(reopened.clip(entries[0].id));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->kind(), LogbookError::Kind::noClip);
}

TEST(Logbook, SearchesByTextAndDate) {
    QTemporaryDir dir;
    Logbook logbook(dir.filePath("logbook.sqlite"));
    // These dates are older than the default 90 days, so the test relies on retention not running
    // between the appends and the searches.
    const QDateTime day = utc(2024, 6, 10);
    const struct {
        // Counted from the start of day: 60 * 24 is midnight of 11 June, so the last three rows
        // fall on the next day.
        int minutes;
        QString original, translation;
    } rows[] = {
        {0, "Securite securite, gale warning for area Biscay",
         "Внимание, штормовое предупреждение"},
        {10, "Marina Porto, request a berth for tonight", "Марина Порто, прошу место на ночь"},
        {20, "PAN PAN engine failure", "Пан-пан, отказ двигателя"},
        {60 * 24, "Next day: all clear", "Всё чисто, ЁЛКА"},
        {60 * 24 + 5, "100% sure, use_channel 16", "Канал 16"},
        {60 * 24 + 6, "O'Brien says \"x'); DROP TABLE entries; --\"", "Ёлка"},
    };
    for (const auto& r : rows)
        logbook.append(entryAt(day.addSecs(r.minutes * 60), r.original, r.translation));
    ASSERT_EQ(failure(logbook.flush()), std::nullopt);

    struct Case {
        const char* name;
        LogbookQuery query;
        QStringList expected;  // originals, newest first
    };
    // all[0] is the oldest and all[5] the newest, so an expected list runs from the high index to
    // the low.
    const QString all[] = {rows[0].original, rows[1].original, rows[2].original,
                           rows[3].original, rows[4].original, rows[5].original};
    // The date cases sit right on the limits. From 600 s to 1200 s takes in row 1, at minute 10,
    // and leaves out row 2, at minute 20; an end at 1 s lets in only row 0, at minute 0.
    const Case cases[] = {
        {"everything", query(""), {all[5], all[4], all[3], all[2], all[1], all[0]}},
        {"a word in any case", query("pan pan"), {all[2]}},
        {"the translation, Cyrillic in another case", query("ШТОРМОВОЕ"), {all[0]}},
        {"ё and е are the same", query("елка"), {all[5], all[3]}},
        {"LIKE wildcards are plain text", query("100%"), {all[4]}},
        {"an underscore is plain text", query("use_chan"), {all[4]}},
        {"quotes and SQL are plain text", query("'); DROP TABLE"), {all[5]}},
        {"surrounding spaces are ignored", query("  berth  "), {all[1]}},
        {"nothing matches", query("mayday"), {}},
        {"from is inclusive, to exclusive",
         query("", day.addSecs(600), day.addSecs(1200)),
         {all[1]}},
        {"only a start", query("", day.addDays(1)), {all[5], all[4], all[3]}},
        {"only an end", query("", std::nullopt, day.addSecs(1)), {all[0]}},
        {"text and dates together", query("16", day, day.addDays(2)), {all[4]}},
        {"limit keeps the newest", query("", std::nullopt, std::nullopt, 2), {all[5], all[4]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(originals(logbook.search(c.query).result()), c.expected);
    }
    EXPECT_EQ(everything(logbook).size(), 6) << "the table is still there";
}

// A search finds the other forms of its words, in Russian and English, in the texts and the
// translations; a word that only looks alike is not taken for one.
TEST(Logbook, SearchFindsOtherFormsOfAWord) {
    QTemporaryDir dir;
    Logbook logbook(dir.filePath("logbook.sqlite"));
    const QDateTime day = utc(2024, 6, 10);
    const QString rows[] = {
        "Mayday, we are taking on water",          // Судно набирает воду
        "Proceed to pontoon B2, two miles north",  // Следуйте к понтону B2
        "Request water and fuel at the berth",  // Прошу воды и топлива у причала
        "Vodka delivered to the yacht",         // a look-alike of «вода» in Latin letters
    };
    // The originals hold no Cyrillic, so a Russian search word can match only through these
    // translations.
    const QString translations[] = {"Судно набирает воду", "Следуйте к понтону B2",
                                    "Прошу воды и топлива у причала", "Водку доставили на яхту"};
    // A minute between entries gives newest first one fixed order, with row 3 in front.
    for (int i = 0; i < 4; ++i)
        logbook.append(entryAt(day.addSecs(i * 60), rows[i], translations[i]));
    ASSERT_EQ(failure(logbook.flush()), std::nullopt);

    struct Case {
        const char* search;
        QStringList expected;  // originals, newest first
    };
    // The words of one search may match in different texts of an entry: «воду fuel» finds row 2 by
    // «воды» in its translation and "fuel" in its original.
    const Case cases[] = {
        {"вода", {rows[2], rows[0]}},   // воду, воды; not водку
        {"ВОДОЙ", {rows[2], rows[0]}},  // another form typed, in capitals
        {"понтон", {rows[1]}},          // понтону
        {"топливом", {rows[2]}},        // топлива
        {"mile", {rows[1]}},            // miles
        {"take water", {rows[0]}},      // taking; every word must be there
        {"waters", {rows[2], rows[0]}},
        {"водка", {rows[3]}},                  // its own forms only
        {"вод", {rows[3], rows[2], rows[0]}},  // a part of a word still finds it, as before
        {"b2,", {rows[1]}},                    // punctuation typed with a word
        {"вода топливо", {rows[2]}},
        {"воду fuel", {rows[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(originals(logbook.search(query(c.search)).result()), c.expected);
    }
}

TEST(Logbook, ExportsADateRangeAsCsvAndHtml) {
    QTemporaryDir dir;
    Logbook logbook(dir.filePath("logbook.sqlite"));
    const QDateTime day = utc(2024, 7, 1, 8);
    LogbookEntry alert = entryAt(day, "Mayday, fire on board, \"Sea Fox\"",
                                 "Мэйдэй, пожар на борту", {"mayday", "fire"});
    alert.acknowledged = day.addSecs(30);
    logbook.append(alert);
    // A spreadsheet would run a cell that begins with = or - as a formula. The CSV export puts an
    // apostrophe in front, which turns -1+1 into '-1+1.
    logbook.append(entryAt(day.addSecs(60), "=HYPERLINK(\"http://x\")", "-1+1"));
    // Markup and a line break, which the two formats treat differently: CSV keeps both as they
    // are, while HTML escapes the first and turns the second into a br element.
    logbook.append(entryAt(day.addSecs(120), "<script>alert('x')</script> & co", "a\nb"));
    logbook.append(entryAt(day.addDays(3), "outside the range"));
    ASSERT_EQ(failure(logbook.flush()), std::nullopt);
    // The start is inclusive, so the alert at exactly 08:00:00 belongs to the range, which ends at
    // 08:00:00 the next day.
    const LogbookQuery range = query("", day, day.addDays(1));

    const QString csvPath = dir.filePath("export.csv");
    // The future answers the number of entries written; the header line is not counted.
    EXPECT_EQ(logbook.exportCsv(csvPath, range).result(), 3);
    const QByteArray csv = fileContents(csvPath);
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "a byte-order mark for spreadsheets";
    // Each field is quoted, empty ones too, and a quote inside a field is doubled. Records end in
    // CR LF, while the break inside a text stays a bare LF.
    const QString expected = QStringLiteral(
        "\"Время (UTC)\",\"Направление\",\"Язык\",\"Оригинал\",\"Перевод\",\"Обратный перевод\","
        "\"Тревога\",\"Принято (UTC)\"\r\n"
        "\"2024-07-01 08:00:00\",\"приём\",\"en\",\"Mayday, fire on board, \"\"Sea Fox\"\"\","
        "\"Мэйдэй, пожар на борту\",\"\",\"mayday, fire\",\"2024-07-01 08:00:30\"\r\n"
        "\"2024-07-01 08:01:00\",\"приём\",\"en\",\"'=HYPERLINK(\"\"http://x\"\")\",\"'-1+1\",\"\","
        "\"\",\"\"\r\n"
        "\"2024-07-01 08:02:00\",\"приём\",\"en\",\"<script>alert('x')</script> & co\",\"a\nb\","
        "\"\",\"\",\"\"\r\n");
    // Skips the three bytes of the byte-order mark.
    EXPECT_EQ(QString::fromUtf8(csv.mid(3)), expected);

    const QString htmlPath = dir.filePath("report.html");
    EXPECT_EQ(logbook.exportHtml(htmlPath, range).result(), 3);
    const QString html = QString::fromUtf8(fileContents(htmlPath));
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(html.contains("Период (UTC): 2024-07-01 08:00:00 — 2024-07-02 08:00:00"));
    EXPECT_TRUE(html.contains("&lt;script&gt;alert('x')&lt;/script&gt; &amp; co"));
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_TRUE(html.contains("<td>a<br>b</td>"));
    EXPECT_TRUE(html.contains("&quot;Sea Fox&quot;"));
    EXPECT_EQ(html.count("<tr class=\"alert\">"), 1);
    // Without its closing bracket "<tr" also counts rows that carry attributes, such as the alert
    // row.
    EXPECT_EQ(html.count("<tr"), 4) << "a header row and three entries";
    EXPECT_FALSE(html.contains("outside the range"));
    EXPECT_TRUE(html.contains("<p>Записей: 3</p>"));

    // A file that cannot be written is an error, and leaves nothing half-written behind.
    const std::optional<LogbookError> e =
        failure(logbook.exportCsv(dir.filePath("no/such/dir/x.csv"), range));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), LogbookError::Kind::exportFailed);
    EXPECT_TRUE(e->description().startsWith("Не удалось сохранить выгрузку журнала"));
}

TEST(Logbook, RetentionRemovesOldEntriesAndTheirClips) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logbook.sqlite");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        // Zero days turns removal off, so the hundred-day-old entry stays until the file is opened
        // again.
        Logbook keepAll(path, Logbook::Options{.retentionDays = 0});
        keepAll.append(entryAt(now.addDays(-100), "hundred days ago"), tone(0.2));
        keepAll.append(entryAt(now.addDays(-10), "ten days ago"));
        keepAll.append(entryAt(now.addSecs(-60), "a minute ago"));
        ASSERT_EQ(failure(keepAll.flush()), std::nullopt);
    }
    Logbook logbook(path);  // the default keeps 90 days
    // This search comes right after opening, so the old entry has to be gone before it is
    // answered.
    const QList<LogbookEntry> kept = everything(logbook);
    EXPECT_EQ(originals(kept), (QStringList{"a minute ago", "ten days ago"}));
    // The removed entry was written just before the ten-day-old one, the last in this list, so its
    // id is one less. The test for an empty list keeps back() from being called on nothing.
    const qint64 oldClip = kept.isEmpty() ? 0 : kept.back().id - 1;
    // The id of a removed entry gives the same error as an entry that never had a clip.
    EXPECT_EQ(failure(logbook.clip(oldClip))->kind(), LogbookError::Kind::noClip);
    // The new limit acts on the open logbook: ten days is over five, so that entry goes before the
    // next search is answered.
    logbook.setRetentionDays(5);
    EXPECT_EQ(originals(everything(logbook)), QStringList{"a minute ago"});
}
