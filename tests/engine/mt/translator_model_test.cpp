#include "engine/mt/translator_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/mt/generated_pack.h"

namespace quorvane::mt {
namespace {

using testing::generatePack;

TEST(TranslatorModel, LoadsAGeneratedPackAndTranslates) {
    for (const char* family : {"prenorm", "postnorm"}) {
        for (const char* dtype : {"float32", "int8"}) {
            SCOPED_TRACE(std::string(family) + " " + dtype);
            std::string pack = generatePack(std::string("basic-") + family + "-" + dtype,
                                            {"--family", family, "--dtype", dtype});
            auto model = TranslatorModel::load(pack, {.threads = 2});
            std::string out = model->translate("Mayday mayday. We are taking water!");
            EXPECT_FALSE(out.empty());
            // Deterministic: the same text gives the same translation.
            EXPECT_EQ(out, model->translate("Mayday mayday. We are taking water!"));
            std::filesystem::remove_all(pack);
        }
    }
}

}  // namespace
}  // namespace quorvane::mt
