#!/usr/bin/python3
"""Writes a Whisper model with random weights in the transformers folder layout, and the same
weights as a ggml file, for testing the importer.

The folder holds config.json, model.safetensors (--dtype f32, f16 or bf16), the tokenizer
(--tokenizer vocab: vocab.json + merges.txt + added_tokens.json; json: tokenizer.json; both),
generation_config.json and preprocessor_config.json. The weights are make_model.py's (same
arguments, same seed), rounded to --dtype first, so importing the folder with --type T must
give the tensors of the ggml file that make_model.py writes for --type T (--out).

    /usr/bin/python3 tools/whisper/make_hf_model.py --folder /tmp/hf-tiny --dtype bf16 \\
        --out /tmp/ggml-tiny-f16.bin --type f16 --state 64 --heads 2 --vocab-count 300
"""

import json
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_model  # noqa: E402


def byte_to_unicode():
    """GPT-2's table: printable bytes stand for themselves, the others for 256 + n in order."""
    direct = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table = {b: chr(b) for b in direct}
    n = 0
    for b in range(256):
        if b not in table:
            table[b] = chr(256 + n)
            n += 1
    return table


def hf_name(ggml):
    """The transformers name of a ggml tensor name."""
    fixed = {
        "encoder.positional_embedding": "model.encoder.embed_positions.weight",
        "decoder.positional_embedding": "model.decoder.embed_positions.weight",
        "decoder.token_embedding.weight": "model.decoder.embed_tokens.weight",
    }
    if ggml in fixed:
        return fixed[ggml]
    parts = ggml.split(".")
    side = parts[0]
    if parts[1] in ("conv1", "conv2"):
        return "model." + ggml
    if parts[1] in ("ln_post", "ln"):
        return f"model.{side}.layer_norm.{parts[2]}"
    assert parts[1] == "blocks"
    layer, sub, rest = parts[2], parts[3], parts[4:]
    prefix = f"model.{side}.layers.{layer}."
    norms = {"attn_ln": "self_attn_layer_norm", "cross_attn_ln": "encoder_attn_layer_norm",
             "mlp_ln": "final_layer_norm"}
    if sub in norms:
        return prefix + norms[sub] + "." + rest[0]
    if sub == "mlp":
        return prefix + {"0": "fc1", "2": "fc2"}[rest[0]] + "." + rest[1]
    proj = {"query": "q_proj", "key": "k_proj", "value": "v_proj", "out": "out_proj"}[rest[0]]
    return prefix + {"attn": "self_attn", "cross_attn": "encoder_attn"}[sub] + "." + proj + \
        "." + rest[1]


def round_to(array, dtype):
    a = np.asarray(array, dtype=np.float32)
    if dtype == "f16":
        return a.astype(np.float16).astype(np.float32)
    if dtype == "bf16":
        bits = a.view(np.uint32).astype(np.uint64)
        bits = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16) << 16
        return bits.astype(np.uint32).view(np.float32)
    return a


def safetensors_bytes(array, dtype):
    if dtype == "f32":
        return "F32", array.astype("<f4").tobytes()
    if dtype == "f16":
        return "F16", array.astype("<f2").tobytes()
    return "BF16", (array.view(np.uint32) >> 16).astype("<u2").tobytes()


def write_safetensors(path, tensors, dtype):
    header, chunks, offset = {}, [], 0
    for name, array in tensors:
        kind, data = safetensors_bytes(array, dtype)
        header[name] = {"dtype": kind, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        chunks.append(data)
        offset += len(data)
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text)
        for c in chunks:
            f.write(c)


def special_tokens(n_vocab):
    """[(id, text)] of the special tokens after the ordinary ones, as the hub's tokenizers
    number them."""
    multilingual = n_vocab >= 51865
    eot = 50257 if multilingual else 50256
    languages = n_vocab - 51765 - 1 if multilingual else 99
    codes = ["en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",
             "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu",
             "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa",
             "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn",
             "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc",
             "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn",
             "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw",
             "su", "yue"]
    names = ["<|endoftext|>", "<|startoftranscript|>"]
    names += [f"<|{c}|>" for c in codes[:languages]]
    names += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
              "<|nocaptions|>", "<|notimestamps|>"]
    names += ["<|%.2f|>" % (i * 0.02) for i in range(1501)]
    return [(eot + i, n) for i, n in enumerate(names) if eot + i < n_vocab]


def write_folder(folder, args, vocab, tensors, dtype, tokenizer):
    os.makedirs(folder, exist_ok=True)
    S, V = args.state, args.vocab
    config = {
        "architectures": ["WhisperForConditionalGeneration"], "model_type": "whisper",
        "activation_function": "gelu", "d_model": S, "encoder_attention_heads": args.heads,
        "decoder_attention_heads": args.heads, "encoder_layers": args.enc_layers,
        "decoder_layers": args.dec_layers, "encoder_ffn_dim": 4 * S, "decoder_ffn_dim": 4 * S,
        "max_source_positions": args.audio_ctx, "max_target_positions": args.text_ctx,
        "num_mel_bins": args.mels, "vocab_size": V, "scale_embedding": False,
        "torch_dtype": {"f32": "float32", "f16": "float16", "bf16": "bfloat16"}[dtype],
        "bos_token_id": 50257, "eos_token_id": 50257, "pad_token_id": 50257,
        "decoder_start_token_id": 50258 if V >= 51865 else 50257,
    }
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=2)

    hf = []
    for name, array, kind in tensors:
        a = array.reshape(-1) if name.endswith("conv1.bias") or name.endswith("conv2.bias") \
            else array
        hf.append((hf_name(name), a))
    write_safetensors(os.path.join(folder, "model.safetensors"), hf, dtype)

    table = byte_to_unicode()
    ordinary = {"".join(table[b] for b in tok): i for i, tok in enumerate(vocab)}
    specials = special_tokens(V)
    # vocab.json holds the ordinary tokens and end-of-text (in English-only models the last
    # ordinary token is end-of-text itself); added_tokens.json holds the other special tokens.
    vocab_json = dict(ordinary)
    vocab_json.setdefault(specials[0][1], specials[0][0])
    added = specials[1:]
    merges = []
    keys = [k for k in ordinary if len(k) >= 2][:50]
    for k in keys:
        merges.append(f"{k[0]} {k[1:]}")
    if tokenizer in ("vocab", "both"):
        with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
            json.dump(vocab_json, f, ensure_ascii=False)
        with open(os.path.join(folder, "added_tokens.json"), "w", encoding="utf-8") as f:
            json.dump({t: i for i, t in added}, f, indent=2)
        with open(os.path.join(folder, "merges.txt"), "w", encoding="utf-8") as f:
            f.write("#version: 0.2\n" + "\n".join(merges) + "\n")
    if tokenizer in ("json", "both"):
        doc = {
            "version": "1.0",
            "added_tokens": [{"id": i, "content": t, "special": "." not in t}
                             for i, t in specials],
            "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False},
            "decoder": {"type": "ByteLevel"},
            "model": {"type": "BPE", "vocab": vocab_json, "merges": merges},
        }
        with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)

    multilingual = V >= 51865
    by_text = {t: i for i, t in special_tokens(V)}
    generation = {
        "decoder_start_token_id": by_text["<|startoftranscript|>"],
        "eos_token_id": by_text["<|endoftext|>"], "pad_token_id": by_text["<|endoftext|>"],
        "no_timestamps_token_id": by_text["<|notimestamps|>"],
        "prev_sot_token_id": by_text["<|startofprev|>"],
        "begin_suppress_tokens": [220, by_text["<|endoftext|>"]],
        "suppress_tokens": [1, 2, 7, 8, 9, 10, 14, 25],
        "is_multilingual": multilingual, "max_length": args.text_ctx,
        "alignment_heads": [[args.dec_layers - 1, 0]],
    }
    if multilingual:
        generation["lang_to_id"] = {t: i for t, i in by_text.items()
                                    if len(t) <= 7 and t[2:-2].isalpha() and t[2:-2].islower()
                                    and t not in ("<|translate|>", "<|transcribe|>")}
        generation["task_to_id"] = {"translate": by_text["<|translate|>"],
                                    "transcribe": by_text["<|transcribe|>"]}
    with open(os.path.join(folder, "generation_config.json"), "w") as f:
        json.dump(generation, f, indent=2)
    with open(os.path.join(folder, "preprocessor_config.json"), "w") as f:
        json.dump({"feature_extractor_type": "WhisperFeatureExtractor",
                   "feature_size": args.mels, "sampling_rate": 16000, "n_fft": 400,
                   "hop_length": 160, "chunk_length": 30, "n_samples": 480000,
                   "nb_max_frames": 3000}, f, indent=2)


def main(argv=None):
    p = make_model.parser()
    p.description = __doc__
    p.add_argument("--folder", required=True, help="the transformers-layout folder to write")
    p.add_argument("--dtype", default="f32", choices=["f32", "f16", "bf16"])
    p.add_argument("--tokenizer", default="vocab", choices=["vocab", "json", "both"])
    args = p.parse_args(argv)
    if args.type not in ("f32", "f16") and args.state % 32:
        p.error("quantized types need --state to be a multiple of 32")
    rng = np.random.default_rng(args.seed)
    vocab, tensors = make_model.random_model(args, rng, p.error)
    tensors = [(n, round_to(a, args.dtype), k) for n, a, k in tensors]
    write_folder(args.folder, args, vocab, tensors, args.dtype, args.tokenizer)
    make_model.write_model(args.out, args, vocab, tensors)
    return 0


if __name__ == "__main__":
    sys.exit(main())
