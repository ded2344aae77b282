#!/usr/bin/python3
"""Writes a ggml Whisper model file with random weights and the real layout.

The file has the same container, tensor names, extents and per-tensor types as a converted
Whisper checkpoint, so the engine's loader, forward pass and decoder can be exercised without
downloading real weights. Weights are drawn in float32, rounded to F16 like the converter
does, and quantized from those F16 values (conv kernels stay F16), the way the quantize tool
makes real quantized files.

A tiny model (2 encoder + 2 decoder layers, S=64) takes about two seconds:

    /usr/bin/python3 tools/whisper/make_model.py --out /tmp/ggml-tiny-test.bin \\
        --state 64 --heads 2 --enc-layers 2 --dec-layers 2 --type f16

Shapes of the real models: --state 384/512/768 --heads 6/8/12 --enc-layers/--dec-layers
4/6/12 (tiny/base/small). --vocab 51864 makes an English-only model, 51866 a large-v3 one.

--steer POS:TOKEN[,POS:TOKEN...] makes the decoder give a clear winner TOKEN at absolute
decoder position POS (the token predicted after reading position POS), whatever the audio,
by adding a large component along that token's embedding to the position embedding and
giving the token's embedding row the norm --steer-strength (default 4: the winner's
log-probability is close to 0).
"""

import argparse
import struct
import sys

import numpy as np

TYPE_IDS = {"f32": 0, "f16": 1, "q4_0": 2, "q4_1": 3, "q5_0": 6, "q5_1": 7, "q8_0": 8}
# Model-level ftype codes as the converter (f32/f16) and the quantize tool (version 2) write them.
FTYPE_CODES = {"f32": 0, "f16": 1, "q4_0": 2002, "q4_1": 2003, "q5_0": 2008, "q5_1": 2009,
               "q8_0": 2007}


def gpt2_byte_order():
    """The 256 single-byte tokens in GPT-2's order (ids 0..255)."""
    first = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    rest = [b for b in range(256) if b not in first]
    return first + rest


def make_vocabulary(rng, count, english_only):
    """count byte strings: the 256 single bytes, then made-up words, then the end-of-text slot."""
    tokens = [bytes([b]) for b in gpt2_byte_order()]
    letters = np.frombuffer(b"abcdefghijklmnopqrstuvwxyz", dtype=np.uint8)
    seen = set(tokens)
    while len(tokens) < count - 1:
        n = int(rng.integers(2, 8))
        word = bytes(letters[rng.integers(0, 26, n)])
        if rng.random() < 0.6:
            word = b" " + word
        if word not in seen:
            seen.add(word)
            tokens.append(word)
    tokens = tokens[: count - 1]
    tokens.append(b"<|endoftext|>" if english_only else b"")
    return tokens[:count]


def mel_filters(n_mels, sr=16000, n_fft=400):
    """Slaney-scale, area-normalised triangular filters (librosa's defaults)."""
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz)
                        / logstep, f / f_sp)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)),
                        f_sp * m)

    fft_freqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_pts = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_pts)
    ramps = mel_pts[:, None] - fft_freqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_pts[2:n_mels + 2] - mel_pts[:n_mels]))[:, None]
    return weights.astype(np.float32)


def sinusoids(length, channels):
    half = channels // 2
    inc = np.log(10000) / (half - 1)
    inv = np.exp(-inc * np.arange(half))
    t = np.arange(length)[:, None] * inv[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1).astype(np.float32)


# ---- quantization of rows of 32-element blocks, following ggml's reference quantizers ----

def f16_bytes(x):
    return np.asarray(x, dtype=np.float16).view(np.uint8).reshape(*np.shape(x), 2)


def pack_nibbles(q):
    """q: (blocks, 32) in 0..15 -> (blocks, 16) bytes, element j low, j+16 high."""
    q = q.astype(np.uint8)
    return (q[:, :16] & 0x0F) | ((q[:, 16:] & 0x0F) << 4)


def pack_high_bits(q):
    """Bit 4 of each of the 32 elements as one little-endian 32-bit word (bit j = element j)."""
    bits = ((q.astype(np.uint32) >> 4) & 1) << np.arange(32, dtype=np.uint32)
    return bits.sum(axis=1, dtype=np.uint64).astype("<u4").view(np.uint8).reshape(-1, 4)


def quantize(x, kind):
    """x: float32 array with last extent a multiple of 32; returns the raw block bytes."""
    b = x.reshape(-1, 32).astype(np.float32)
    if kind == "q8_0":
        amax = np.abs(b).max(axis=1)
        d = amax / 127.0
        inv = np.where(d != 0, 1.0 / np.where(d != 0, d, 1), 0.0).astype(np.float32)
        q = np.clip(np.sign(b * inv[:, None]) * np.floor(np.abs(b * inv[:, None]) + 0.5),
                    -128, 127).astype(np.int8)
        out = np.concatenate([f16_bytes(d), q.view(np.uint8)], axis=1)
    elif kind in ("q4_0", "q5_0"):
        levels = 8 if kind == "q4_0" else 16
        idx = np.abs(b).argmax(axis=1)
        mx = b[np.arange(len(b)), idx]
        d = (mx / -levels).astype(np.float32)
        inv = np.where(d != 0, 1.0 / np.where(d != 0, d, 1), 0.0).astype(np.float32)
        q = np.minimum(2 * levels - 1, np.trunc(b * inv[:, None] + (levels + 0.5))).astype(
            np.int64)
        if kind == "q4_0":
            out = np.concatenate([f16_bytes(d), pack_nibbles(q)], axis=1)
        else:
            out = np.concatenate([f16_bytes(d), pack_high_bits(q), pack_nibbles(q)], axis=1)
    elif kind in ("q4_1", "q5_1"):
        top = 15 if kind == "q4_1" else 31
        lo = b.min(axis=1)
        hi = b.max(axis=1)
        d = ((hi - lo) / top).astype(np.float32)
        inv = np.where(d != 0, 1.0 / np.where(d != 0, d, 1), 0.0).astype(np.float32)
        q = np.minimum(top, np.trunc((b - lo[:, None]) * inv[:, None] + 0.5)).astype(np.int64)
        head = [f16_bytes(d), f16_bytes(lo)]
        if kind == "q4_1":
            out = np.concatenate(head + [pack_nibbles(q)], axis=1)
        else:
            out = np.concatenate(head + [pack_high_bits(q), pack_nibbles(q)], axis=1)
    else:
        raise ValueError(kind)
    return out.astype(np.uint8).tobytes()


class Writer:
    def __init__(self, f, main_type):
        self.f = f
        self.main = main_type

    def tensor(self, name, array, kind):
        """array in numpy (PyTorch) shape; kind: 'big', 'conv', 'small'."""
        a = np.asarray(array, dtype=np.float32)
        if kind == "small" or self.main == "f32":
            ttype, data = "f32", a.astype("<f4").tobytes()
        elif kind == "conv" or self.main == "f16":
            ttype, data = "f16", a.astype("<f2").tobytes()
        else:
            # Quantize from the F16 values, as real files are made.
            ttype, data = self.main, quantize(a.astype(np.float16).astype(np.float32), self.main)
        ne = list(reversed(a.shape))
        raw = name.encode()
        self.f.write(struct.pack("<iii", len(ne), len(raw), TYPE_IDS[ttype]))
        self.f.write(struct.pack("<%di" % len(ne), *ne))
        self.f.write(raw)
        self.f.write(data)


def parser():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--type", default="f16", choices=sorted(TYPE_IDS))
    p.add_argument("--vocab", type=int, default=51865, help="n_vocab (51864 = English-only)")
    p.add_argument("--vocab-count", type=int, default=50257, help="stored vocabulary entries")
    p.add_argument("--audio-ctx", type=int, default=1500)
    p.add_argument("--text-ctx", type=int, default=448)
    p.add_argument("--state", type=int, default=64)
    p.add_argument("--heads", type=int, default=2)
    p.add_argument("--enc-layers", type=int, default=2)
    p.add_argument("--dec-layers", type=int, default=2)
    p.add_argument("--mels", type=int, default=80)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--steer", default="", help="POS:TOKEN,... clear winners per position")
    p.add_argument("--steer-strength", type=float, default=4.0,
                   help="embedding norm of steered tokens (4: winner probability ~1)")
    p.add_argument("--emb-scale", type=float, default=1.0, help="token embedding row norm")
    p.add_argument("--empty", action="store_true", help="write no tensor records")
    return p


def random_model(args, rng, fail):
    """The vocabulary (byte strings) and the tensors [(ggml name, array, kind)] of a model with
    random weights, in file order; kind is 'big', 'conv' or 'small' (see Writer.tensor)."""
    S, H, A, T, M, V = (args.state, args.heads, args.audio_ctx, args.text_ctx, args.mels,
                        args.vocab)
    vocab = make_vocabulary(rng, args.vocab_count, V < 51865)
    tensors = []
    if args.empty:
        return vocab, tensors

    def normal(*shape, scale):
        return (rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float32)

    def linear(n_out, n_in):
        return normal(n_out, n_in, scale=1.0 / np.sqrt(n_in))

    def ln(n):
        return 1.0 + normal(n, scale=0.1), normal(n, scale=0.1)

    def add(name, array, kind):
        tensors.append((name, np.asarray(array, dtype=np.float32), kind))

    add("encoder.positional_embedding", sinusoids(A, S), "small")
    add("encoder.conv1.weight", normal(S, M, 3, scale=1.0 / np.sqrt(3 * M)), "conv")
    add("encoder.conv1.bias", normal(S, 1, scale=0.1), "small")
    add("encoder.conv2.weight", normal(S, S, 3, scale=1.0 / np.sqrt(3 * S)), "conv")
    add("encoder.conv2.bias", normal(S, 1, scale=0.1), "small")

    def block(prefix, cross):
        subs = ["attn"] + (["cross_attn"] if cross else [])
        for sub in subs:
            g, b = ln(S)
            add(f"{prefix}.{sub}_ln.weight", g, "small")
            add(f"{prefix}.{sub}_ln.bias", b, "small")
            for proj in ("query", "key", "value", "out"):
                add(f"{prefix}.{sub}.{proj}.weight", linear(S, S), "big")
                if proj != "key":
                    add(f"{prefix}.{sub}.{proj}.bias", normal(S, scale=0.1), "small")
        g, b = ln(S)
        add(f"{prefix}.mlp_ln.weight", g, "small")
        add(f"{prefix}.mlp_ln.bias", b, "small")
        add(f"{prefix}.mlp.0.weight", linear(4 * S, S), "big")
        add(f"{prefix}.mlp.0.bias", normal(4 * S, scale=0.1), "small")
        add(f"{prefix}.mlp.2.weight", linear(S, 4 * S), "big")
        add(f"{prefix}.mlp.2.bias", normal(S, scale=0.1), "small")

    for i in range(args.enc_layers):
        block(f"encoder.blocks.{i}", cross=False)
    g, b = ln(S)
    add("encoder.ln_post.weight", g, "small")
    add("encoder.ln_post.bias", b, "small")

    # Rows of norm ~1 give nearly flat logits, as random real-sized models do.
    emb = normal(V, S, scale=args.emb_scale / np.sqrt(S))
    pos = normal(T, S, scale=0.1)
    for item in filter(None, args.steer.split(",")):
        at, token = (int(v) for v in item.split(":"))
        if not (0 <= at < T and 0 <= token < V):
            fail(f"--steer {item} is out of range")
        unit = emb[token] / np.linalg.norm(emb[token])
        emb[token] = unit * args.steer_strength
        # Large enough to dominate the residual stream, so the final norm keeps its direction.
        pos[at] += 8.0 * np.sqrt(S) * unit
    add("decoder.positional_embedding", pos, "small")
    add("decoder.token_embedding.weight", emb, "big")
    for j in range(args.dec_layers):
        block(f"decoder.blocks.{j}", cross=True)
    g, b = ln(S)
    add("decoder.ln.weight", g, "small")
    add("decoder.ln.bias", b, "small")
    return vocab, tensors


def write_model(path, args, vocab, tensors, filters=None):
    """Writes the ggml file of args' dims and type from random_model's parts."""
    S, H, A, T, M, V = (args.state, args.heads, args.audio_ctx, args.text_ctx, args.mels,
                        args.vocab)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", V, A, S, H, args.enc_layers, T, S, H, args.dec_layers, M,
                            FTYPE_CODES[args.type]))
        filters = mel_filters(M) if filters is None else filters
        f.write(struct.pack("<ii", M, filters.shape[1]))
        f.write(filters.astype("<f4").tobytes())
        f.write(struct.pack("<i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("<I", len(tok)))
            f.write(tok)
        w = Writer(f, args.type)
        for name, array, kind in tensors:
            w.tensor(name, array, kind)


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if args.type not in ("f32", "f16") and args.state % 32:
        p.error("quantized types need --state to be a multiple of 32")
    rng = np.random.default_rng(args.seed)
    vocab, tensors = random_model(args, rng, p.error)
    write_model(args.out, args, vocab, tensors)
    return 0


if __name__ == "__main__":
    sys.exit(main())
