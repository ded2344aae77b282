// An imported Marian pack as the program meets it: zipped as an .argosmodel, installed by the
// pack store (which checks the layout and that the model loads) and translated through the
// store's loader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>

#include "engine/mt_import/marian_import.h"
#include "packs/pack_store.h"

namespace quorvane::mt_import {
namespace {

namespace fs = std::filesystem;

TEST(ImportedPack, InstallsInThePackStoreAndTranslates) {
    const fs::path root = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt_import" /
                          ("install-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path checkpoint =
        fs::path(QUORVANE_SOURCE_DIR) / "tests/engine/mt_import/data/marian-tiny";
    importMarian(checkpoint.string(), (root / "pack").string(),
                 {.fromCode = "en", .toCode = "ru", .repository = "generated/marian-tiny"});
    const fs::path archive = root / "translate-en_ru.argosmodel";
    writePackArchive((root / "pack").string(), archive.string(), "translate-en_ru-opus_mt");

    const PackStore store(QString::fromStdString((root / "store").string()), PackCatalog());
    const PackPair pair = store.install(QString::fromStdString(archive.string()));
    EXPECT_EQ(pair, (PackPair{QStringLiteral("en"), QStringLiteral("ru")}));
    const QString folder = store.installedFolder(pair);
    EXPECT_TRUE(fs::is_regular_file(folder.toStdString() + "/target_sentencepiece.model"));
    const auto model = store.load(pair);
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->translate("Request permission to enter the marina.").empty());
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvane::mt_import
