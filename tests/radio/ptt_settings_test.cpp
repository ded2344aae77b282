/*
 * Checks PttSettings as a value: built from a map of stored keys, refused with a PttError that
 * names the bad field, written to and read from a settings file, and turned into the shell command
 * that releases the radio. The tests are mostly tables whose rows pass through fromMap(), so a new
 * rule usually needs just a new row. SCOPED_TRACE names the row that failed.
 */
#include "radio/ptt_settings.h"
#include "radio/ptt_error.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <optional>

using quorvane::PttError;
using quorvane::PttSettings;
using Method = PttSettings::Method;

namespace {

// Starts from default settings and lets `change` alter some fields, so an expected value spells
// out just what its row stores and the comparison still covers the defaults of the rest.
PttSettings with(auto change) {
    PttSettings s;
    change(s);
    return s;
}

}  // namespace

TEST(PttSettings, ReadsTheStoredKeysWithTheirDefaults) {
    struct Case {
        const char* name;
        QVariantMap values;
        PttSettings expected;
    };
    // Most values are strings, as an INI file gives them back. The rows also fix the tolerance for
    // untidy input: spaces around a port are dropped, the method's case is ignored, and a limit of
    // two spaces counts as not stored.
    const Case cases[] = {
        {"nothing stored: VOX", {}, PttSettings{}},
        {"CAT radio with every value",
         {{"pttMethod", "cat"},
          {"pttRigModel", "1035"},
          {"pttPort", " /dev/ttyUSB0 "},
          {"pttLeadIn", "0.5"},
          {"pttTail", "0"},
          {"txLimit", "90"}},
         with([](PttSettings& s) {
             s.method = Method::cat;
             s.rigModel = 1035;
             s.port = "/dev/ttyUSB0";
             s.leadIn = 0.5;
             s.tail = 0.0;
             s.txLimit = 90.0;
         })},
        {"numbers as numbers, method in capitals",
         {{"pttMethod", "RTS"}, {"pttPort", "/dev/ttyS0"}, {"pttLeadIn", 1.25}, {"txLimit", 30}},
         with([](PttSettings& s) {
             s.method = Method::rts;
             s.port = "/dev/ttyS0";
             s.leadIn = 1.25;
             s.txLimit = 30.0;
         })},
        {"rigctld without an address: its default",
         {{"pttMethod", "rigctld"}},
         with([](PttSettings& s) {
             s.method = Method::rigctld;
             s.address = "127.0.0.1:4532";
         })},
        {"rigctld on IPv6",
         {{"pttMethod", "rigctld"}, {"pttAddress", "[::1]:4533"}},
         with([](PttSettings& s) {
             s.method = Method::rigctld;
             s.address = "[::1]:4533";
         })},
        {"empty values count as absent",
         {{"pttMethod", ""}, {"pttLeadIn", ""}, {"txLimit", "  "}},
         PttSettings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PttSettings::fromMap(c.values), c.expected);
    }
}

TEST(PttSettings, RefusesWhatItCannotKeyWith) {
    struct Case {
        QVariantMap values;
        const char* key;  // the setting the message names
    };
    // Ports must lie in 1 to 65535, hence the rows with 0 and 70000. "::1:4532" is refused because
    // an IPv6 address without brackets leaves it unclear where the port begins. "nan" and "inf" do
    // parse as numbers, and nan compares false with everything, so a check that merely rejects
    // values below or above a bound would let it pass. The last row is about a pair: a lead-in of
    // 5 does not fit a limit of 2, and the lead-in gets the blame.
    const Case cases[] = {
        {{{"pttMethod", "radio"}}, "pttMethod"},
        {{{"pttMethod", "cat"}}, "pttRigModel"},
        {{{"pttMethod", "cat"}, {"pttRigModel", "abc"}}, "pttRigModel"},
        {{{"pttMethod", "cat"}, {"pttRigModel", "-3"}}, "pttRigModel"},
        {{{"pttMethod", "rts"}}, "pttPort"},
        {{{"pttMethod", "dtr"}, {"pttPort", "  "}}, "pttPort"},
        {{{"pttMethod", "cm108"}}, "pttPort"},
        {{{"pttMethod", "rigctld"}, {"pttAddress", "localhost"}}, "pttAddress"},
        {{{"pttMethod", "rigctld"}, {"pttAddress", "localhost:0"}}, "pttAddress"},
        {{{"pttMethod", "rigctld"}, {"pttAddress", "localhost:70000"}}, "pttAddress"},
        {{{"pttMethod", "rigctld"}, {"pttAddress", "::1:4532"}}, "pttAddress"},
        {{{"pttMethod", "rigctld"}, {"pttAddress", ":4532"}}, "pttAddress"},
        {{{"pttLeadIn", "abc"}}, "pttLeadIn"},
        {{{"pttLeadIn", "-0.1"}}, "pttLeadIn"},
        {{{"pttLeadIn", "nan"}}, "pttLeadIn"},
        {{{"pttTail", "6"}}, "pttTail"},
        {{{"txLimit", "0.5"}}, "txLimit"},
        {{{"txLimit", "inf"}}, "txLimit"},
        {{{"pttLeadIn", "5"}, {"txLimit", "2"}}, "pttLeadIn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            // Getting past this call means the bad value was taken. The failure is not fatal, so
            // the remaining rows still run.
            PttSettings::fromMap(c.values);
            ADD_FAILURE() << "accepted";
        } catch (const PttError& e) {
            EXPECT_EQ(e.kind(), PttError::Kind::setting);
            // Named as the radio sheet names the field; the store's key is for no one to read.
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Настройка передатчика «") +
                                                   PttError::fieldName(QLatin1String(c.key)) +
                                                   QStringLiteral("»")))
                << e.what();
            EXPECT_FALSE(e.description().contains(QLatin1String(c.key))) << e.what();
        }
    }
}

TEST(PttSettings, RoundTripsThroughTheSettingsFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quorvane.conf");
    const PttSettings stored = with([](PttSettings& s) {
        s.method = Method::cm108;
        s.port = "/dev/hidraw2";
        s.leadIn = 0.45;
        s.tail = 0.1;
        s.txLimit = 120.0;
    });
    {
        // The inner scope matters: destroying this QSettings writes its pending changes to the
        // file before the second one reads it.
        QSettings settings(file, QSettings::IniFormat);
        stored.write(settings);
    }
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(PttSettings::read(settings), stored);
    // Pins the spelling in the file as well; a round trip alone would also pass if write() and
    // read() agreed on some other word.
    EXPECT_EQ(settings.value("pttMethod").toString(), "cm108");
}

// What the warning at a termination without a confirmed release tells the user to type.
TEST(PttSettings, ReleaseCommandUsesTheConfiguredRadio) {
    struct Case {
        const char* conf;
        QString command;
    };
    const Case cases[] = {
        {"rigctld 10.0.0.5:4600", "rigctl -m 2 -r 10.0.0.5:4600 T 0"},
        {"cat 3073 /dev/ttyUSB1", "rigctl -m 3073 -r /dev/ttyUSB1 T 0"},
        {"rts /dev/ttyUSB0", "rigctl -m 1 -p /dev/ttyUSB0 -P RTS T 0"},
        {"dtr /dev/ttyS0", "rigctl -m 1 -p /dev/ttyS0 -P DTR T 0"},
        {"cm108 /dev/hidraw2", "rigctl -m 1 -p /dev/hidraw2 -P CM108 T 0"},
        {"vox", ""},
        {"manual", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        // Each row is shorthand for a configuration. "cat 3073 /dev/ttyUSB1" splits into method,
        // model and port, "rts /dev/ttyUSB0" into method and port, so the port is the last part in
        // both. "vox" has a single part and stores no port.
        const QStringList parts = QString::fromLatin1(c.conf).split(u' ');
        QVariantMap values{{PttSettings::methodKey, parts[0]}};
        if (parts[0] == "rigctld") values.insert(PttSettings::addressKey, parts[1]);
        if (parts[0] == "cat") values.insert(PttSettings::rigModelKey, parts[1]);
        if (parts.size() > 1 && parts[0] != "rigctld")
            values.insert(PttSettings::portKey, parts.last());
        EXPECT_EQ(PttSettings::fromMap(values).releaseCommand(), c.command);
    }
}
