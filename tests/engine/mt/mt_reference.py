#!/usr/bin/python3
"""Float64 reference of a CTranslate2 TransformerSpec forward pass, for checking the engine.

Reads model.bin, config.json and the vocabulary with its own parser, computes the encoder
output and the teacher-forced log-probabilities (whole target at once, with a causal mask),
and compares them with what the engine wrote:
  <prefix>.enc  float32 [source][d]
  <prefix>.logp float32 [target+1][vocab]
  <prefix>.greedy  one line of space-separated token ids (greedy decoding)
Prints the relative errors; exits 1 when one is above the tolerance.
"""

import argparse
import json
import math
import os
import struct
import sys

import numpy as np

NP_TYPES = {0: ("<f4", 4), 1: ("i1", 1), 2: ("<i2", 2), 3: ("<i4", 4), 4: ("<f2", 2),
            5: ("bf16", 2)}


def read_model(path):
    data = open(path, "rb").read()
    pos = 0

    def u(fmt):
        nonlocal pos
        value = struct.unpack_from("<" + fmt, data, pos)[0]
        pos += struct.calcsize(fmt)
        return value

    def string():
        nonlocal pos
        n = u("H")
        s = data[pos:pos + n - 1].decode("utf-8")
        pos += n
        return s

    version = u("I")
    spec = string()
    revision = u("I")
    variables = {}
    for _ in range(u("I")):
        name = string()
        shape = [u("I") for _ in range(u("B"))]
        type_id = u("B")
        size = u("I")
        raw = data[pos:pos + size]
        pos += size
        kind, _ = NP_TYPES[type_id]
        if kind == "bf16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32)
        else:
            array = np.frombuffer(raw, dtype=kind)
        variables[name] = (array.reshape(shape), type_id)
    aliases = {}
    for _ in range(u("I")):
        alias = string()
        aliases[alias] = string()
    assert pos == len(data), "trailing bytes"
    return version, spec, revision, variables, aliases


class Model:
    def __init__(self, folder, int8_activations=False, tie_window=0.0):
        self.int8_activations = int8_activations
        # An activation this close (relative) to a rounding boundary is one that float32
        # arithmetic cannot place on the same side as float64: such ties are counted in the
        # order met, and those listed in tie_flips round to the other neighbour.
        self.tie_window = tie_window
        self.ties = 0
        self.tie_flips = set()
        model_dir = os.path.join(folder, "model")
        _, _, _, self.vars, self.aliases = read_model(os.path.join(model_dir, "model.bin"))
        with open(os.path.join(model_dir, "config.json")) as f:
            self.config = json.load(f)
        vocab = os.path.join(model_dir, "shared_vocabulary.json")
        if not os.path.exists(vocab):
            vocab = os.path.join(model_dir, "target_vocabulary.json")
        with open(vocab) as f:
            self.vocab = json.load(f)
        self.eps = self.config.get("layer_norm_epsilon") or 1e-5

    def raw(self, name):
        if name in self.vars:
            return self.vars[name]
        if name in self.aliases:
            return self.raw(self.aliases[name])
        if name.endswith("_scale") and name[:-6] in self.aliases:
            return self.raw(self.aliases[name[:-6]] + "_scale")
        return None

    def has(self, name):
        return self.raw(name) is not None

    def tensor(self, name):
        array, type_id = self.raw(name)
        if type_id == 1 and name.endswith("weight"):  # int8: q / per-row multiplier
            scale = self.raw(name + "_scale")[0].astype(np.float64)
            return array.astype(np.float64) / scale[:, None]
        if type_id == 2 and name.endswith("weight"):  # int16: q / one multiplier
            return array.astype(np.float64) / float(self.raw(name + "_scale")[0])
        return array.astype(np.float64)

    def embedding_scale(self, side, d):
        """An integer flag means sqrt(d) when set; a float value is the multiplier itself (as
        CTranslate2's Transformers converters store it)."""
        found = self.raw(side + "/scale_embeddings")
        if found is None:
            return math.sqrt(d)
        value = float(found[0].reshape(-1)[0])
        if found[1] in (0, 4, 5):
            return value
        return math.sqrt(d) if value != 0 else 1.0

    def flag(self, name, default):
        found = self.raw(name)
        return default if found is None else float(found[0].reshape(-1)[0])

    def linear(self, prefix, x):
        array, type_id = self.raw(prefix + "/weight")
        if self.int8_activations and type_id == 1:
            # int8 weights meet activations quantized per row: q = round(x * 127 / max|x|),
            # exact integer sums, then both scales divided out.
            amax = np.max(np.abs(x), axis=-1, keepdims=True)
            scale = np.where(amax > 0, 127.0 / np.where(amax > 0, amax, 1.0), 1.0)
            v = x * scale
            q = np.rint(v)
            if self.tie_window:
                near = np.abs(v - np.floor(v) - 0.5) <= self.tie_window * np.maximum(np.abs(v), 1)
                for index in zip(*np.nonzero(near)):
                    if self.ties in self.tie_flips:
                        q[index] = np.floor(v[index]) if q[index] > v[index] else np.ceil(v[index])
                    self.ties += 1
            q = np.clip(q, -127, 127)
            w_scale = self.raw(prefix + "/weight_scale")[0].astype(np.float64)
            y = (q @ array.astype(np.float64).T) / (scale * w_scale[None, :])
        else:
            y = x @ self.tensor(prefix + "/weight").T
        if self.has(prefix + "/bias"):
            y = y + self.tensor(prefix + "/bias")
        return y

    def norm(self, prefix, x):
        mean = x.mean(axis=-1, keepdims=True)
        var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
        return (x - mean) / np.sqrt(var + self.eps) * self.tensor(prefix + "/gamma") + \
            self.tensor(prefix + "/beta")

    def act(self, x, side):
        kind = int(self.flag(side + "/activation", 0))
        if kind == 0:
            return np.maximum(x, 0)
        if kind == 1:
            return 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x ** 3)))
        if kind == 2:
            return x / (1 + np.exp(-x))
        if kind == 3:
            return 0.5 * x * (1 + np.vectorize(math.erf)(x / math.sqrt(2)))
        if kind == 4:
            return x / (1 + np.exp(-1.702 * x))
        if kind == 5:
            return np.tanh(x)
        return 1 / (1 + np.exp(-x))

    def attention(self, q, k, v, heads, mask=None):
        d = q.shape[-1]
        dh = d // heads
        out = np.zeros_like(q)
        probs = []
        for h in range(heads):
            s = q[:, h * dh:(h + 1) * dh] @ k[:, h * dh:(h + 1) * dh].T / math.sqrt(dh)
            if mask is not None:
                s = np.where(mask, s, -np.inf)
            s = np.exp(s - s.max(axis=-1, keepdims=True))
            s = s / s.sum(axis=-1, keepdims=True)
            probs.append(s)
            out[:, h * dh:(h + 1) * dh] = s @ v[:, h * dh:(h + 1) * dh]
        return out, probs

    def embed(self, side, table, ids, zero_first=False):
        d = self.tensor(table).shape[1]
        x = self.tensor(table)[ids]
        if zero_first:
            x[0] = 0
        x = x * self.embedding_scale(side, d)
        if zero_first:
            x[0] = 0
        name = side + "/position_encodings/encodings"
        if self.has(name):
            return x + self.tensor(name)[:len(ids)]
        # Generated table: positions count from 1, sines then cosines.
        half = d // 2
        p = np.arange(1, len(ids) + 1)[:, None]
        angle = p * np.exp(-np.arange(half) * math.log(10000) / (half - 1))
        return x + np.concatenate([np.sin(angle), np.cos(angle)], axis=1)

    def sublayer(self, pre, prefix, x, fn):
        if pre:
            return x + fn(self.norm(prefix, x))
        return self.norm(prefix, x + fn(x))

    def encode(self, ids):
        pre = self.flag("encoder/pre_norm", 1) == 1
        heads = int(self.flag("encoder/num_heads", 8))
        x = self.embed("encoder", "encoder/embeddings_0/weight", ids)
        i = 0
        while self.has("encoder/layer_%d/self_attention/linear_0/weight" % i):
            p = "encoder/layer_%d/" % i

            def self_attention(h):
                qkv = self.linear(p + "self_attention/linear_0", h)
                q, k, v = np.split(qkv, 3, axis=1)
                return self.linear(p + "self_attention/linear_1", self.attention(q, k, v, heads)[0])

            x = self.sublayer(pre, p + "self_attention/layer_norm", x, self_attention)
            x = self.sublayer(pre, p + "ffn/layer_norm", x, lambda h: self.linear(
                p + "ffn/linear_1", self.act(self.linear(p + "ffn/linear_0", h), "encoder")))
            i += 1
        if pre:
            x = self.norm("encoder/layer_norm", x)
        return x

    def decode(self, memory, inputs):
        """Log-probabilities after each of `inputs` (start token first), all at once."""
        pre = self.flag("decoder/pre_norm", 1) == 1
        heads = int(self.flag("decoder/num_heads", 8))
        zero = self.flag("decoder/start_from_zero_embedding", 0) == 1
        x = self.embed("decoder", "decoder/embeddings/weight", inputs, zero_first=zero)
        n = len(inputs)
        causal = np.tril(np.ones((n, n), dtype=bool))
        i = 0
        while self.has("decoder/layer_%d/self_attention/linear_0/weight" % i):
            p = "decoder/layer_%d/" % i

            def self_attention(h):
                q, k, v = np.split(self.linear(p + "self_attention/linear_0", h), 3, axis=1)
                return self.linear(p + "self_attention/linear_1",
                                   self.attention(q, k, v, heads, causal)[0])

            def cross_attention(h):
                q = self.linear(p + "attention/linear_0", h)
                k, v = np.split(self.linear(p + "attention/linear_1", memory), 2, axis=1)
                return self.linear(p + "attention/linear_2", self.attention(q, k, v, heads)[0])

            x = self.sublayer(pre, p + "self_attention/layer_norm", x, self_attention)
            x = self.sublayer(pre, p + "attention/layer_norm", x, cross_attention)
            x = self.sublayer(pre, p + "ffn/layer_norm", x, lambda h: self.linear(
                p + "ffn/linear_1", self.act(self.linear(p + "ffn/linear_0", h), "decoder")))
            i += 1
        if pre:
            x = self.norm("decoder/layer_norm", x)
        logits = self.linear("decoder/projection", x)
        m = logits.max(axis=-1, keepdims=True)
        return logits - m - np.log(np.exp(logits - m).sum(axis=-1, keepdims=True))

    def greedy(self, memory, max_length):
        start = self.vocab.index(self.config.get("decoder_start_token") or "<s>")
        eos = self.vocab.index(self.config.get("eos_token", "</s>"))
        inputs, gaps = [start], []
        for step in range(max_length):
            row = self.decode(memory, inputs)[-1].copy()
            if step == 0:
                row[eos] = -np.inf
            order = np.argsort(-row)
            gaps.append(row[order[0]] - row[order[1]])
            if order[0] == eos:
                break
            inputs.append(int(order[0]))
        return inputs[1:], gaps


def relative_error(a, b):
    return float(np.max(np.abs(a - b)) / max(np.max(np.abs(b)), 1e-30))


MAX_TIES = 6  # per sentence; each one doubles the reference passes


def compare_paths(model, path, mean_tolerance):
    """Per-token log-probabilities along the engine's own outputs. Each line of `path` holds
    source ids, the output tokens (the end token last) and the engine's log-probability of
    each token, as three ';'-separated lists of space-separated numbers. With a tie window,
    each sentence is compared with the closest of the references that round its ties either
    way."""
    start = model.vocab.index(model.config.get("decoder_start_token") or "<s>")
    deviations, ties, flipped = [], 0, 0
    with open(path) as f:
        for line in f:
            source, tokens, engine = ([float(v) for v in part.split()]
                                      for part in line.strip().split(";"))
            source, tokens = [int(t) for t in source], [int(t) for t in tokens]

            def deviation(flips):
                model.ties, model.tie_flips = 0, flips
                logp = model.decode(model.encode(source), [start] + tokens[:-1])
                return np.abs(logp[np.arange(len(tokens)), tokens] - np.array(engine))

            best, chosen = deviation(set()), 0
            seen = model.ties
            if seen > MAX_TIES:
                print("%d ties in one sentence, more than the %d tried" % (seen, MAX_TIES))
                return 1
            for mask in range(1, 2 ** seen):
                d = deviation({i for i in range(seen) if mask >> i & 1})
                if d.mean() < best.mean():
                    best, chosen = d, mask
            ties += seen
            flipped += bin(chosen).count("1")
            deviations.extend(best)
    deviations = np.array(deviations)
    print("per-token log-probability deviation over %d tokens: mean %.3g, max %.3g "
          "(%d activations within float precision of a rounding boundary, %d of them matched "
          "rounded the other way)" % (len(deviations), deviations.mean(), deviations.max(), ties,
                                      flipped))
    return 0 if deviations.mean() <= mean_tolerance else 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--int8-activations", action="store_true",
                    help="emulate int8 layers that quantize their activations per row")
    ap.add_argument("--paths", help="compare per-token log-probabilities along these outputs")
    ap.add_argument("--mean-tolerance", type=float, help="limit of the mean deviation (--paths)")
    ap.add_argument("--tie-window", type=float, default=0.0,
                    help="relative distance from a rounding boundary that float32 cannot decide")
    ap.add_argument("--source", help="comma-separated source ids")
    ap.add_argument("--target", help="comma-separated teacher-forced ids")
    ap.add_argument("--engine", help="prefix of the engine's output files")
    ap.add_argument("--tolerance", type=float)
    ap.add_argument("--gap", type=float, help="top-2 gap that counts as clear")
    ap.add_argument("--max-length", type=int, default=20)
    args = ap.parse_args()

    model = Model(args.pack, int8_activations=args.int8_activations, tie_window=args.tie_window)
    if args.paths:
        return compare_paths(model, args.paths, args.mean_tolerance)
    source = [int(t) for t in args.source.split(",")]
    target = [int(t) for t in args.target.split(",")]
    memory = model.encode(source)
    start = model.vocab.index(model.config.get("decoder_start_token") or "<s>")
    logp = model.decode(memory, [start] + target)

    enc = np.fromfile(args.engine + ".enc", dtype="<f4").reshape(memory.shape)
    engine_logp = np.fromfile(args.engine + ".logp", dtype="<f4").reshape(logp.shape)
    with open(args.engine + ".greedy") as f:
        engine_greedy = [int(t) for t in f.read().split()]

    enc_error = relative_error(enc, memory)
    logp_error = relative_error(engine_logp, logp)
    greedy, gaps = model.greedy(memory, args.max_length)
    # Compare up to (and including) the first step whose decision is too close to call.
    clear = 0
    while clear < len(gaps) and gaps[clear] >= args.gap:
        clear += 1
    compared = min(clear + 1, len(greedy) + 1)
    reference_part = (greedy + [-1])[:compared]
    engine_part = (engine_greedy + [-1])[:compared]
    print("encoder relative error %.3g, log-prob relative error %.3g, greedy steps compared %d"
          % (enc_error, logp_error, compared))
    ok = enc_error <= args.tolerance and logp_error <= args.tolerance
    if clear > 0 and reference_part[:clear] != engine_part[:clear]:
        print("greedy mismatch: reference %s engine %s" % (reference_part, engine_part))
        ok = False
    if clear == 0:
        print("no clear greedy step to compare")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
