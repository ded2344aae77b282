#!/usr/bin/python3
"""Writes a trained demo translation checkpoint as an Argos-layout pack folder (int8).

    /usr/bin/python3 tools/demo/export_mt.py --ckpt /work/demo-train/mt/en_ru.pt \\
        --sp /work/demo-train/mt/sp.model --out resources/packs/en_ru --from-code en --to-code ru

The folder gets metadata.json, sentencepiece.model and model/ (model.bin as a CTranslate2
TransformerSpec, config.json, shared_vocabulary.json), written with the CTranslate2 writer of
tools/mt/make_ct2_model.py: pre-norm, ReLU, shared embeddings scaled by sqrt(d), a stored
sinusoid table, the output projection tied to the embeddings, int8 weights with per-row scales.
"""

import argparse
import json
import os
import shutil
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "mt"))
import make_ct2_model  # noqa: E402

NAMES = {"en": "English", "ru": "Russian"}


def attention(w, prefix, sd, src, fused_kv):
    """Self-attention: linear_0 = Q;K;V, linear_1 = out. Cross: linear_0 = Q, linear_1 = K;V."""
    q, k, v, o = (sd[src + "." + n + ".weight"] for n in "qkvo")
    qb, kb, vb, ob = (sd[src + "." + n + ".bias"] for n in "qkvo")
    if fused_kv:
        w.matrix(prefix + "/linear_0/weight", q)
        w.floats(prefix + "/linear_0/bias", qb)
        w.matrix(prefix + "/linear_1/weight", np.concatenate([k, v]))
        w.floats(prefix + "/linear_1/bias", np.concatenate([kb, vb]))
        w.matrix(prefix + "/linear_2/weight", o)
        w.floats(prefix + "/linear_2/bias", ob)
    else:
        w.matrix(prefix + "/linear_0/weight", np.concatenate([q, k, v]))
        w.floats(prefix + "/linear_0/bias", np.concatenate([qb, kb, vb]))
        w.matrix(prefix + "/linear_1/weight", o)
        w.floats(prefix + "/linear_1/bias", ob)


def layer_norm(w, prefix, sd, src):
    w.floats(prefix + "/gamma", sd[src + ".weight"])
    w.floats(prefix + "/beta", sd[src + ".bias"])


def build(sd, dims, dtype):
    w = make_ct2_model.Writer(dtype, np.random.default_rng(0))
    w.matrix("decoder/embeddings/weight", sd["embeddings"])
    w.aliases["encoder/embeddings_0/weight"] = "decoder/embeddings/weight"
    w.aliases["decoder/projection/weight"] = "decoder/embeddings/weight"
    w.floats("decoder/projection/bias", sd["projection_bias"])
    w.floats("decoder/position_encodings/encodings", sd["positions"])
    w.aliases["encoder/position_encodings/encodings"] = "decoder/position_encodings/encodings"
    for side, layers in (("encoder", dims["enc_layers"]), ("decoder", dims["dec_layers"])):
        w.flag(side + "/num_heads", dims["heads"], "int16")
        w.flag(side + "/pre_norm", 1)
        w.flag(side + "/activation", 0)
        w.flag(side + "/scale_embeddings", 1)
        w.flag(side + "/multi_query_attention", 0)
        for i in range(layers):
            p, s = "%s/layer_%d/" % (side, i), "%s.%d." % (side, i)
            layer_norm(w, p + "self_attention/layer_norm", sd, s + "self_ln")
            attention(w, p + "self_attention", sd, s + "self_attn", False)
            if side == "decoder":
                layer_norm(w, p + "attention/layer_norm", sd, s + "cross_ln")
                attention(w, p + "attention", sd, s + "cross_attn", True)
            layer_norm(w, p + "ffn/layer_norm", sd, s + "ffn_ln")
            w.matrix(p + "ffn/linear_0/weight", sd[s + "ffn1.weight"])
            w.floats(p + "ffn/linear_0/bias", sd[s + "ffn1.bias"])
            w.matrix(p + "ffn/linear_1/weight", sd[s + "ffn2.weight"])
            w.floats(p + "ffn/linear_1/bias", sd[s + "ffn2.bias"])
        layer_norm(w, side + "/layer_norm", sd, side + "_ln")
    w.flag("encoder/embeddings_merge", 0)
    w.flag("decoder/alignment_layer", -1, "int16")
    w.flag("decoder/alignment_heads", 1, "int16")
    w.flag("decoder/start_from_zero_embedding", 0)
    w.flag("decoder/alibi", 0)
    w.flag("decoder/alibi_use_positive_positions", 0)
    w.flag("decoder/scale_alibi", 0)
    return w


def export(ckpt_path, sp_model, out, from_code, to_code, dtype="int8"):
    ckpt = torch.load(ckpt_path, map_location="cpu")
    sd = {k: v.detach().float().numpy().astype(np.float64) for k, v in ckpt["model"].items()}
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(os.path.join(out, "model"))
    build(sd, ckpt["dims"], dtype).write(os.path.join(out, "model", "model.bin"))
    config = {"add_source_bos": False, "add_source_eos": False, "bos_token": "<s>",
              "decoder_start_token": "<s>", "eos_token": "</s>", "layer_norm_epsilon": 1e-5,
              "multi_query_attention": False, "unk_token": "<unk>"}
    with open(os.path.join(out, "model", "config.json"), "w") as f:
        json.dump(config, f, indent=2, sort_keys=True)
    with open(os.path.join(out, "model", "shared_vocabulary.json"), "w") as f:
        json.dump(ckpt["vocab"], f, ensure_ascii=True, indent=0)
    shutil.copy(sp_model, os.path.join(out, "sentencepiece.model"))
    metadata = {"package_version": "0.1", "argos_version": "1.9.0", "from_code": from_code,
                "from_name": NAMES[from_code], "to_code": to_code, "to_name": NAMES[to_code],
                "type": "translate"}
    with open(os.path.join(out, "metadata.json"), "w") as f:
        json.dump(metadata, f, indent=2)
    with open(os.path.join(out, "README.md"), "w") as f:
        f.write("Quorvane demo pack %s -> %s: a small model trained on synthetic VHF radio "
                "traffic only.\nIt translates that domain and little else; install a real pack "
                "for real use.\n" % (NAMES[from_code], NAMES[to_code]))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--sp", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--from-code", required=True)
    ap.add_argument("--to-code", required=True)
    ap.add_argument("--dtype", default="int8")
    args = ap.parse_args()
    export(args.ckpt, args.sp, args.out, args.from_code, args.to_code, args.dtype)
    size = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(args.out) for f in fs)
    print("%s: %.1f MB" % (args.out, size / 1e6))


if __name__ == "__main__":
    sys.exit(main())
