// Packs shipped with the program: a read-only second root behind the user's store.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "packs/pack_store.h"
#include "support/pack_fixtures.h"
#include "support/qt_printers.h"

namespace quorvane {
namespace {

using testing::FakeEngine;

const PackPair enRu{QStringLiteral("en"), QStringLiteral("ru")};
const PackPair ruEn{QStringLiteral("ru"), QStringLiteral("en")};
const PackPair deEn{QStringLiteral("de"), QStringLiteral("en")};

class BundledPacksTest : public ::testing::Test {
  protected:
    QString user() const { return base.filePath(QStringLiteral("Packs")); }
    QString shipped() const { return base.filePath(QStringLiteral("share/Packs")); }
    PackStore store() const { return PackStore(user(), {}, engine.loader(), {}, shipped()); }
    // The text the fake engine puts in front of every translation names the model it loaded.
    QString loadedFrom(const PackStore& s, const PackPair& pair) const {
        return QString::fromStdString(s.load(pair)->translate("x"));
    }

    QTemporaryDir base;
    FakeEngine engine;
};

TEST_F(BundledPacksTest, AShippedPackCountsAsInstalledAndTheUsersOwnWins) {
    testing::placePack(shipped(), enRu, "FAKE[shipped]");
    testing::placePack(shipped(), ruEn, "FAKE[shipped]");
    testing::placePack(user(), ruEn, "FAKE[user]");
    const PackStore s = store();

    EXPECT_TRUE(s.isInstalled(enRu));
    EXPECT_EQ(s.status(enRu), PackStatus::installed);
    EXPECT_EQ(s.installedFolder(enRu), shipped() + QStringLiteral("/en_ru"));
    EXPECT_EQ(s.installedFolder(ruEn), user() + QStringLiteral("/ru_en"));
    EXPECT_TRUE(loadedFrom(s, enRu).startsWith(QStringLiteral("[shipped]")));
    EXPECT_TRUE(loadedFrom(s, ruEn).startsWith(QStringLiteral("[user]")));
    EXPECT_TRUE(s.isShipped(enRu));
    EXPECT_FALSE(s.isShipped(ruEn));
    EXPECT_FALSE(s.isShipped(deEn));
    EXPECT_TRUE(s.route(enRu).shipped);
    EXPECT_FALSE(s.route(ruEn).shipped);
    // Each pair once, whichever root holds it.
    EXPECT_EQ(s.installedPacks(), (QList<PackPair>{enRu, ruEn}));
    // A pair served through English may take one pack from each root.
    testing::placePack(user(), deEn, "FAKE[user]");
    const PackRoute deRu = s.route({QStringLiteral("de"), QStringLiteral("ru")});
    EXPECT_EQ(deRu.status, PackStatus::installed);
    EXPECT_TRUE(deRu.shipped);
    EXPECT_FALSE(s.route({QStringLiteral("de"), QStringLiteral("en")}).shipped);
    // folder() stays the user's: it is where an install goes.
    EXPECT_EQ(s.folder(enRu), user() + QStringLiteral("/en_ru"));
}

TEST_F(BundledPacksTest, AnIncompleteOrMissingShippedPackIsNotInstalled) {
    testing::placePack(shipped(), enRu, "FAKE[shipped]");
    QFile::remove(shipped() + QStringLiteral("/en_ru/sentencepiece.model"));
    EXPECT_FALSE(store().isInstalled(enRu));
    EXPECT_TRUE(store().installedFolder(enRu).isEmpty());
    EXPECT_TRUE(store().installedPacks().isEmpty());
    // Without a bundled root only the user's store counts, as before.
    testing::placePack(shipped(), ruEn, "FAKE[shipped]");
    EXPECT_FALSE(PackStore(user(), {}, engine.loader()).isInstalled(ruEn));
    EXPECT_TRUE(PackStore(user(), {}, engine.loader()).bundledRoot().isEmpty());
}

TEST_F(BundledPacksTest, InstallingWritesToTheUsersRootAndLeavesTheShippedPackAlone) {
    testing::placePack(shipped(), enRu, "FAKE[shipped]");
    const QStringList before = testing::snapshot(shipped());
    const QString archive = base.filePath(QStringLiteral("pack.argosmodel"));
    testing::writeZip(archive,
                      testing::packItems(enRu, QStringLiteral("translate-en_ru-1_9"), "FAKE[new]"));
    const PackStore s = store();

    EXPECT_EQ(s.install(archive, enRu), enRu);

    EXPECT_EQ(s.installedFolder(enRu), user() + QStringLiteral("/en_ru"));
    EXPECT_TRUE(loadedFrom(s, enRu).startsWith(QStringLiteral("[new]")));
    EXPECT_EQ(testing::snapshot(shipped()), before);
}

}  // namespace
}  // namespace quorvane
