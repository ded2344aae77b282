#include "engine/mt/translator_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/mt/generated_pack.h"
#include "engine/mt/pack_model.h"
#include "engine/nn/compute_pool.h"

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

// Without options a model computes on the process's shared pool; a pool handed in wins over a
// thread count, and a thread count alone gives the model a private pool.
TEST(TranslatorModel, ComputesOnTheSharedPoolUnlessGivenOne) {
    const std::string pack = generatePack("pools", {"--dtype", "int8"});
    EXPECT_EQ(&PackModel(pack, {}).pool(), nn::ComputePool::shared().get());
    const auto own = std::make_shared<nn::ComputePool>(1);
    EXPECT_EQ(&PackModel(pack, {.threads = 3, .pool = own}).pool(), own.get());
    const PackModel privateOne(pack, {.threads = 3});
    EXPECT_NE(&privateOne.pool(), nn::ComputePool::shared().get());
    EXPECT_EQ(privateOne.pool().size(), 3);
    std::filesystem::remove_all(pack);
}

}  // namespace
}  // namespace quorvane::mt
