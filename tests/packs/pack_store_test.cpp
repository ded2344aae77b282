/*
 * Installs language packs from archives into a store in a temporary folder and checks what is on
 * disk and what the store reports afterwards. Most tests write a ZIP archive, open a store over
 * the same root and call install(), with a fake engine standing in for the translator. The refusal
 * tests compare snapshots taken before and after, so the snapshot must follow all preparation.
 * Later tests resolve routes through English, run installs in a child process that can be paused
 * or killed, and finish with the real engine.
 */
#include "packs/pack_store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "support/file_contents.h"
#include "support/pack_fixtures.h"
#include "support/qt_printers.h"

namespace quorvane {
namespace {

using test::fileContents;
using testing::FakeEngine;
using testing::ZipItem;
using Reason = PackError::Reason;

const PackPair enRu{QStringLiteral("en"), QStringLiteral("ru")};

// Starts with no store root on disk. Tests that need an installed pack place one there first, and
// a store object may be created before or after that because it looks at the disk when asked.
class PackStoreTest : public ::testing::Test {
  protected:
    // A subfolder of base rather than base itself, because the staging folder is created beside
    // the root and the tests have to see it there.
    QString root() const { return base.filePath(QStringLiteral("Packs")); }
    // Archives are kept out of base, so writing one does not show up in the listings and snapshots
    // of base.
    QString archive(const QString& name = QStringLiteral("pack.argosmodel")) const {
        return files.filePath(name);
    }
    // Each call opens a new store over the same root. By default the catalogue is empty, so an
    // archive is installed without a known size or checksum to compare with.
    PackStore store(PackCatalog catalog = {}, PackLimits limits = {}) const {
        return PackStore(root(), std::move(catalog), engine.loader(), limits);
    }
    // Runs an install that is expected to fail and hands back the reason, checking on the way that
    // the message is not empty.
    Reason refusal(const PackStore& s, const QString& path,
                   const std::optional<PackPair>& expected = std::nullopt) const {
        try {
            s.install(path, expected);
        } catch (const PackError& e) {
            EXPECT_FALSE(e.description().isEmpty());
            return e.reason();
        }
        // The function returns a value, so googletest's fatal FAIL() cannot be used here. The
        // failure is recorded, and the reason returned next merely satisfies the return type.
        ADD_FAILURE() << "installed";
        return Reason::storage;
    }

    QTemporaryDir base;   // holds the store root and, while installing, the staging folder
    QTemporaryDir files;  // the archives
    // Supplies the loader and counts the loads made through it, which lets a test prove that a
    // model was loaded once or not at all.
    FakeEngine engine;
};

TEST_F(PackStoreTest, InstallsAGoodArchiveIntoItsPairFolder) {
    // The top folder in the archive carries a version, translate-en_ru-1_9, yet the files are
    // expected under en_ru. The installed name comes from the language pair and not from the
    // archive's folder.
    testing::writeZip(archive(),
                      testing::packItems(enRu, QStringLiteral("translate-en_ru-1_9"), "FAKE[ru]"));
    const PackStore s = store();
    EXPECT_EQ(s.status(enRu), PackStatus::unsupported);  // empty catalogue, nothing installed

    EXPECT_EQ(s.install(archive()), enRu);

    EXPECT_TRUE(s.isInstalled(enRu));
    EXPECT_EQ(s.status(enRu), PackStatus::installed);
    EXPECT_EQ(quorvane::test::fileContents(root() + QStringLiteral("/en_ru/model/model.bin")),
              "FAKE[ru]");
    EXPECT_EQ(quorvane::test::fileContents(root() + QStringLiteral("/en_ru/README.md")),
              "A test pack.\n");  // deflated
    EXPECT_EQ(s.installedPacks(), QList<PackPair>{enRu});
    // The model was loaded once to prove it works, and the staging folder is gone.
    EXPECT_EQ(*engine.loads, 1);
    // QDir::Hidden is needed here: the staging folder's name begins with a dot and would otherwise
    // be missed.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Packs")});
}

TEST_F(PackStoreTest, ReplacesAnInstalledPackOfTheSamePair) {
    testing::placePack(root(), enRu, "FAKE old");
    // Copying /dev/null leaves an empty file that the new archive does not contain. If the install
    // merged into the old folder instead of replacing it, this file would survive.
    QFile::copy(QStringLiteral("/dev/null"), root() + QStringLiteral("/en_ru/stale-file"));
    testing::writeZip(archive(), testing::packItems(enRu, QStringLiteral("en_ru"), "FAKE new"));

    EXPECT_EQ(store().install(archive(), enRu), enRu);

    EXPECT_EQ(quorvane::test::fileContents(root() + QStringLiteral("/en_ru/model/model.bin")),
              "FAKE new");
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/en_ru/stale-file")));
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Packs")});
}

// The accepting counterpart of the wrong_size and wrong_sha256 cases below: both values are taken
// from the archive just written, so a refusal here would mean the comparison itself is wrong.
TEST_F(PackStoreTest, ChecksTheCatalogueSizeAndSha256WhenKnown) {
    testing::writeZip(archive(), testing::packItems(enRu, QStringLiteral("en_ru"), "FAKE"));
    const QByteArray bytes = quorvane::test::fileContents(archive());
    const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    PackEntry entry{enRu, QStringLiteral("1.9"), {}, bytes.size(), sha};

    EXPECT_EQ(store(PackCatalog({entry})).install(archive()), enRu);
}

// One row of the refusal table. The name selects the damage in prepare() and also becomes part of
// the test's name, so it may hold only letters, digits and underscores. A name that prepare() does
// not know yields an undamaged archive, and the test then fails because it installs.
struct BadArchive {
    const char* name;
    Reason reason;
    const char* says = "";  // a part of the message, where it matters
};

// Every way an archive can be refused; the store holds a working en_ru pack meanwhile, and
// afterwards not one file below the store's parent folder may differ.
class BadArchiveTest : public PackStoreTest, public ::testing::WithParamInterface<BadArchive> {
  protected:
    // Builds the archive of the case and the store it is installed into.
    PackStore prepare(const std::string& name) {
        // Starts from a good pack and damages it in two stages: the first chain changes the
        // entries, the catalogue or the limits before the ZIP is written, the second changes the
        // bytes of the finished file. The edits by index rely on metadata.json being item 1 and
        // model/model.bin item 5.
        QList<ZipItem> items = testing::packItems(enRu, QStringLiteral("en_ru"), "FAKE new");
        PackCatalog catalog;
        PackLimits limits;
        if (name == "traversal") {
            // Unpacked into a folder X, this path climbs from X/en_ru to X and then once more, so
            // evil.txt would land beside X.
            items << ZipItem{QStringLiteral("en_ru/../../evil.txt"), "x"};
        } else if (name == "traversal_at_top") {
            // Replaces the whole list, so the climbing path is the sole entry and there is no
            // ordinary top folder to start from.
            items = {ZipItem{QStringLiteral("../en_ru/metadata.json"), "{}"}};
        } else if (name == "absolute_path") {
            // Points inside base on purpose: if the entry were written to its absolute path, the
            // snapshot comparison would show the new file.
            items << ZipItem{base.filePath(QStringLiteral("evil.txt")), "x"};
        } else if (name == "drive_path") {
            // On Linux this is an ordinary relative path, but it is refused all the same, and as
            // an unsafe entry rather than as a second top folder.
            items << ZipItem{QStringLiteral("C:/evil.txt"), "x"};
        } else if (name == "symlink") {
            // A ZIP stores a symbolic link as an entry whose mode says S_IFLNK and whose data is
            // the target. The link takes the place of the model file, so the entry's name gives no
            // ground for refusal.
            items[5] =
                ZipItem{QStringLiteral("en_ru/model/model.bin"), "/etc/passwd", S_IFLNK | 0777};
        } else if (name == "fifo") {
            items << ZipItem{QStringLiteral("en_ru/pipe"), {}, S_IFIFO | 0644};
        } else if (name == "too_large") {
            // 1 MiB of zeros against a limit of 512 KiB. The limit applies to the unpacked size,
            // whatever the size of the archive.
            items << ZipItem{QStringLiteral("en_ru/zeros.bin"), QByteArray(1 << 20, '\0'),
                             std::nullopt, true};
            limits.maxUnpackedBytes = 512 * 1024;
        } else if (name == "too_many_entries") {
            // The pack has at least six items, as item 5 exists, so a limit of 4 is exceeded by an
            // otherwise good archive.
            limits.maxEntries = 4;
        } else if (name == "no_metadata") {
            items.removeAt(1);
        } else if (name == "not_a_translation_pack") {
            // Both codes are valid here, which leaves the type as the ground for refusal.
            items[1].data = R"({"type": "sbd", "from_code": "en", "to_code": "ru"})";
        } else if (name == "unsafe_code_in_metadata") {
            // The codes from the metadata decide the name of the folder in the store, so a path
            // inside a code must be refused before a folder is made from it.
            items[1].data = R"({"from_code": "../en", "to_code": "ru"})";
        } else if (name == "two_top_folders") {
            items << ZipItem{QStringLiteral("other/file.txt"), "x"};
        } else if (name == "no_model") {
            items.removeAt(5);
        } else if (name == "model_does_not_load") {
            // The archive stays intact and complete. The fault comes to light only when the
            // unpacked model is loaded, the step that comes before the pack replaces the old one.
            items[5].data = "garbage";
        } else if (name == "wrong_size") {
            catalog = PackCatalog({PackEntry{enRu, {}, {}, 12345, {}}});
        } else if (name == "wrong_sha256") {
            // The size is left unknown so that the checksum alone can cause the mismatch. The
            // wrong_size case does the reverse and gives no checksum.
            catalog = PackCatalog({PackEntry{enRu, {}, {}, std::nullopt, QByteArray(64, 'a')}});
        }
        testing::writeZip(archive(), items);

        QByteArray bytes = quorvane::test::fileContents(archive());
        if (name == "truncated") {
            // A ZIP is read from the directory at its end. Cutting off the second half removes it,
            // so the file is not recognised as an archive at all.
            bytes.truncate(bytes.size() / 2);
        } else if (name == "bad_crc") {
            // The text can be found because the model is stored uncompressed. Offset 5 is the n of
            // "new", so the content becomes "FAKE New": the same length, but no longer matching
            // the recorded CRC.
            const qsizetype at = bytes.indexOf("FAKE new");
            bytes[at + 5] = 'N';
        } else if (name == "bad_deflate") {
            // The first occurrence of the name is in the entry's local header, ahead of the
            // directory at the end of the file, and 9 is the length of README.md.
            const qsizetype at = bytes.indexOf("README.md") + 9;  // the deflated data follows
            // In a deflate stream the low three bits of the first byte are the final flag and the
            // block type. 0xff sets the type to 3, which is reserved, so decompression fails at
            // the first block.
            for (qsizetype i = at; i < at + 6; ++i) bytes[i] = char(0xff);
        } else if (name == "not_a_zip") {
            // Begins with the signature of a ZIP entry, so looking at the first four bytes would
            // not be enough to refuse it.
            bytes = "PK\x03\x04 this is not an archive";
        }
        // Opening with WriteOnly empties the file first, which the shortened archive depends on.
        // Cases without byte damage are written back unchanged.
        QFile out(archive());
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        out.close();
        return store(catalog, limits);
    }
};

// The order matters: the old pack is placed and the store opened before the snapshot, so any
// difference found afterwards was made by the install.
TEST_P(BadArchiveTest, IsRefusedAndLeavesTheStoreUnchanged) {
    testing::placePack(root(), enRu, "FAKE old");
    const PackStore s = prepare(GetParam().name);
    const QStringList before = testing::snapshot(base.path());

    try {
        s.install(archive());
        ADD_FAILURE() << "installed";
    } catch (const PackError& e) {
        EXPECT_EQ(e.reason(), GetParam().reason);
        EXPECT_TRUE(e.description().contains(QString::fromUtf8(GetParam().says))) << e.what();
    }

    EXPECT_EQ(testing::snapshot(base.path()), before);
    // A failed install must also leave the earlier pack usable in the eyes of the same store
    // object.
    EXPECT_EQ(s.status(enRu), PackStatus::installed);
    // The file system's root lies outside the snapshot, so a stray file there has to be looked for
    // by name.
    EXPECT_FALSE(QFile::exists(QDir::rootPath() + QStringLiteral("evil.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArchiveTest,
    ::testing::Values(
        BadArchive{"traversal", Reason::unsafeEntry},
        BadArchive{"traversal_at_top", Reason::unsafeEntry},
        BadArchive{"absolute_path", Reason::unsafeEntry},
        BadArchive{"drive_path", Reason::unsafeEntry}, BadArchive{"symlink", Reason::unsafeEntry},
        BadArchive{"fifo", Reason::unsafeEntry}, BadArchive{"too_large", Reason::tooLarge},
        BadArchive{"too_many_entries", Reason::tooLarge},
        // libzip's own texts come after a Russian account of what is wrong.
        BadArchive{"truncated", Reason::unreadable, "это не ZIP-архив (Not a zip archive)"},
        BadArchive{"not_a_zip", Reason::unreadable, "это не ZIP-архив (Not a zip archive)"},
        BadArchive{"bad_crc", Reason::corrupt,
                   "«model/model.bin» — неверная контрольная сумма CRC (CRC error)"},
        BadArchive{"bad_deflate", Reason::corrupt, "«README.md» — сжатые данные испорчены ("},
        BadArchive{"no_metadata", Reason::notAPack},
        BadArchive{"not_a_translation_pack", Reason::notAPack},
        BadArchive{"unsafe_code_in_metadata", Reason::notAPack},
        BadArchive{"two_top_folders", Reason::notAPack}, BadArchive{"no_model", Reason::notAPack},
        BadArchive{"model_does_not_load", Reason::modelDoesNotLoad},
        BadArchive{"wrong_size", Reason::checksumMismatch},
        BadArchive{"wrong_sha256", Reason::checksumMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive is a good ru>en pack, and only the pair asked for differs. It must not be installed
// under its own pair either.
TEST_F(PackStoreTest, RefusesAPackForAnotherPairThanAskedFor) {
    testing::writeZip(archive(), testing::packItems({QStringLiteral("ru"), QStringLiteral("en")},
                                                    QStringLiteral("ru_en"), "FAKE"));
    EXPECT_EQ(refusal(store(), archive(), enRu), Reason::wrongPair);
    EXPECT_FALSE(QDir(root()).exists(QStringLiteral("ru_en")));
}

TEST_F(PackStoreTest, MissingArchiveIsUnreadable) {
    EXPECT_EQ(refusal(store(), archive(QStringLiteral("absent.argosmodel"))), Reason::unreadable);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// One row: what is on disk, which pair is asked for, and the expected answer. An unsupported pair
// still comes back as a route made of itself, for example "hr>ru".
struct RouteCase {
    const char* installed;  // packs placed in the store, e.g. "es_en en_ru"
    const char* from;
    const char* to;
    PackStatus status;
    const char* route;  // the packs the pair goes through, e.g. "es>en en>ru"
};

// The pairs the language settings can ask for, against the shipped catalogue: direct packs exist
// only to and from English, Croatian has none, and unknown codes have none.
class RouteTest : public PackStoreTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, FollowsInstalledPacksThenTheCatalogue) {
    const RouteCase& c = GetParam();
    // "es_en en_ru" becomes two packs, es>en and en>ru. Skipping empty parts lets an empty string
    // mean that nothing is installed.
    for (const QString& name : QString::fromLatin1(c.installed).split(' ', Qt::SkipEmptyParts)) {
        const QStringList codes = name.split('_');
        testing::placePack(root(), {codes.at(0), codes.at(1)}, "FAKE");
    }
    const PackStore s(root(), PackCatalog::builtIn(), engine.loader());

    const PackRoute route = s.route({QString::fromUtf8(c.from), QString::fromUtf8(c.to)});

    EXPECT_EQ(route.status, c.status);
    // Joining the keys checks the order as well as the content: de to ru must read "de>en en>ru",
    // with the pack into English first.
    QStringList keys;
    for (const PackPair& pack : route.packs) keys << pack.key();
    EXPECT_EQ(keys.join(' '), QString::fromLatin1(c.route));
    EXPECT_EQ(*engine.loads, 0);  // asking is cheap: nothing is loaded
}

// A pivot counts as installed only when both halves are: with es_en alone, es to ru is merely
// supported, because en_ru still has to be downloaded.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RouteTest,
    ::testing::Values(
        RouteCase{"", "en", "ru", PackStatus::supported, "en>ru"},
        RouteCase{"", "ru", "en", PackStatus::supported, "ru>en"},
        RouteCase{"en_ru", "en", "ru", PackStatus::installed, "en>ru"},
        RouteCase{"en_ru", "ru", "en", PackStatus::supported, "ru>en"},
        RouteCase{"ru_en", "ru", "en", PackStatus::installed, "ru>en"},
        RouteCase{"", "ru", "de", PackStatus::supported, "ru>en en>de"},
        RouteCase{"", "de", "ru", PackStatus::supported, "de>en en>ru"},
        // es>ru has no pack of its own: it goes through English.
        RouteCase{"", "es", "ru", PackStatus::supported, "es>en en>ru"},
        RouteCase{"es_en", "es", "ru", PackStatus::supported, "es>en en>ru"},
        RouteCase{"es_en en_ru", "es", "ru", PackStatus::installed, "es>en en>ru"},
        RouteCase{"ru_en en_de de_en", "ru", "de", PackStatus::installed, "ru>en en>de"},
        RouteCase{"ru_en en_de de_en", "de", "ru", PackStatus::supported, "de>en en>ru"},
        RouteCase{"en_ru ru_en", "en", "en", PackStatus::unsupported, "en>en"},
        // A direct pack wins over a pivot once it is installed, and an installed pivot wins
        // over a direct pack that would still need downloading.
        RouteCase{"es_ru es_en en_ru", "es", "ru", PackStatus::installed, "es>ru"},
        RouteCase{"ru_en en_uk", "ru", "uk", PackStatus::installed, "ru>en en>uk"},
        // Croatian has no packs at all, nor has a code outside the language table.
        RouteCase{"en_ru ru_en", "hr", "ru", PackStatus::unsupported, "hr>ru"},
        RouteCase{"en_ru ru_en", "ru", "hr", PackStatus::unsupported, "ru>hr"},
        RouteCase{"en_ru", "xx", "ru", PackStatus::unsupported, "xx>ru"},
        RouteCase{"en_ru", "EN", "ru", PackStatus::unsupported, "EN>ru"},
        RouteCase{"en_ru", "../en", "ru", PackStatus::unsupported, "../en>ru"},
        RouteCase{"", "", "ru", PackStatus::unsupported, ">ru"}));

// The same store object is asked three times while the disk changes under it, so a status
// remembered from an earlier call would fail the test.
TEST_F(PackStoreTest, AnInstalledPackIsNoticedWithoutRestarting) {
    // The entry makes the pair known to the catalogue but gives neither size nor checksum, so the
    // archive written below is accepted.
    const PackStore s(root(), PackCatalog({PackEntry{enRu, {}, {}, std::nullopt, {}}}),
                      engine.loader());
    EXPECT_EQ(s.status(enRu), PackStatus::supported);
    testing::writeZip(archive(), testing::packItems(enRu, QStringLiteral("en_ru"), "FAKE"));

    s.install(archive(), enRu);
    EXPECT_EQ(s.status(enRu), PackStatus::installed);

    // Deleting the folder behind the store's back returns the pair to supported rather than
    // unsupported, because the catalogue still lists it.
    QDir(s.folder(enRu)).removeRecursively();
    EXPECT_EQ(s.status(enRu), PackStatus::supported);
}

// Three folders that must not count: a pack that lost its model, an empty folder with a valid pair
// name, and a folder whose name is not a pair.
TEST_F(PackStoreTest, AFolderWithoutItsModelIsNotAnInstalledPack) {
    testing::placePack(root(), enRu, "FAKE");
    QFile::remove(root() + QStringLiteral("/en_ru/model/model.bin"));
    QDir(root()).mkpath(QStringLiteral("de_en"));
    QDir(root()).mkpath(QStringLiteral("not-a-pair"));
    const PackStore s = store();
    EXPECT_FALSE(s.isInstalled(enRu));
    EXPECT_TRUE(s.installedPacks().isEmpty());
}

// An unusable code gives an empty path. Callers must check for that before using the result, since
// Qt treats an empty directory path as the current directory.
TEST_F(PackStoreTest, FolderNamesComeOnlyFromPlainCodes) {
    const PackStore s = store();
    EXPECT_EQ(s.folder(enRu), root() + QStringLiteral("/en_ru"));
    EXPECT_TRUE(s.folder({QStringLiteral("../x"), QStringLiteral("ru")}).isEmpty());
    EXPECT_TRUE(s.folder({QStringLiteral("en"), QStringLiteral("ru/..")}).isEmpty());
    EXPECT_TRUE(s.folder({QString(), QStringLiteral("ru")}).isEmpty());
}

// Installs run by another process (tests/packs/pack_install_child.cpp), which stops at its model
// check until told to go on: by then the whole pack is unpacked in its staging folder.
class InstallInAnotherProcess : public PackStoreTest {
  protected:
    void SetUp() override {
        testing::placePack(root(), enRu, "FAKE old");
        testing::writeZip(archive(), testing::packItems(enRu, QStringLiteral("en_ru"), "FAKE new"));
        // Covers the store root but not its parent, so a staging folder beside the root does not
        // affect the comparison.
        before = testing::snapshot(root());
    }
    // Without a program this runs the install child on the usual root and archive. The full-disk
    // test passes a program of its own to wrap the child.
    void start(QProcess& child, const QString& program = QString(), QStringList args = {}) {
        // The child's error output goes straight to the test's own, so the lines read from the
        // child are just those of its standard output.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (program.isEmpty()) {
            child.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/pack_install_child"),
                        {root(), archive()});
        } else {
            child.start(program, args);
        }
        ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
    }
    // Waits for the child's next line.
    static QString nextLine(QProcess& child) {
        // Output may arrive in pieces, so this waits until a whole line is there. After 30 seconds
        // of silence, or when the child ends, it returns an empty string and the caller's
        // comparison fails instead of hanging.
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(30000)) return {};
        }
        return QString::fromUtf8(child.readLine()).trimmed();
    }
    QStringList stagingFolders() const {
        return QDir(base.path())
            .entryList({QStringLiteral(".Packs-install-*")},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QStringList before;  // the store with the old pack
};

TEST_F(InstallInAnotherProcess, AKilledInstallLeavesNothingOnceTheStoreOpens) {
    QProcess child;
    start(child);
    ASSERT_EQ(nextLine(child), "loading");
    ASSERT_EQ(stagingFolders().size(), 1);  // half-way: the new pack is unpacked
    child.kill();                           // SIGKILL: nothing of the child's clean-up runs
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The leftover must still be there after the kill. Otherwise the empty list below would not
    // prove that opening the store removed it.
    ASSERT_EQ(stagingFolders().size(), 1);

    // Opening the store is what sweeps up the abandoned folder; no other call is made before the
    // check.
    const PackStore s = store();

    EXPECT_EQ(stagingFolders(), QStringList());
    EXPECT_EQ(testing::snapshot(root()), before);
    // The fake engine puts the model's text after FAKE in front of the translation: "FAKE old"
    // gives " old", hence " oldMayday". The old pack therefore still loads.
    EXPECT_EQ(s.load(enRu)->translate("Mayday"), " oldMayday");
}

TEST_F(InstallInAnotherProcess, IsNotSweptByAStoreOpenedMeanwhile) {
    QProcess child;
    start(child);
    ASSERT_EQ(nextLine(child), "loading");

    { const PackStore opened = store(); }

    // The child is alive and waiting, so its folder must survive the opening of another store.
    // Sweeping by name alone would break the install in progress.
    EXPECT_EQ(stagingFolders().size(), 1);
    // Any line would do: the child reads one and ignores what it says.
    child.write("go\n");
    EXPECT_EQ(nextLine(child), "installed en>ru");
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(stagingFolders(), QStringList());
    EXPECT_EQ(quorvane::test::fileContents(root() + QStringLiteral("/en_ru/model/model.bin")),
              "FAKE new");
}

TEST_F(InstallInAnotherProcess, AFullDiskIsSaidInRussian) {
    // The store on a 64 KiB file system of its own: a tmpfs in a private mount namespace.
    const QString small = base.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    // The smallest archive that gets as far as unpacking the model: its 1 MiB cannot fit on the 64
    // KiB file system.
    testing::writeZip(archive(), {{QStringLiteral("en_ru/"), {}},
                                  {QStringLiteral("en_ru/metadata.json"),
                                   R"({"from_code": "en", "to_code": "ru"})"},
                                  {QStringLiteral("en_ru/model/model.bin"),
                                   "FAKE" + QByteArray(1 << 20, 'x'), std::nullopt, true}});
    QProcess child;
    // unshare -Urm makes a user namespace in which the caller appears as root and a mount
    // namespace of its own, so the mount needs no real privileges and is invisible outside. After
    // the script come "sh" as $0, the mount point as $1, the child as $2 and the archive as $3.
    // With exec the child replaces the shell, so its exit code and output are what the test reads.
    start(child, QStringLiteral("unshare"),
          {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
           QStringLiteral(
               "mount -t tmpfs -o size=64k none \"$1\" && exec \"$2\" \"$1/Packs\" \"$3\""),
           QStringLiteral("sh"), small,
           QStringLiteral(QUORVANE_BINARY_DIR "/bin/pack_install_child"), archive()});
    // End of input keeps the child from waiting for ever should it reach its model check.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAll()).trimmed();
    // Namespaces or mounts may be forbidden where the tests run, so anything but a refusal from
    // the child skips the test. The output must begin with "refused": the disk fills during
    // unpacking, before "loading" is printed.
    if (child.exitCode() != 1 || !out.startsWith(QStringLiteral("refused"))) {
        GTEST_SKIP() << "no private tmpfs here (unshare -Urm): " << out.toStdString();
    }
    EXPECT_TRUE(
        out.contains(QStringLiteral(": Недостаточно места на диске (No space left on device)")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Не удалось записать «"))) << out.toStdString();
}

TEST(PackStoreRoot, IsTheQuorvanePacksFolderOfTheUserDataLocation) {
    // qgetenv() returns an empty array both for an unset variable and for an empty one, so whether
    // it was set is recorded separately. The variable belongs to the whole process and has to be
    // put back for the tests that follow.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/quorvane-data-home");
    EXPECT_EQ(PackStore::defaultRoot(), QStringLiteral("/tmp/quorvane-data-home/Quorvane/Packs"));
    if (wasSet) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// With the translation engine itself and packs written by its generator.
class RealPackTest : public PackStoreTest {};

TEST_F(RealPackTest, AGeneratedArgosArchiveInstallsLoadsAndTranslates) {
    // de>en: catalogued without a size, so the generated archive passes the catalogue check.
    const PackPair deEn{QStringLiteral("de"), QStringLiteral("en")};
    // The generator writes a complete archive to the path given after --argos, so no ZIP is
    // assembled by the test itself.
    testing::generatePack(
        files.filePath(QStringLiteral("made")),
        {QStringLiteral("--argos"), archive(), QStringLiteral("--from-code"), QStringLiteral("de"),
         QStringLiteral("--to-code"), QStringLiteral("en")});
    const PackStore s(root(), PackCatalog::builtIn());  // the engine's own loader

    EXPECT_EQ(s.status(deEn), PackStatus::supported);
    EXPECT_EQ(s.install(archive(), deEn), deEn);

    EXPECT_EQ(s.status(deEn), PackStatus::installed);
    const auto model = s.load(deEn);
    // Fatal, because the next line dereferences the model.
    ASSERT_NE(model, nullptr);
    // Asks only for some text, not for a particular translation.
    EXPECT_FALSE(model->translate("Mayday mayday, taking water.").empty());
}

TEST_F(RealPackTest, APackWhoseModelTheEngineRefusesIsNotInstalled) {
    const QString made = files.filePath(QStringLiteral("made"));
    testing::generatePack(made, {QStringLiteral("--family"), QStringLiteral("postnorm")});
    QFile model(made + QStringLiteral("/model/model.bin"));
    // Half of the model file is cut away before packing, so the archive itself is sound and the
    // refusal has to come from the real engine.
    ASSERT_TRUE(model.resize(model.size() / 2));
    testing::writeZip(archive(), testing::folderItems(made, QStringLiteral("translate-en_ru-1_9")));
    // Gives the store a pack of another pair, so the snapshots also show that a failed install
    // does not touch its neighbours.
    testing::placePack(root(), {QStringLiteral("ru"), QStringLiteral("en")}, "other pack");
    const QStringList before = testing::snapshot(base.path());

    // With an empty catalogue there is no size or checksum to compare, so the archive gets as far
    // as the model check.
    EXPECT_EQ(refusal(PackStore(root(), PackCatalog()), archive()), Reason::modelDoesNotLoad);

    EXPECT_EQ(testing::snapshot(base.path()), before);
}

}  // namespace
}  // namespace quorvane
