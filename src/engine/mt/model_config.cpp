/*
 * Settles which special tokens and options a model runs with, taking them from one of two sources.
 * If config.json exists, it alone decides: absent keys get fixed defaults, and values stored in
 * model.bin are not consulted. Without it, models below binary version 6 fall back to the settings
 * inside model.bin, and newer ones are rejected. The helpers turn malformed values into Error with
 * the path in the message.
 */
#include "engine/mt/model_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/formats/json_value.h"
#include "engine/mt/model_file.h"
#include "engine/mt/translator_model.h"

namespace quorvane::mt {

using formats::JsonValue;

namespace {

// Rethrows the JSON parser's own exception type as this namespace's Error, so callers of `load`
// have one type to catch for a malformed file.
JsonValue parseJson(const std::string& text, const std::string& path) {
    try {
        return JsonValue::parse(text, path);
    } catch (const formats::Error& e) {
        throw Error(e.what());
    }
}

// An absent key and an explicit null both give the fallback. Any other non-boolean, such as 1 or
// "true", is an error rather than being converted.
bool readBool(const JsonValue& doc, const char* key, bool fallback, const std::string& path) {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) return fallback;
    if (!v->isBool()) throw Error(path + ": " + key + " is not true or false");
    return v->boolean();
}

std::string readToken(const JsonValue& doc, const char* key, const std::string& fallback,
                      const std::string& path) {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) return fallback;
    if (!v->isString() || v->string().empty()) throw Error(path + ": " + key + " is not a token");
    return v->string();
}

}  // namespace

ModelConfig ModelConfig::load(const std::string& modelDir, const ModelFile& file) {
    namespace fs = std::filesystem;
    ModelConfig c;
    fs::path path = fs::path(modelDir) / "config.json";
    if (fs::is_regular_file(path)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        JsonValue doc = parseJson(s.str(), path.string());
        if (!doc.isObject()) throw Error(path.string() + ": not a JSON object");
        c.addSourceBos = readBool(doc, "add_source_bos", false, path);
        c.addSourceEos = readBool(doc, "add_source_eos", false, path);
        c.bosToken = readToken(doc, "bos_token", "<s>", path);
        c.eosToken = readToken(doc, "eos_token", "</s>", path);
        c.unkToken = readToken(doc, "unk_token", "<unk>", path);
        // Null and absent differ for this key: null clears the token, leaving the start to the
        // caller, while an absent key means "<s>". That is why null is tested before readToken,
        // which would treat both alike.
        if (const JsonValue* v = doc.member("decoder_start_token"); v && v->isNull())
            c.decoderStartToken.reset();
        else
            c.decoderStartToken = readToken(doc, "decoder_start_token", "<s>", path);
        if (const JsonValue* v = doc.member("layer_norm_epsilon"); v && !v->isNull()) {
            // Accepts values above 0 and up to 1 inclusive. Writing the test as !(x > 0) also
            // rejects NaN, which a plain x <= 0 would let through.
            if (v->kind() != JsonValue::Kind::number || !(v->number() > 0) || v->number() > 1)
                throw Error(path.string() + ": layer_norm_epsilon is not a small number");
            c.layerNormEpsilon = v->number();
        }
        if (readBool(doc, "multi_query_attention", false, path))
            throw Error(path.string() + ": multi-query attention is not supported");
        return c;
    }
    if (file.binaryVersion() >= 6) throw Error(modelDir + ": config.json is missing");
    c.unkToken = file.byteString("unk_token").value_or("<unk>");
    c.bosToken = file.byteString("bos_token").value_or("<s>");
    c.eosToken = file.byteString("eos_token").value_or("</s>");
    c.addSourceBos = file.scalar("with_source_bos").value_or(0) != 0;
    c.addSourceEos = file.scalar("with_source_eos").value_or(0) != 0;
    // Order matters: the flag for caller-supplied start tokens wins over with_target_bos. With
    // neither stored, with_target_bos counts as 1 and decoding starts from bosToken; a stored 0
    // selects eosToken.
    if (file.scalar("user_decoder_start_tokens").value_or(0) != 0)
        c.decoderStartToken.reset();
    else if (file.scalar("with_target_bos").value_or(1) != 0)
        c.decoderStartToken = c.bosToken;
    else
        c.decoderStartToken = c.eosToken;
    // These strings come from raw byte arrays, so they may be empty or contain NUL bytes.
    // decoderStartToken needs no check of its own, being either unset or a copy of one of the
    // tokens tested here.
    for (const std::string* t : {&c.unkToken, &c.bosToken, &c.eosToken})
        if (t->empty() || t->find('\0') != std::string::npos)
            throw Error(modelDir + ": a special token stored in model.bin is empty or broken");
    return c;
}

}  // namespace quorvane::mt
