#!/usr/bin/env python3
"""A tiny random-weight Marian checkpoint in the Hugging Face layout, and CTranslate2's tokens.

Writes into --out:
  config.json, model.safetensors, pytorch_model.bin, source.spm, target.spm, vocab.json,
  tokenizer_config.json        the checkpoint, as save_pretrained writes an opus-mt repository
  pytorch_model_legacy.bin     the weights in torch.save's format from before PyTorch 1.6
  expectations.json            for each test sentence: the source pieces, and the greedy tokens
                               of CTranslate2's own conversion in float32 and in int8
It needs torch, transformers, sentencepiece, safetensors and ctranslate2, so it runs in a tool
virtual environment (see tools/mt/README.md), never in the tests: the tests read what it wrote.

The weights are drawn so that a greedy search has clear winners (embeddings and layers of unit
scale, a final logits bias that favours a few tokens and the end of the sentence): the model
means nothing, but its output depends on every part of the network.
"""

import argparse
import json
import os
import random
import re
import shutil
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "corpus"))

import vhf_traffic  # noqa: E402


def cpp_strings(path):
    text = open(path, encoding="utf-8").read()
    return re.findall(r'QStringLiteral\("((?:[^"\\]|\\.)*)"\)', text)


def request_texts():
    """Every language's marina requests as the reply box composes them, and the Mayday call."""
    strings = cpp_strings(os.path.join(ROOT, "src", "language", "request_templates.cpp"))
    codes = ["ru", "en", "es", "it", "fr", "de", "pt", "el", "hr", "tr", "nl", "pl", "uk"]
    out = []
    for code in codes:
        i = strings.index(code)
        intro, callsign, enter, leave = strings[i + 1:i + 5]
        vessel = "%s Aurora, Aurora, Aurora, %s 9A4512." % (intro, callsign)
        out.append("Marina Kremik, Marina Kremik, Marina Kremik. %s %s" % (vessel, enter))
        out.append("%s %s" % (vessel, leave))
    out.append("MAYDAY, MAYDAY, MAYDAY. This is yacht Aurora, Aurora, Aurora, callsign 9A4512. "
               "MAYDAY, Aurora. My position is 43 degrees 12 minutes North. "
               "We are taking on water. 4 persons on board. Over.")
    return out


def quick_phrases():
    strings = cpp_strings(os.path.join(ROOT, "src", "language", "request_templates.cpp"))
    start = strings.index("Не понял, прошу повторить.")
    return strings[start:start + 8]


ALERT_SENTENCES = [
    "Mayday relay, mayday relay, the fishing vessel is sinking.",
    "Pan pan, pan pan, we have a medical emergency on board.",
    "Man overboard, all vessels keep a sharp lookout.",
    "Fire on board, we need assistance.",
    "Gale warning for the northern Adriatic.",
    "We have run aground and are taking water.",
    "Человек за бортом!",
    "У нас пожар на борту, нужна помощь.",
    "Штормовое предупреждение для всех судов.",
    "Socorro, hombre al agua.",
    "Aiuto, uomo in mare.",
    "Au secours, homme à la mer.",
    "Hilfe, Mann über Bord.",
    "Βοήθεια, άνθρωπος στη θάλασσα.",
    "Yangın var, yardım edin.",
]


def held_out_calls(count_en, count_ru):
    rows = []
    with open(os.path.join(ROOT, "data", "demo", "mt-heldout.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or "\t" not in line:
                continue
            rows.append(line.rstrip("\n").split("\t"))
    step = max(1, len(rows) // count_en)
    english = [r[0] for r in rows[::step]][:count_en]
    russian = [r[1] for r in rows[step // 2::step]][:count_ru]
    return english + russian


def test_sentences():
    return request_texts() + quick_phrases() + ALERT_SENTENCES + held_out_calls(12, 8)


def training_text(lang_side):
    """Sentences for the SentencePiece models: generated traffic (never the held-out set) and
    the fixed phrases; the source side also sees the other languages' templates."""
    rng = random.Random(11)
    traffic = vhf_traffic.Traffic(rng)
    lines = []
    while len(lines) < 3000:
        msg = traffic.message()
        if msg.held_out():
            continue
        # The source side reads both languages, as the test sentences come in both.
        lines.append(msg.text("en" if lang_side == "source" and len(lines) % 3 else "ru"))
    strings = cpp_strings(os.path.join(ROOT, "src", "language", "request_templates.cpp"))
    lines += [s for s in strings if " " in s]
    lines += ALERT_SENTENCES
    with open(os.path.join(ROOT, "data", "demo", "mt-fixed.tsv"), encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#") and "\t" in line:
                lines.append(line.rstrip("\n").split("\t")[0 if lang_side == "source" else 1])
    return lines


def train_spm(path, lines, pieces):
    import sentencepiece as spm
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
        corpus = f.name
    try:
        prefix = path[:-len(".spm")]
        spm.SentencePieceTrainer.train(
            input=corpus, model_prefix=prefix, vocab_size=pieces, model_type="unigram",
            character_coverage=1.0, normalization_rule_name="nmt_nfkc",
            unk_id=1, bos_id=-1, eos_id=0, pad_id=-1, unk_piece="<unk>", eos_piece="</s>",
            hard_vocab_limit=False, minloglevel=2, num_threads=1)
        os.replace(prefix + ".model", path)
        os.remove(prefix + ".vocab")
    finally:
        os.remove(corpus)


def spm_pieces(path):
    import sentencepiece as spm
    sp = spm.SentencePieceProcessor(model_file=path)
    return [sp.id_to_piece(i) for i in range(sp.get_piece_size())]


def build_vocab(out, size=0):
    """One vocabulary over both sides, ordered as Marian's joint vocabularies are: </s>, <unk>,
    the pieces, and <pad> last (Transformers adds it to start the decoder). A size above the
    pieces' count adds pieces no tokenizer makes, for a real model's output width."""
    vocab = ["</s>", "<unk>"]
    seen = set(vocab)
    for side in ("source", "target"):
        for piece in spm_pieces(os.path.join(out, side + ".spm")):
            if piece not in seen:
                seen.add(piece)
                vocab.append(piece)
    while len(vocab) < size - 1:
        vocab.append("\u2581filler%06d" % len(vocab))
    vocab.append("<pad>")
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({p: i for i, p in enumerate(vocab)}, f, ensure_ascii=False, indent=1)
    return vocab


def build_model(args, vocab):
    import torch
    from transformers import MarianConfig, MarianMTModel

    pad = len(vocab) - 1
    config = MarianConfig(
        vocab_size=len(vocab), decoder_vocab_size=len(vocab), d_model=args.d_model,
        encoder_layers=args.layers, decoder_layers=args.layers,
        encoder_attention_heads=args.heads, decoder_attention_heads=args.heads,
        encoder_ffn_dim=args.ffn, decoder_ffn_dim=args.ffn, activation_function="swish",
        max_position_embeddings=args.positions, scale_embedding=True, normalize_before=False,
        static_position_embeddings=True, share_encoder_decoder_embeddings=True,
        pad_token_id=pad, decoder_start_token_id=pad, eos_token_id=0, forced_eos_token_id=0,
        bad_words_ids=[[pad]], num_beams=4, max_length=64, dropout=0.0,
        attention_dropout=0.0, activation_dropout=0.0, architectures=["MarianMTModel"])
    torch.manual_seed(args.seed)
    model = MarianMTModel(config).eval()
    gen = torch.Generator().manual_seed(args.seed)
    # The norm that closes the decoder (post-norm: the last layer's) sets the logits' spread.
    last_norm = "model.decoder.layers.%d.final_layer_norm" % (args.layers - 1)
    with torch.no_grad():
        for name, p in model.named_parameters():
            if "embed_positions" in name:
                continue
            if name.endswith("shared.weight"):
                p.copy_(torch.randn(p.shape, generator=gen) * args.embedding_std)
                p[pad].zero_()  # the pad row is zero in every Marian port
            elif p.dim() == 2:
                # Sharp attention makes each step look at other source tokens.
                gain = args.attention_gain if re.search(r"\.(q|k)_proj\.", name) else args.layer_gain
                p.copy_(torch.randn(p.shape, generator=gen) * gain / np.sqrt(p.shape[1]))
            elif "layer_norm" in name and name.endswith("weight"):
                gain = args.output_gain if name.startswith(last_norm) else 1.0
                p.copy_(gain * (1 + 0.2 * torch.randn(p.shape, generator=gen)))
            else:
                p.copy_(0.1 * torch.randn(p.shape, generator=gen))
        bias = torch.randn(len(vocab), generator=gen) * 1.0
        bias[0] += args.eos_bias
        model.final_logits_bias.copy_(bias[None, :])
    return model


def save_checkpoint(model, out):
    import torch
    model.save_pretrained(out, safe_serialization=True)
    # The older repositories' layout: the same state dict as a pickle, as torch.save writes it.
    # The state dict itself (an OrderedDict with its _metadata), without the tied copies and
    # the position tables, as save_pretrained leaves them out.
    state = model.state_dict()
    for k in list(state):
        if "embed_positions" in k or k in ("model.encoder.embed_tokens.weight",
                                           "model.decoder.embed_tokens.weight", "lm_head.weight"):
            del state[k]
    torch.save(state, os.path.join(out, "pytorch_model.bin"))
    # Repositories from before PyTorch 1.6 hold the older, non-ZIP format.
    torch.save(state, os.path.join(out, "pytorch_model_legacy.bin"),
               _use_new_zipfile_serialization=False)
    with open(os.path.join(out, "tokenizer_config.json"), "w") as f:
        json.dump({"source_lang": "en", "target_lang": "ru", "model_max_length": 512,
                   "separate_vocabs": False}, f, indent=1)
    gen_config = os.path.join(out, "generation_config.json")
    if os.path.exists(gen_config):
        os.remove(gen_config)


def ct2_tokens(out, sentences, tokenizer, max_length):
    import ctranslate2
    import ctranslate2.converters
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for quantization in ("float32", "int8"):
            target = os.path.join(tmp, quantization)
            ctranslate2.converters.TransformersConverter(out).convert(
                target, quantization=quantization)
            translator = ctranslate2.Translator(target, device="cpu", compute_type=quantization,
                                                inter_threads=1, intra_threads=1)
            sources = [tokenizer.convert_ids_to_tokens(tokenizer(s).input_ids)
                       for s in sentences]
            found = translator.translate_batch(sources, beam_size=1,
                                               max_decoding_length=max_length)
            results[quantization] = [r.hypotheses[0] for r in found]
            results["sources"] = sources
    return results


def hf_greedy(model, tokenizer, sentences, max_length):
    """Transformers' own greedy output, with the smallest gap between the best and the second
    token seen along the way (a gap near zero would make float32 agreement a matter of luck)."""
    import torch
    tokens, gaps = [], []
    with torch.no_grad():
        for s in sentences:
            enc = tokenizer(s, return_tensors="pt")
            out = model.generate(**enc, num_beams=1, do_sample=False, max_new_tokens=max_length,
                                 forced_eos_token_id=None,
                                 output_scores=True, return_dict_in_generate=True)
            ids = out.sequences[0].tolist()[1:]
            if ids and ids[-1] == 0:
                ids = ids[:-1]
            tokens.append(tokenizer.convert_ids_to_tokens(ids))
            smallest = min(float(torch.topk(sc[0], 2).values[0] - torch.topk(sc[0], 2).values[1])
                           for sc in out.scores)
            gaps.append(smallest)
    return tokens, gaps


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--d-model", type=int, default=32)
    ap.add_argument("--ffn", type=int, default=64)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--positions", type=int, default=256)
    ap.add_argument("--pieces", type=int, default=240, help="pieces of each SentencePiece model")
    ap.add_argument("--embedding-std", type=float, default=0.2)
    ap.add_argument("--layer-gain", type=float, default=1.5)
    ap.add_argument("--attention-gain", type=float, default=2.5)
    ap.add_argument("--output-gain", type=float, default=3.0)
    ap.add_argument("--eos-bias", type=float, default=6.5)
    ap.add_argument("--max-length", type=int, default=24, help="greedy decoding limit")
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--vocab-size", type=int, default=0,
                    help="pad the vocabulary to this size (opus-mt-en-ru: 62518)")
    ap.add_argument("--no-expectations", action="store_true",
                    help="only the checkpoint (for benchmarks)")
    args = ap.parse_args()

    import torch
    from transformers import MarianTokenizer
    torch.set_num_threads(1)

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    train_spm(os.path.join(args.out, "source.spm"), training_text("source"), args.pieces)
    train_spm(os.path.join(args.out, "target.spm"), training_text("target"), args.pieces)
    vocab = build_vocab(args.out, args.vocab_size)
    model = build_model(args, vocab)
    save_checkpoint(model, args.out)
    tokenizer = MarianTokenizer.from_pretrained(args.out)
    if args.no_expectations:
        return

    sentences = test_sentences()
    ct2 = ct2_tokens(args.out, sentences, tokenizer, args.max_length)
    hf_tokens, gaps = hf_greedy(model, tokenizer, sentences, args.max_length)

    cases = []
    for i, s in enumerate(sentences):
        cases.append({"text": s, "source": ct2["sources"][i], "float32": ct2["float32"][i],
                      "int8": ct2["int8"][i],
                      "target_text": tokenizer.decode(
                          tokenizer.convert_tokens_to_ids(ct2["float32"][i]),
                          skip_special_tokens=True)})
    same_hf = sum(a == b for a, b in zip(hf_tokens, ct2["float32"]))
    same_int8 = sum(a == b for a, b in zip(ct2["int8"], ct2["float32"]))
    summary = {"sentences": len(sentences), "max_decoding_length": args.max_length,
               "ct2_float32_equals_transformers": same_hf,
               "ct2_int8_equals_ct2_float32": same_int8,
               "smallest_greedy_gap": min(gaps),
                      "mean_output_tokens": float(np.mean([len(c["float32"]) for c in cases])),
               "mean_distinct_tokens": float(np.mean([len(set(c["float32"])) for c in cases]))}
    with open(os.path.join(args.out, "expectations.json"), "w", encoding="utf-8") as f:
        json.dump({"summary": summary, "cases": cases}, f, ensure_ascii=False, indent=1)
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
