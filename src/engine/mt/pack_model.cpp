#include "engine/mt/pack_model.h"

#include <cblas.h>

#include <filesystem>

#include "engine/mt/model_file.h"
#include "engine/mt/sentence_splitter.h"
#include "engine/mt/transformer.h"
#include "engine/nn/thread_pool.h"

namespace quorvane::mt {

namespace fs = std::filesystem;

std::shared_ptr<TranslatorModel> TranslatorModel::load(const std::string& packFolder,
                                                       const LoadOptions& options) {
    return std::make_shared<PackModel>(packFolder, options);
}

PackModel::PackModel(const std::string& packFolder, const LoadOptions& options) {
    const fs::path pack(packFolder);
    if (!fs::is_directory(pack)) throw Error("no language pack folder at " + packFolder);
    const fs::path spm = pack / "sentencepiece.model";
    if (!fs::is_regular_file(spm)) {
        if (fs::exists(pack / "bpe.model"))
            throw Error(packFolder + " is a BPE pack; only SentencePiece packs are supported");
        throw Error(packFolder + " has no sentencepiece.model");
    }
    const fs::path modelDir = pack / "model";
    if (!fs::is_regular_file(modelDir / "model.bin"))
        throw Error(packFolder + " has no model/model.bin");

    ModelFile file = ModelFile::read((modelDir / "model.bin").string());
    config_ = ModelConfig::load(modelDir.string(), file);
    source_ = Vocabulary::loadFromModel(modelDir.string(), "source", config_.unkToken);
    target_ = Vocabulary::loadFromModel(modelDir.string(), "target", config_.unkToken);
    for (const std::string& t : {config_.bosToken, config_.eosToken})
        if (target_.find(t) < 0 || source_.find(t) < 0)
            throw Error(packFolder + ": the vocabulary lacks the token " + t);
    tokenizer_ = std::make_unique<SentencePieceTokenizer>(spm.string());
    // Products are split across our own pool; OpenBLAS must not start threads of its own.
    openblas_set_num_threads(1);
    pool_ = std::make_unique<nn::ThreadPool>(options.threads);
    network_ = std::make_unique<Transformer>(file, config_, source_.size(), target_.size(),
                                             *pool_);
}

PackModel::~PackModel() = default;

int PackModel::startToken() const {
    return target_.id(config_.decoderStartToken.value_or(config_.bosToken));
}

std::vector<int> PackModel::sourceIds(const std::string& sentence) const {
    std::vector<int> ids;
    if (config_.addSourceBos) ids.push_back(source_.id(config_.bosToken));
    for (const std::string& piece : tokenizer_->encode(sentence)) ids.push_back(source_.id(piece));
    const std::size_t limit = network_->maxSourceLength() - (config_.addSourceEos ? 1 : 0);
    if (ids.size() > limit) ids.resize(limit);
    if (config_.addSourceEos) ids.push_back(source_.id(config_.eosToken));
    return ids;
}

std::vector<float> PackModel::encode(const std::vector<int>& ids) const {
    Workspace ws;
    std::vector<float> out;
    network_->encode(ids, out, ws);
    return out;
}

std::vector<float> PackModel::teacherForced(const std::vector<int>& ids,
                                            const std::vector<int>& target) const {
    Workspace ws;
    DecoderState state;
    std::vector<float> encoded;
    network_->encode(ids, encoded, ws);
    network_->startDecoding(encoded, ids.size(), 1, state, ws);
    const std::size_t vocab = network_->targetVocab();
    std::vector<float> out((target.size() + 1) * vocab);
    int token = startToken();
    for (std::size_t t = 0; t <= target.size(); ++t) {
        network_->step(state, &token, out.data() + t * vocab, nullptr, ws);
        if (t < target.size()) token = target[t];
    }
    return out;
}

Hypothesis PackModel::search(const std::vector<int>& ids, const TranslateOptions& options) const {
    Workspace ws;
    DecoderState state;
    std::vector<float> encoded;
    network_->encode(ids, encoded, ws);
    SearchOptions search;
    search.beamSize = static_cast<std::size_t>(std::max(options.beamSize, 1));
    search.lengthPenalty = options.lengthPenalty;
    search.maxLength = static_cast<std::size_t>(std::max(options.maxDecodingLength, 1));
    search.startToken = startToken();
    search.eosToken = target_.id(config_.eosToken);
    return BeamSearch::run(*network_, encoded, ids.size(), search, state, ws);
}

std::string PackModel::translateSentence(const std::string& sentence,
                                         const TranslateOptions& options, Workspace&,
                                         DecoderState&) const {
    std::vector<std::string> sourcePieces = tokenizer_->encode(sentence);
    if (sourcePieces.empty()) return {};
    std::vector<int> ids = sourceIds(sentence);
    Hypothesis best = search(ids, options);

    // Positions of `ids` map back to pieces once the optional bos is skipped.
    const std::size_t offset = config_.addSourceBos ? 1 : 0;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < best.tokens.size(); ++i) {
        int token = best.tokens[i];
        if (token == target_.unkId() && options.replaceUnknowns) {
            std::size_t pos = std::size_t(best.alignment[i]);
            if (pos >= offset && pos - offset < sourcePieces.size())
                pieces.push_back(sourcePieces[pos - offset]);
            continue;
        }
        const std::string& piece = target_.token(std::size_t(token));
        if (piece == config_.bosToken || piece == config_.eosToken) continue;
        pieces.push_back(piece);
    }
    return SentencePieceTokenizer::detokenize(pieces);
}

std::string PackModel::translate(const std::string& text, const TranslateOptions& options) const {
    Workspace ws;
    DecoderState state;
    std::string out;
    bool firstLine = true;
    for (const auto& line : SentenceSplitter::split(text)) {
        if (!firstLine) out += '\n';
        firstLine = false;
        bool firstSentence = true;
        for (const std::string& sentence : line) {
            std::string translated = translateSentence(sentence, options, ws, state);
            if (translated.empty()) continue;
            if (!firstSentence) out += ' ';
            firstSentence = false;
            out += translated;
        }
    }
    return out;
}

}  // namespace quorvane::mt
