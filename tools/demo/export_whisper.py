#!/usr/bin/python3
"""Writes a trained demo checkpoint as standard ggml Whisper files (F16 and Q8_0).

    /usr/bin/python3 tools/demo/export_whisper.py --ckpt /work/demo-train/whisper/ckpt.pt \\
        --bpe /work/demo-train/whisper/bpe.json --out /tmp/ggml-demo --types f16 q8_0

gives /tmp/ggml-demo-f16.bin and /tmp/ggml-demo-q8_0.bin: the multilingual layout (n_vocab
51865, 80 mels, 1500 audio and 448 text positions), the mel filters, 50,257 vocabulary
entries (our byte-level BPE tokens first, then empty placeholders; entry 50256 is empty as in
every multilingual file) and every tensor with the type a converted checkpoint has. The rows
of the token embedding that the model does not use are zero.
"""

import argparse
import os
import struct
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "whisper"))
import make_model  # noqa: E402
import whisper_torch as W  # noqa: E402
from bpe import Bpe  # noqa: E402

VOCAB_ENTRIES = 50257


def tensors(state, dims):
    """(name, array in PyTorch shape, kind) in the converter's order."""
    sd = {k: v.detach().float().numpy() for k, v in state.items()}
    S = dims["d"]
    out = [("encoder.positional_embedding", sd["encoder.positional_embedding"], "small"),
           ("encoder.conv1.weight", sd["encoder.conv1.weight"], "conv"),
           ("encoder.conv1.bias", sd["encoder.conv1.bias"].reshape(S, 1), "small"),
           ("encoder.conv2.weight", sd["encoder.conv2.weight"], "conv"),
           ("encoder.conv2.bias", sd["encoder.conv2.bias"].reshape(S, 1), "small")]

    def block(prefix, cross):
        items = []
        for sub in ["attn"] + (["cross_attn"] if cross else []):
            items += [(f"{prefix}.{sub}_ln.weight", "small"), (f"{prefix}.{sub}_ln.bias", "small")]
            for proj in ("query", "key", "value", "out"):
                items.append((f"{prefix}.{sub}.{proj}.weight", "big"))
                if proj != "key":
                    items.append((f"{prefix}.{sub}.{proj}.bias", "small"))
        items += [(f"{prefix}.mlp_ln.weight", "small"), (f"{prefix}.mlp_ln.bias", "small"),
                  (f"{prefix}.mlp.0.weight", "big"), (f"{prefix}.mlp.0.bias", "small"),
                  (f"{prefix}.mlp.2.weight", "big"), (f"{prefix}.mlp.2.bias", "small")]
        return [(name, sd[name], kind) for name, kind in items]

    for i in range(dims["enc_layers"]):
        out += block(f"encoder.blocks.{i}", False)
    out += [("encoder.ln_post.weight", sd["encoder.ln_post.weight"], "small"),
            ("encoder.ln_post.bias", sd["encoder.ln_post.bias"], "small")]
    emb = np.zeros((W.N_VOCAB, S), np.float32)
    emb[sd["decoder.used_ids"].astype(np.int64)] = sd["decoder.token_embedding"]
    out += [("decoder.positional_embedding", sd["decoder.positional_embedding"], "small"),
            ("decoder.token_embedding.weight", emb, "big")]
    for j in range(dims["dec_layers"]):
        out += block(f"decoder.blocks.{j}", True)
    out += [("decoder.ln.weight", sd["decoder.ln.weight"], "small"),
            ("decoder.ln.bias", sd["decoder.ln.bias"], "small")]
    return out


def vocabulary(bpe):
    if len(bpe) >= VOCAB_ENTRIES:
        raise ValueError("the BPE vocabulary must stay below the end-of-text id")
    return list(bpe.tokens) + [b""] * (VOCAB_ENTRIES - len(bpe))


def write(path, kind, state, dims, bpe):
    S = dims["d"]
    with open(path, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", W.N_VOCAB, 1500, S, dims["heads"], dims["enc_layers"], 448, S,
                            dims["heads"], dims["dec_layers"], 80, make_model.FTYPE_CODES[kind]))
        filters = make_model.mel_filters(80)
        f.write(struct.pack("<ii", 80, filters.shape[1]))
        f.write(filters.astype("<f4").tobytes())
        vocab = vocabulary(bpe)
        f.write(struct.pack("<i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("<I", len(tok)))
            f.write(tok)
        w = make_model.Writer(f, kind)
        for name, array, k in tensors(state, dims):
            w.tensor(name, array, k)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--bpe", required=True)
    ap.add_argument("--out", required=True, help="path prefix; -<type>.bin is appended")
    ap.add_argument("--types", nargs="+", default=["f16", "q8_0"])
    args = ap.parse_args()
    ckpt = torch.load(args.ckpt, map_location="cpu")
    bpe = Bpe.load(args.bpe)
    for kind in args.types:
        path = "%s-%s.bin" % (args.out, kind)
        write(path, kind, ckpt["model"], ckpt["dims"], bpe)
        print("%s: %.1f MB" % (path, os.path.getsize(path) / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
