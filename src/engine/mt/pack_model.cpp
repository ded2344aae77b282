/*
 * Loads a language pack folder and translates text with it. The constructor checks the folder and
 * builds the config, vocabularies, tokenizers, compute pool and network in order of dependence.
 * `translate` then splits text into sentences, turns them into ids, runs beam search in batches,
 * and joins the detokenized results line by line. `encode` and `teacherForced` expose the network
 * without the search. The methods are const and create a Workspace, and where needed a
 * DecoderState, per call, so intermediate results are not kept in the object.
 */
#include "engine/mt/pack_model.h"

#include <algorithm>
#include <filesystem>

#include "engine/mt/model_file.h"
#include "engine/mt/sentence_splitter.h"
#include "engine/mt/transformer.h"
#include "engine/nn/compute_pool.h"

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

    // The ModelFile is a local that ends with the constructor. Weights used in place stay valid
    // because their holders share ownership of the mapping through `storage()`.
    ModelFile file = ModelFile::read((modelDir / "model.bin").string());
    // The config has to come before the vocabularies, which need its unknown token, and the
    // network later needs the sizes of both vocabularies.
    config_ = ModelConfig::load(modelDir.string(), file);
    // A shared vocabulary is read once for both sides.
    const std::string sourceFile = Vocabulary::fileInModel(modelDir.string(), "source");
    const std::string targetFile = Vocabulary::fileInModel(modelDir.string(), "target");
    source_ = std::make_shared<const Vocabulary>(Vocabulary::load(sourceFile, config_.unkToken));
    target_ =
        targetFile == sourceFile
            ? source_
            : std::make_shared<const Vocabulary>(Vocabulary::load(targetFile, config_.unkToken));
    // Only the special tokens this model really feeds or predicts must exist: Marian ports,
    // for one, have no <s> at all.
    auto require = [&](const Vocabulary& v, const std::string& token, const char* side) {
        int id = v.find(token);
        if (id < 0)
            throw Error(packFolder + ": the " + side + " vocabulary lacks the token " + token);
        return id;
    };
    // The source tokens are checked only if they will be fed, and their ids are dropped, as idsOf
    // looks them up again. The target eos is required in all cases because the search is given its
    // id as the end token.
    if (config_.addSourceBos) require(*source_, config_.bosToken, "source");
    if (config_.addSourceEos) require(*source_, config_.eosToken, "source");
    eosId_ = require(*target_, config_.eosToken, "target");
    if (fs::is_regular_file(modelDir / "vmap.txt"))
        vocabularyMap_ = std::make_unique<VocabularyMap>(
            VocabularyMap::load((modelDir / "vmap.txt").string(), *target_));
    tokenizer_ = std::make_unique<SentencePieceTokenizer>(spm.string());
    // The second tokenizer is optional; when its file is absent, `detokenize` uses the static
    // SentencePieceTokenizer function instead.
    if (const fs::path targetSpm = pack / kTargetSentencePieceFile; fs::is_regular_file(targetSpm))
        targetTokenizer_ = std::make_unique<SentencePieceTokenizer>(targetSpm.string());
    pool_ = nn::ComputePool::choose(options.pool, options.threads);
    network_ =
        std::make_unique<Transformer>(file, config_, source_->size(), target_->size(), *pool_);
    // The start token's embedding is never looked up when the first step uses a zero vector.
    const std::string start = config_.decoderStartToken.value_or(config_.bosToken);
    // With a zero first embedding, a missing token is tolerated: find gives a negative number, and
    // max turns it into 0 as a mere placeholder. Otherwise a missing token stops the load. If the
    // config leaves the start token open, bosToken stands in for it.
    startId_ = network_->startsFromZeroEmbedding() ? std::max(target_->find(start), 0)
                                                   : require(*target_, start, "target");
}

PackModel::~PackModel() = default;

std::vector<int> PackModel::sourceIds(const std::string& sentence) const {
    return idsOf(tokenizer_->encode(sentence));
}

// Turns pieces into source ids, adding bos and eos as configured and cutting the sequence to the
// network's maximum length.
std::vector<int> PackModel::idsOf(const std::vector<std::string>& pieces) const {
    std::vector<int> ids;
    if (config_.addSourceBos) ids.push_back(source_->id(config_.bosToken));
    for (const std::string& piece : pieces) ids.push_back(source_->id(piece));
    // Room for eos is reserved before cutting, so a long sentence loses trailing pieces but keeps
    // its end token. With a maximum of 512 and addSourceEos, bos and pieces together keep at most
    // 511 ids, and eos makes 512.
    const std::size_t limit = network_->maxSourceLength() - (config_.addSourceEos ? 1 : 0);
    if (ids.size() > limit) ids.resize(limit);
    if (config_.addSourceEos) ids.push_back(source_->id(config_.eosToken));
    return ids;
}

std::vector<float> PackModel::encode(const std::vector<int>& ids) const {
    const nn::ComputePool::Seat seat(*pool_);  // this thread computes: one core of the budget
    Workspace ws;
    std::vector<float> out;
    network_->encode(ids, out, ws);
    return out;
}

// Runs the decoder along a given target instead of its own choices, returning the output of each
// step over the whole target vocabulary. Row t is what the network gives after the start token and
// the first t target tokens.
std::vector<float> PackModel::teacherForced(const std::vector<int>& ids,
                                            const std::vector<int>& target) const {
    const nn::ComputePool::Seat seat(*pool_);
    Workspace ws;
    DecoderState state;
    std::vector<std::vector<float>> encoded(1);
    network_->encode(ids, encoded[0], ws);
    network_->startDecoding(encoded, state, ws);
    const std::size_t vocab = network_->targetVocab();
    // There is one row more than there are target tokens, as the last one is the prediction after
    // the complete target. Three tokens and a vocabulary of 32000 give 4 * 32000 floats.
    std::vector<float> out((target.size() + 1) * vocab);
    int token = startId_;
    for (std::size_t t = 0; t <= target.size(); ++t) {
        network_->step(state, &token, out.data() + t * vocab, nullptr, ws);
        // The token is replaced after the step, so each step sees the preceding target token; the
        // bound matters because the final round has no target[t] to read.
        if (t < target.size()) token = target[t];
    }
    return out;
}

Hypothesis PackModel::search(const std::vector<int>& ids, const TranslateOptions& options) const {
    return searchBatch({ids}, options).at(0);
}

// Encodes the sentences one after another, then decodes them together in a single beam search.
// `translate` relies on getting one hypothesis per input, in input order.
std::vector<Hypothesis> PackModel::searchBatch(const std::vector<std::vector<int>>& ids,
                                               const TranslateOptions& options) const {
    const nn::ComputePool::Seat seat(*pool_);
    Workspace ws;
    DecoderState state;
    std::vector<std::vector<float>> encoded(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) network_->encode(ids[i], encoded[i], ws);
    SearchOptions search;
    // Clamping to 1 must happen before the cast: an option of -1 would otherwise become an
    // enormous size_t. The maximum length is treated the same way.
    search.beamSize = static_cast<std::size_t>(std::max(options.beamSize, 1));
    search.lengthPenalty = options.lengthPenalty;
    search.maxLength = static_cast<std::size_t>(std::max(options.maxDecodingLength, 1));
    search.startToken = startId_;
    search.eosToken = eosId_;
    // The map works on token strings, so the ids are turned back into text, including any bos or
    // eos that idsOf added. One candidate list serves the whole batch. The special tokens are
    // passed separately because no source word need suggest them, and bos is left out when the
    // target vocabulary has none.
    if (vocabularyMap_ && options.useVocabularyMap) {
        std::vector<std::vector<std::string>> sources(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (int id : ids[i]) sources[i].push_back(source_->token(std::size_t(id)));
        std::vector<int> special = {target_->unkId(), eosId_};
        if (int bos = target_->find(config_.bosToken); bos >= 0) special.push_back(bos);
        search.candidates = vocabularyMap_->candidates(sources, special);
    }
    return BeamSearch::run(*network_, encoded, search, state, ws);
}

// Turns a hypothesis into text, dropping bos and eos. An unknown token is replaced by the source
// piece it is aligned to when replaceUnknowns is set.
std::string PackModel::detokenize(const Hypothesis& best,
                                  const std::vector<std::string>& sourcePieces,
                                  const TranslateOptions& options) const {
    // Positions of the source ids map back to pieces once the optional bos is skipped.
    const std::size_t offset = config_.addSourceBos ? 1 : 0;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < best.tokens.size(); ++i) {
        int token = best.tokens[i];
        if (token == target_->unkId() && options.replaceUnknowns) {
            std::size_t pos = std::size_t(best.alignment[i]);
            // With a source bos, alignment 3 means sourcePieces[2]. Alignment to bos (position 0)
            // or to the eos after the last piece matches no piece, so the unknown token then
            // produces no text.
            if (pos >= offset && pos - offset < sourcePieces.size())
                pieces.push_back(sourcePieces[pos - offset]);
            continue;
        }
        const std::string& piece = target_->token(std::size_t(token));
        if (piece == config_.bosToken || piece == config_.eosToken) continue;
        pieces.push_back(piece);
    }
    return targetTokenizer_ ? targetTokenizer_->decode(pieces)
                            : SentencePieceTokenizer::detokenize(pieces);
}

std::string PackModel::translate(const std::string& text, const TranslateOptions& options) const {
    const nn::ComputePool::Seat seat(*pool_);
    // The sentences of all lines are decoded together.
    const auto lines = SentenceSplitter::split(text);
    // These three lists run in parallel: entry i of each belongs to the same sentence, and lineOf
    // remembers its line. Sentences that yield no pieces are left out of all three, which keeps
    // the indices in step.
    std::vector<std::vector<std::string>> pieces;
    std::vector<std::vector<int>> ids;
    std::vector<std::size_t> lineOf;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (const std::string& sentence : lines[l]) {
            std::vector<std::string> p = tokenizer_->encode(sentence);
            if (p.empty()) continue;
            ids.push_back(idsOf(p));
            pieces.push_back(std::move(p));
            lineOf.push_back(l);
        }
    }
    // Batches of bounded size keep the caches of a very long text within reason.
    constexpr std::size_t kMaxBatch = 16;
    std::vector<Hypothesis> results;
    // With 35 sentences the batches hold 16, 16 and 3. Results are appended in order, so
    // results[i] still matches pieces[i] and lineOf[i] across batch borders.
    for (std::size_t first = 0; first < ids.size(); first += kMaxBatch) {
        std::vector<std::vector<int>> part(
            ids.begin() + std::ptrdiff_t(first),
            ids.begin() + std::ptrdiff_t(std::min(ids.size(), first + kMaxBatch)));
        for (Hypothesis& h : searchBatch(part, options)) results.push_back(std::move(h));
    }
    // There is one output slot per input line, filled or not, so blank lines survive as blank
    // lines and the line count is unchanged.
    std::vector<std::string> out(lines.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string translated = detokenize(results[i], pieces[i], options);
        // Skipping empty translations before the separator is added avoids stray spaces between
        // the sentences of a line.
        if (translated.empty()) continue;
        std::string& line = out[lineOf[i]];
        if (!line.empty()) line += ' ';
        line += translated;
    }
    std::string joined;
    // The newline goes in front of every line but the first, so no extra one is added at the end.
    for (std::size_t l = 0; l < out.size(); ++l) joined += (l ? "\n" : "") + out[l];
    return joined;
}

}  // namespace quorvane::mt
