// The Marian importer's readers of untrusted files: the state-dict pickle interpreter, the
// torch.save archive and config.json. The first byte picks the reader; each must either
// succeed or throw ImportError, never crash, read out of bounds or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/mt_import/marian_import.h"
#include "engine/mt_import/torch_checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::mt_import;
    if (size < 1) return 0;
    const std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(data + 1), size - 1);
    try {
        switch (data[0] % 3) {
            case 0:
                (void)readStateDictPickle(rest, "fuzz.bin");
                break;
            case 1: {
                const Checkpoint checkpoint =
                    readTorchCheckpoint(rest, "fuzz.bin", {.maxTotalBytes = 64u << 20});
                for (const auto& [name, t] : checkpoint.tensors()) (void)t.toFloat();
                break;
            }
            default:
                (void)MarianConfig::parse(
                    std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()),
                    "config.json");
        }
    } catch (const ImportError&) {
    }
    return 0;
}
