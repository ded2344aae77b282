#!/usr/bin/python3
"""Writes a CTranslate2 translation model with random weights, as an unpacked language pack.

The pack folder gets sentencepiece.model (trained here with Debian's spm_train on a small
generated corpus), metadata.json and model/ (model.bin, config.json, shared vocabulary).
With --argos FILE the folder is also zipped as an Argos .argosmodel archive.

Two families, as they occur in real packs:
  prenorm   pre-norm, ReLU, stored position table, final layer norms (OpenNMT-py style)
  postnorm  post-norm, swish, start_from_zero_embedding, add_source_eos (Marian ports)

A tiny pack (d 32, 2+2 layers, ~200 pieces) takes about a second:
  /usr/bin/python3 tools/mt/make_ct2_model.py --out /tmp/pack --family prenorm --dtype int8
  /usr/bin/python3 tools/mt/make_ct2_model.py --out /tmp/p2 --argos /tmp/en_ru.argosmodel
A base-shaped pack for benchmarks (6+6, d 512, 32k vocabulary):
  ... --d-model 512 --ffn 2048 --heads 8 --enc-layers 6 --dec-layers 6 --vocab 32000
"""

import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

WORDS = (
    "mayday pan securite vessel boat ship skipper harbour port starboard bow stern engine "
    "fire water taking sinking position north south east west degrees minutes latitude "
    "longitude knots wind gale storm rain fog visibility channel radio coast guard rescue "
    "helicopter crew persons board life raft jacket over request assistance immediate "
    "medical injured help we are the a an is of in on at to from with and or not this that "
    "please repeat say again roger copy out received anchor drifting aground collision "
    "rocks reef lighthouse buoy marina fuel battery pump hull leak mast sail rudder "
    "propeller tow line nautical miles hours one two three four five six seven eight nine "
    "zero ten twelve twenty thirty hundred").split()

DTYPE_ID = {"float32": 0, "int8": 1, "int16": 2, "int32": 3, "float16": 4, "bfloat16": 5}


def train_sentencepiece(folder, pieces, seed):
    rng = random.Random(seed)
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w", encoding="utf-8") as f:
        for _ in range(3000):
            n = rng.randint(3, 12)
            words = [rng.choice(WORDS) for _ in range(n)]
            f.write(" ".join(words).capitalize() + rng.choice([".", "!", "?", ""]) + "\n")
    prefix = os.path.join(folder, "sp")
    subprocess.run(
        ["spm_train", "--input=" + corpus, "--model_prefix=" + prefix,
         "--vocab_size=%d" % pieces, "--model_type=unigram", "--character_coverage=1.0",
         "--hard_vocab_limit=false", "--num_threads=1", "--minloglevel=2",
         "--random_seed=%d" % (seed + 1)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(prefix + ".vocab", encoding="utf-8") as f:
        vocab = [line.split("\t")[0] for line in f if line.strip("\n")]
    return prefix + ".model", vocab


class Writer:
    def __init__(self, dtype, rng, scalar_rank=0):
        self.dtype = dtype
        self.rng = rng
        self.scalar_rank = scalar_rank
        self.vars = {}
        self.aliases = {}

    def raw(self, name, array, dtype_id):
        # np.require keeps a 0-d array 0-d (np.ascontiguousarray would make it 1-d): scalars
        # are written with rank 0, as the converters write them.
        self.vars[name] = (np.require(array, requirements="C"), dtype_id)

    def flag(self, name, value, kind="int8"):
        np_type = {"int8": np.int8, "int16": np.int16, "int32": np.int32,
                   "float32": np.float32}[kind]
        self.raw(name, np.array(value, dtype=np_type).reshape((1,) * self.scalar_rank),
                 DTYPE_ID[kind])

    def floats(self, name, array):
        if self.dtype == "float16":
            self.raw(name, array.astype(np.float16), DTYPE_ID["float16"])
        elif self.dtype == "bfloat16":  # the upper half of float32, rounded to nearest even
            bits = np.asarray(array, dtype=np.float32).view(np.uint32).astype(np.uint64)
            bits = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
            self.raw(name, bits.astype(np.uint16), DTYPE_ID["bfloat16"])
        else:
            self.raw(name, array.astype(np.float32), DTYPE_ID["float32"])

    def matrix(self, name, array):
        """A quantizable weight: int8 with per-row scales when the model is int8."""
        if self.dtype == "int8":
            amax = np.max(np.abs(array), axis=1)
            amax[amax == 0] = 127.0
            scale = (127.0 / amax).astype(np.float32)
            q = np.clip(np.rint(array * scale[:, None]), -127, 127).astype(np.int8)
            self.raw(name, q, DTYPE_ID["int8"])
            self.raw(name + "_scale", scale, DTYPE_ID["float32"])
        elif self.dtype == "int16":
            amax = float(np.max(np.abs(array))) or 1.0
            scale = np.float32(1024.0 / amax)
            q = np.clip(np.rint(array * scale), -32767, 32767).astype(np.int16)
            self.raw(name, q, DTYPE_ID["int16"])
            self.raw(name + "_scale", np.array(scale, dtype=np.float32).reshape(
                (1,) * self.scalar_rank), DTYPE_ID["float32"])
        else:
            self.floats(name, array)

    def linear(self, name, out_dim, in_dim, bias=True):
        w = self.rng.standard_normal((out_dim, in_dim)) / np.sqrt(in_dim)
        self.matrix(name + "/weight", w)
        if bias:
            self.floats(name + "/bias", 0.1 * self.rng.standard_normal(out_dim))

    def layer_norm(self, name, dim):
        self.floats(name + "/gamma", 1.0 + 0.1 * self.rng.standard_normal(dim))
        self.floats(name + "/beta", 0.1 * self.rng.standard_normal(dim))

    def write(self, path, version=6, spec="TransformerSpec", revision=7):
        def string(s):
            b = s.encode("utf-8")
            return struct.pack("<H", len(b) + 1) + b + b"\0"

        out = bytearray()
        out += struct.pack("<I", version)
        out += string(spec)
        out += struct.pack("<I", revision)
        out += struct.pack("<I", len(self.vars))
        for name in sorted(self.vars):
            array, dtype_id = self.vars[name]
            out += string(name)
            out += struct.pack("<B", array.ndim)
            for d in array.shape:
                out += struct.pack("<I", d)
            payload = array.astype(array.dtype.newbyteorder("<")).tobytes()
            out += struct.pack("<BI", dtype_id, len(payload))
            out += payload
        out += struct.pack("<I", len(self.aliases))
        for alias in sorted(self.aliases):
            out += string(alias) + string(self.aliases[alias])
        with open(path, "wb") as f:
            f.write(out)


def sinusoid_table(rows, dim):
    half = dim // 2
    positions = np.arange(rows)[:, None]
    rates = np.exp(-np.arange(half) * np.log(10000.0) / max(half - 1, 1))
    return np.concatenate([np.sin(positions * rates), np.cos(positions * rates)], axis=1)


def write_vmap(path, pieces, vocab, per_piece, seed):
    """A vocabulary map as CTranslate2 reads it: a source n-gram, a tab, its candidate target
    tokens; the line with an empty n-gram lists tokens that are always candidates."""
    rng = random.Random(seed)
    special = {"<unk>", "<s>", "</s>"}
    ordinary = [p for p in pieces if p not in special]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\t" + " ".join(ordinary) + "\n")
        for piece in ordinary:
            targets = rng.sample(vocab[3:], min(per_piece, len(vocab) - 3))
            f.write(piece + "\t" + " ".join(targets) + "\n")
        for first, second in zip(ordinary[::7], ordinary[1::7]):  # a few two-piece n-grams
            f.write(first + " " + second + "\t" + " ".join(rng.sample(vocab[3:], 3)) + "\n")


def legacy_names(w, revision):
    """Moves variables to where older converters put them."""
    if revision < 5:
        for key in ("num_heads", "pre_norm", "activation", "embeddings_merge", "alignment_layer",
                    "alignment_heads"):
            for side in ("encoder", "decoder"):
                scoped = side + "/" + key
                if scoped in w.vars:
                    w.vars[key] = w.vars.pop(scoped)
    if revision < 4:
        for name in list(w.vars):
            if name.startswith("encoder/embeddings_0/"):
                w.vars[name.replace("embeddings_0", "embeddings")] = w.vars.pop(name)
        for alias in list(w.aliases):
            if alias.startswith("encoder/embeddings_0/"):
                w.aliases[alias.replace("embeddings_0", "embeddings")] = w.aliases.pop(alias)


def encode_pieces(sp_model, text):
    result = subprocess.run(["spm_encode", "--model=" + sp_model, "--output_format=piece"],
                            input=text, capture_output=True, text=True, check=True)
    return result.stdout.split()


def steered_table(table, embeddings, steer_ids, strength):
    """The decoder's position rows pulled towards the embedding of the token wanted at each
    step: position t towards steer_ids[t]. Through the tied projection that token then wins
    step t however the random layers mix the rest, so greedy and beam search emit the steered
    tokens and end where the list does."""
    if len(steer_ids) > table.shape[0]:
        raise SystemExit("--steer text is longer than the position table")
    table = table.copy()
    scale = strength * np.sqrt(table.shape[1])
    for t, token in enumerate(steer_ids):
        e = embeddings[token]
        table[t] += scale * e / np.linalg.norm(e)
    return table


def build_model(args, vocab_size, source_vocab_size, steer_ids=None):
    rng = np.random.default_rng(args.seed)
    w = Writer(args.dtype, rng, args.scalar_rank)
    d, f, h = args.d_model, args.ffn, args.heads
    pre = args.family == "prenorm"
    activation = args.activation if args.activation is not None else (0 if pre else 2)
    table = sinusoid_table(args.positions, d)

    embeddings = rng.standard_normal((vocab_size, d)) / np.sqrt(d)
    w.matrix("decoder/embeddings/weight", embeddings)
    if args.separate_source_embeddings or source_vocab_size != vocab_size:
        w.matrix("encoder/embeddings_0/weight",
                 rng.standard_normal((source_vocab_size, d)) / np.sqrt(d))
    else:
        w.aliases["encoder/embeddings_0/weight"] = "decoder/embeddings/weight"
    if steer_ids:
        w.floats("decoder/position_encodings/encodings",
                 steered_table(table, embeddings, steer_ids, args.steer_strength))
        w.floats("encoder/position_encodings/encodings", table)
    elif not args.no_position_table:
        w.floats("decoder/position_encodings/encodings", table)
        w.aliases["encoder/position_encodings/encodings"] = "decoder/position_encodings/encodings"

    for side, layers in (("encoder", args.enc_layers), ("decoder", args.dec_layers)):
        w.flag(side + "/num_heads", h, "int16")
        w.flag(side + "/pre_norm", 1 if pre else 0)
        w.flag(side + "/activation", activation)
        w.flag(side + "/scale_embeddings", 1)
        if side == "encoder":
            w.flag("encoder/embeddings_merge", 0)
        for i in range(layers):
            p = "%s/layer_%d/" % (side, i)
            w.layer_norm(p + "self_attention/layer_norm", d)
            w.linear(p + "self_attention/linear_0", 3 * d, d)
            w.linear(p + "self_attention/linear_1", d, d)
            if side == "decoder":
                w.layer_norm(p + "attention/layer_norm", d)
                w.linear(p + "attention/linear_0", d, d)
                w.linear(p + "attention/linear_1", 2 * d, d)
                w.linear(p + "attention/linear_2", d, d)
            w.layer_norm(p + "ffn/layer_norm", d)
            w.linear(p + "ffn/linear_0", f, d)
            w.linear(p + "ffn/linear_1", d, f)
        if pre:
            w.layer_norm(side + "/layer_norm", d)

    w.flag("decoder/alignment_layer", -1, "int16")
    w.flag("decoder/alignment_heads", 1, "int16")
    w.flag("decoder/start_from_zero_embedding", 0 if pre else 1)
    w.flag("decoder/alibi", 0)
    w.flag("decoder/alibi_use_positive_positions", 0)
    w.flag("decoder/scale_alibi", 0)
    w.flag("encoder/multi_query_attention", 0)
    w.flag("decoder/multi_query_attention", 0)
    if args.separate_projection:
        w.matrix("decoder/projection/weight",
                 rng.standard_normal((vocab_size, d)) / np.sqrt(d))
    else:
        w.aliases["decoder/projection/weight"] = "decoder/embeddings/weight"
    bias = 0.1 * rng.standard_normal(vocab_size)
    # spm_train always makes <unk>, <s>, </s> pieces 0, 1, 2.
    bias[2] += args.eos_bias
    bias[0] += args.unk_bias
    w.floats("decoder/projection/bias", bias)
    return w, pre


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="pack folder to create (replaced)")
    ap.add_argument("--family", choices=["prenorm", "postnorm"], default="prenorm")
    ap.add_argument("--dtype", choices=["float32", "int8", "int16", "float16", "bfloat16"],
                    default="float32")
    ap.add_argument("--d-model", type=int, default=32)
    ap.add_argument("--ffn", type=int, default=64)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--enc-layers", type=int, default=2)
    ap.add_argument("--dec-layers", type=int, default=2)
    ap.add_argument("--pieces", type=int, default=200, help="SentencePiece vocabulary size")
    ap.add_argument("--vocab", type=int, default=0,
                    help="model vocabulary size; filler tokens pad the pieces up to it")
    ap.add_argument("--positions", type=int, default=320, help="rows of the position table")
    ap.add_argument("--activation", type=int, default=None, help="activation id 0..6")
    ap.add_argument("--separate-projection", action="store_true")
    ap.add_argument("--separate-source-embeddings", action="store_true")
    ap.add_argument("--no-position-table", action="store_true")
    ap.add_argument("--eos-bias", type=float, default=0.0,
                    help="added to the </s> logit so random models stop early")
    ap.add_argument("--unk-bias", type=float, default=0.0,
                    help="added to the <unk> logit (tests of unknown-token replacement)")
    ap.add_argument("--separate-vocabularies", action="store_true",
                    help="source_/target_vocabulary files of different sizes")
    ap.add_argument("--vocab-format", choices=["json", "txt"], default="json")
    ap.add_argument("--no-config", action="store_true",
                    help="binary version 5 without config.json (settings inside model.bin)")
    ap.add_argument("--spec-revision", type=int, default=7,
                    help="TransformerSpec revision 3..7; below 5 the flags sit at the root")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--from-code", default="en")
    ap.add_argument("--to-code", default="ru")
    ap.add_argument("--argos", help="also write this .argosmodel archive")
    ap.add_argument("--corpus-copy", help="also copy model.bin into this folder (fuzz seeds)")
    ap.add_argument("--steer", metavar="TEXT",
                    help="pre-norm packs: every translation is this text's pieces, then </s> "
                         "(benchmarks that need natural output lengths)")
    ap.add_argument("--steer-strength", type=float, default=8.0,
                    help="pull of the steered position rows, in units of sqrt(d)")
    ap.add_argument("--vmap", type=int, default=0, metavar="N",
                    help="also write model/vmap.txt: N candidates per source piece, the "
                         "SentencePiece pieces always")
    ap.add_argument("--scalar-rank", type=int, choices=[0, 1], default=0,
                    help="rank of the scalar variables (the converters write 0)")
    args = ap.parse_args()
    if args.steer and (args.family != "prenorm" or args.no_position_table):
        ap.error("--steer needs a pre-norm pack with a position table")

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    model_dir = os.path.join(args.out, "model")
    os.makedirs(model_dir)
    with tempfile.TemporaryDirectory() as tmp:
        sp_model, pieces = train_sentencepiece(tmp, args.pieces, args.seed)
        shutil.copy(sp_model, os.path.join(args.out, "sentencepiece.model"))
    vocab = list(pieces)
    while len(vocab) < args.vocab:
        vocab.append("\u2581filler%d" % len(vocab))

    source_vocab = list(vocab)
    if args.separate_vocabularies:  # the target side gets tokens the source lacks
        vocab += ["\u2581target%d" % i for i in range(37)]
    steer_ids = None
    if args.steer:
        sp = os.path.join(args.out, "sentencepiece.model")
        steer_ids = [vocab.index(p) if p in vocab else vocab.index("<unk>")
                     for p in encode_pieces(sp, args.steer)] + [vocab.index("</s>")]
    w, pre = build_model(args, len(vocab), len(source_vocab), steer_ids)
    legacy_names(w, args.spec_revision)
    if args.no_config:
        w.flag("with_source_eos", 0 if pre else 1)
        w.write(os.path.join(model_dir, "model.bin"), version=5, revision=args.spec_revision)
    else:
        w.write(os.path.join(model_dir, "model.bin"), revision=args.spec_revision)
        config = {
            "add_source_bos": False, "add_source_eos": not pre, "bos_token": "<s>",
            "decoder_start_token": "<s>", "eos_token": "</s>", "layer_norm_epsilon": None,
            "multi_query_attention": False, "unk_token": "<unk>",
        }
        with open(os.path.join(model_dir, "config.json"), "w") as f:
            json.dump(config, f, indent=2, sort_keys=True)
    files = ([("source", source_vocab), ("target", vocab)] if args.separate_vocabularies
             else [("shared", vocab)])
    for stem, tokens in files:
        if args.vocab_format == "json":
            with open(os.path.join(model_dir, stem + "_vocabulary.json"), "w") as f:
                json.dump(tokens, f, ensure_ascii=True, indent=2)
        else:
            with open(os.path.join(model_dir, stem + "_vocabulary.txt"), "w",
                      encoding="utf-8") as f:
                f.write("\n".join(tokens) + "\n")
    if args.vmap:
        write_vmap(os.path.join(model_dir, "vmap.txt"), pieces, vocab, args.vmap, args.seed)
    metadata = {
        "package_version": "1.9", "argos_version": "1.9.0", "from_code": args.from_code,
        "from_name": args.from_code, "to_code": args.to_code, "to_name": args.to_code,
    }
    with open(os.path.join(args.out, "metadata.json"), "w") as f:
        json.dump(metadata, f, indent=2)

    if args.corpus_copy:
        os.makedirs(args.corpus_copy, exist_ok=True)
        shutil.copy(os.path.join(model_dir, "model.bin"),
                    os.path.join(args.corpus_copy, "model-%s-%s.bin" % (args.family, args.dtype)))

    if args.argos:
        top = "translate-%s_%s-1_9" % (args.from_code, args.to_code)
        with zipfile.ZipFile(args.argos, "w", zipfile.ZIP_STORED) as z:
            for root, _, files in os.walk(args.out):
                for name in sorted(files):
                    full = os.path.join(root, name)
                    rel = os.path.relpath(full, args.out)
                    z.write(full, top + "/" + rel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
