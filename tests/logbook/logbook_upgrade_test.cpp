/*
 * Checks that a logbook file outlives a change of its schema, using copies of a stored version 1
 * file and files edited through a second connection. The schema's number is kept in SQLite's
 * user_version, which the tests read and set from outside. The upgrade itself is tested through
 * Logbook; the other tests call LogbookDatabase directly, where a result or an error comes
 * straight from the call.
 */
#include "logbook/logbook.h"

#include "logbook/logbook_database.h"
#include "logbook_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using quorvane::Logbook;
using quorvane::LogbookDatabase;
using quorvane::LogbookEntry;
using quorvane::LogbookError;
using quorvane::LogbookQuery;
using quorvane::test::entryAt;
using quorvane::test::failure;
using quorvane::test::OtherConnection;
using quorvane::test::utc;
using Direction = LogbookEntry::Direction;

namespace {

// A logbook written by the program before the words carried their probabilities (schema 1):
// a Mayday with its clip, acknowledged, the reply sent to it, and a berth instruction.
const QString firstVersionFile =
    QStringLiteral(QUORVANE_SOURCE_DIR "/data/logbook/logbook-v1.sqlite");

// With the default of 90 days the old entries would be removed on opening once they passed that
// age, and the test would find nothing to compare.
Logbook::Options keepEverything() {
    Logbook::Options options;
    options.retentionDays = 0;  // the file's entries are from 2027-01-02
    return options;
}

// A private copy of the first-version file.
QString copyOfFirstVersion(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    EXPECT_TRUE(QFile::copy(firstVersionFile, path));
    // QFile::copy carries the permissions over, so a copy from a read-only source tree could not
    // be written to by the upgrade.
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

QList<LogbookEntry> everything(Logbook& logbook) {
    return logbook.search(LogbookQuery{}).result();
}

}  // namespace

TEST(LogbookUpgrade, AFirstVersionFileIsUpgradedAndKeepsEveryEntry) {
    QTemporaryDir dir;
    const QString path = copyOfFirstVersion(dir);
    // Makes sure that there is something to upgrade. The temporary connection closes at the end of
    // the statement, before the logbook opens the file.
    EXPECT_EQ(OtherConnection(path).exec(QStringLiteral("PRAGMA user_version")), "1");

    LogbookEntry heard =
        entryAt(utc(2027, 1, 3, 9, 0), "Channel 16, berth 14", "Канал 16, место 14");
    // One value for each of the four words: Channel, 16, berth and 14.
    heard.wordProbabilities = {0.99f, 0.25f, 0.875f, 0.5f};
    {
        Logbook logbook(path, keepEverything());
        const QList<LogbookEntry> old = everything(logbook);
        ASSERT_EQ(old.size(), 3);
        LogbookEntry mayday = entryAt(
            QDateTime(QDate(2027, 1, 2), QTime(10, 15, 30, 250), Qt::UTC),
            "Mayday, Mayday, Mayday. This is yacht Resolute, callsign YLFS1. Position 5 miles "
            "southwest of Cape Sounion.",
            "Мэйдэй, мэйдэй, мэйдэй. Это яхта Resolute, позывной YLFS1. Местоположение в 5 милях "
            "к юго-западу от мыса Сунион.",
            {"mayday", "мэйдэй"});
        // The upgrade must keep the old row ids, so they are written out here and not taken from
        // the result.
        mayday.id = 1;
        mayday.acknowledged = utc(2027, 1, 2, 10, 16, 5);
        mayday.hasClip = true;
        LogbookEntry reply = entryAt(utc(2027, 1, 2, 10, 17), "Принято, помощь идёт",
                                     "Received, help is on the way");
        reply.id = 2;
        reply.direction = Direction::sent;
        reply.backTranslation = "Принято, помощь в пути";
        LogbookEntry berth =
            entryAt(utc(2027, 1, 2, 11, 2), "Argo, proceed to pontoon L, berth 14. Over.",
                    "Арго, следуйте к понтону L, место 14. Приём.");
        berth.id = 3;
        EXPECT_EQ(old, (QList<LogbookEntry>{berth, reply, mayday}));  // newest first
        // The clip must still be tied to the same id after the upgrade.
        EXPECT_EQ(logbook.clip(1).result().size(), 3200u);
        LogbookQuery callSign;
        // The stored text has YLFS1 in capitals, so this also shows that case is ignored in
        // upgraded entries.
        callSign.text = QStringLiteral("ylfs1");
        EXPECT_EQ(logbook.search(callSign).result().size(), 1);
        // The entries written before stems existed are found by other forms of their words.
        for (const char* word : {"мыс", "понтон", "mile"}) {
            // «мыс» and "mile" occur only in the Mayday and «понтон» only in the berth
            // instruction, so the count is one each time.
            SCOPED_TRACE(word);
            LogbookQuery form;
            form.text = QString::fromUtf8(word);
            EXPECT_EQ(logbook.search(form).result().size(), 1);
        }

        logbook.append(heard);
        EXPECT_EQ(failure(logbook.flush()), std::nullopt);
    }
    // The block has closed the logbook, so this is the number left in the file.
    EXPECT_EQ(OtherConnection(path).exec(QStringLiteral("PRAGMA user_version")),
              QString::number(LogbookDatabase::schemaVersion));
    Logbook reopened(path, keepEverything());
    const QList<LogbookEntry> all = everything(reopened);
    ASSERT_EQ(all.size(), 4);
    // Ids go on from the three old rows.
    heard.id = 4;
    EXPECT_EQ(all[0], heard);
    // Index 0 is the new entry. The older ones were written without probabilities and must read as
    // none, not as filled-in values.
    for (qsizetype i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i].wordProbabilities.empty());
}

TEST(LogbookUpgrade, AFileOfANewerVersionIsRefusedAndLeftAsItWas) {
    QTemporaryDir dir;
    const QString path = copyOfFirstVersion(dir);
    // One above the current number, whatever it is, so the test holds when the schema changes.
    const QString newer = QString::number(LogbookDatabase::schemaVersion + 1);
    OtherConnection(path).exec(QStringLiteral("PRAGMA user_version=") + newer);
    LogbookDatabase database(path);
    try {
        database.open();
        ADD_FAILURE() << "a newer file was opened";
    } catch (const LogbookError& e) {
        EXPECT_EQ(e.kind(), LogbookError::Kind::cannotOpen);
        EXPECT_TRUE(e.description().contains(QStringLiteral("более новой версией"))) << e.what();
    }
    // Both the number and the three rows must be untouched, or the newer program could no longer
    // use its file.
    OtherConnection after(path);
    EXPECT_EQ(after.exec(QStringLiteral("PRAGMA user_version")), newer);
    EXPECT_EQ(after.exec(QStringLiteral("SELECT count(*) FROM entries")), "3");
}

TEST(LogbookUpgrade, StoredProbabilitiesThatNoLongerFitTheTextReadAsNone) {
    // One bad number discards the whole list, as the remaining values could no longer be matched
    // to their words.
    struct Case {
        const char* stored;
        std::vector<float> read;
    };
    // The entry's text has four words.
    const Case cases[] = {
        {"0.25 0.5 0.75 1", {0.25f, 0.5f, 0.75f, 1.0f}},
        {"", {}},
        {"0.25 0.5 0.75", {}},      // a word short
        {"0.25 0.5 0.75 1 1", {}},  // a word too many
        {"0.25 0.5 x 1", {}},       // not a number
        {"0.25 1.5 0.75 1", {}},    // not a probability
        {"0.25 -0.5 0.75 1", {}},   // nor this
        {"0.25 nan 0.75 1", {}},    // nor this
        {"0.25  0.5 0.75 1", {}},   // two spaces: an empty number
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    {
        LogbookDatabase database(path);
        database.open();
        database.insert(entryAt(utc(2027, 1, 3), "Channel 16, berth 14"), {});
    }
    for (const Case& c : cases) {
        // The value goes into the SQL text as it is, which works because none of the cases
        // contains a quote. Without a WHERE it changes each row, and there is just one.
        OtherConnection(path).exec(
            QStringLiteral("UPDATE entries SET word_probabilities = '%1'").arg(c.stored));
        // Opened anew for each case, after the other connection has closed, so the value is read
        // from the file.
        LogbookDatabase database(path);
        database.open();
        const QList<LogbookEntry> found = database.search(LogbookQuery{});
        ASSERT_EQ(found.size(), 1);
        // Exact comparison holds here, since 0.25, 0.5, 0.75 and 1 all have exact binary forms.
        EXPECT_EQ(found[0].wordProbabilities, c.read) << c.stored;
    }
}
