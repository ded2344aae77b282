/*
 * Checks how a command line is turned into one mode with its arguments, and how numbers are
 * printed. Most cases go through a helper that puts a program path in front, because selection
 * skips the first element. A snapshot option followed by a value is preferred over a self-test,
 * and a self-test over the other options tried after it. Unknown input falls back to the window,
 * while a malformed import leads to help. The last test is separate and covers the text form of
 * doubles.
 */
#include "cli/mode.h"

#include <gtest/gtest.h>

#include "cli/console.h"

using quorvane::Mode;
using quorvane::selectMode;

namespace {

Mode pick(QStringList rest) {
    rest.prepend(QStringLiteral("/usr/bin/quorvane"));
    return selectMode(rest);
}

}  // namespace

TEST(ModeSelection, SnapshotWinsWhenFollowedByAPath) {
    const Mode m = pick({"--selftest", "a", "b", "--snapshot", "out.png"});
    EXPECT_EQ(m.kind, Mode::Kind::snapshot);
    EXPECT_EQ(m.snapshotPath, "out.png");
    // The first "--snapshot" decides, even when what follows is another option.
    EXPECT_EQ(pick({"--snapshot", "--selftest", "x"}).snapshotPath, "--selftest");
}

// With nothing after it, "--snapshot" has no path to offer, so it stays an ordinary argument of
// the self-test.
TEST(ModeSelection, TrailingSnapshotFallsThroughToSelfTest) {
    const Mode m = pick({"--selftest", "model", "audio.wav", "--snapshot"});
    EXPECT_EQ(m.kind, Mode::Kind::selfTest);
    EXPECT_EQ(m.selfTestArgs, (QStringList{"model", "audio.wav", "--snapshot"}));
}

// The first "--selftest" is the cut: "x" before it is dropped, and the second one is kept as an
// argument.
TEST(ModeSelection, SelfTestTakesEverythingAfterTheFirstOccurrence) {
    EXPECT_EQ(pick({"x", "--selftest", "download", "--selftest"}).selfTestArgs,
              (QStringList{"download", "--selftest"}));
    EXPECT_EQ(pick({"--selftest"}).selfTestArgs, QStringList{});
}

TEST(ModeSelection, ComparisonIsExactAndCaseSensitive) {
    EXPECT_EQ(pick({"--SELFTEST", "a", "b"}).kind, Mode::Kind::window);
    EXPECT_EQ(pick({"--snapshot=x.png"}).kind, Mode::Kind::window);
    EXPECT_EQ(pick({}).kind, Mode::Kind::window);
    // The program path itself is never an option.
    EXPECT_EQ(selectMode({"--selftest"}).kind, Mode::Kind::window);
}

TEST(ModeSelection, HelpAndVersion) {
    EXPECT_EQ(pick({"--help"}).kind, Mode::Kind::help);
    EXPECT_EQ(pick({"--version"}).kind, Mode::Kind::version);
    EXPECT_EQ(pick({"--selftest", "--help"}).kind, Mode::Kind::selfTest);
    EXPECT_EQ(pick({"--ptt-check"}).kind, Mode::Kind::pttCheck);
    EXPECT_EQ(pick({"--ptt-check", "now"}).kind, Mode::Kind::window) << "only as the only option";
    EXPECT_EQ(pick({"--selftest", "--ptt-check"}).kind, Mode::Kind::selfTest);
}

TEST(ModeSelection, ImportModelTakesAFolderAndAnOptionalType) {
    const Mode plain = pick({"--import-model", "/models/whisper-tiny"});
    EXPECT_EQ(plain.kind, Mode::Kind::importModel);
    EXPECT_EQ(plain.importFolder, "/models/whisper-tiny");
    EXPECT_EQ(plain.importType, "");
    const Mode typed = pick({"--import-model", "hf", "--type", "q8_0"});
    EXPECT_EQ(typed.kind, Mode::Kind::importModel);
    EXPECT_EQ(typed.importFolder, "hf");
    EXPECT_EQ(typed.importType, "q8_0");
    // The accepted forms have one folder, or a folder followed by "--type" and a value. A missing
    // folder, a surplus word, a type without its value and an unknown option each give help
    // instead of opening the window.
    for (const QStringList& bad :
         {QStringList{"--import-model"}, QStringList{"--import-model", "a", "b"},
          QStringList{"--import-model", "a", "--type"},
          QStringList{"--import-model", "a", "--kind", "f16"}}) {
        EXPECT_EQ(pick(bad).kind, Mode::Kind::help) << bad.join(' ').toStdString();
    }
    EXPECT_EQ(pick({"--selftest", "--import-model", "a"}).kind, Mode::Kind::selfTest);
}

TEST(FormatDouble, ShortestRoundTripWithFraction) {
    using quorvane::Console::formatDouble;
    EXPECT_EQ(formatDouble(10.0), "10.0");
    EXPECT_EQ(formatDouble(160000.0 / 16000.0), "10.0");
    EXPECT_EQ(formatDouble(0.1), "0.1");
    // Sixteen digits are the fewest that read back as the same double here; whole numbers above
    // get ".0" added.
    EXPECT_EQ(formatDouble(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(formatDouble(0.0), "0.0");
    EXPECT_EQ(formatDouble(22050.0 / 16000.0), "1.378125");
    EXPECT_EQ(formatDouble(-2.5), "-2.5");
    // For these values only the round trip is required, not a particular spelling, so 1e-7 may be
    // written with an exponent.
    for (double v : {0.1234567890123, 1e-7, 123456789.125}) {
        EXPECT_EQ(formatDouble(v).toDouble(), v);
    }
}
