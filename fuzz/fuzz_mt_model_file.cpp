// model.bin from an untrusted pack: parsing and building the network must either succeed or
// throw Error, never crash, read out of bounds or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mt/model_config.h"
#include "engine/mt/model_file.h"
#include "engine/mt/transformer.h"
#include "engine/mt/translator_model.h"
#include "engine/nn/compute_pool.h"

// Runs the input through parsing, float conversion, network construction, encoding and one decoder
// step. Inputs that parse but cannot drive the network return 0 early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::mt;
    try {
        ModelFile file = ModelFile::parse(std::vector<std::uint8_t>(data, data + size), "fuzz");
        // Converts each variable, so tensors the network never asks for are exercised too.
        for (const auto& [name, v] : file.variables()) (void)file.toFloat(v);
        const Variable* table = file.find("decoder/embeddings/weight");
        // The row count of this table serves as both vocabulary sizes below, so it must be
        // two-dimensional.
        if (!table || table->shape.size() != 2) return 0;
        const std::size_t vocab = table->shape[0];
        quorvane::nn::ComputePool pool(1);
        Transformer network(file, ModelConfig{}, vocab, vocab, pool);
        // The token ids used below go up to 2, so the vocabulary needs at least 3 rows; the width
        // limit bounds the work per input.
        if (vocab < 3 || network.modelDim() > 256) return 0;
        Workspace ws;
        DecoderState state;
        std::vector<std::vector<float>> encoded(1);
        std::vector<int> ids{1, 2};
        network.encode(ids, encoded[0], ws);
        network.startDecoding(encoded, state, ws);
        std::vector<float> logProbs(vocab), alignment(ids.size());
        int token = 1;
        network.step(state, &token, logProbs.data(), alignment.data(), ws);
    } catch (const Error&) {
    }
    return 0;
}
