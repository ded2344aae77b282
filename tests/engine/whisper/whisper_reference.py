#!/usr/bin/python3
"""Float64 reference of Whisper's front end and forward pass, for checking the engine.

Reads a ggml Whisper file and 16 kHz mono float32 samples and writes, as raw little-endian
float64 arrays:
  <out>/mel.f64      n_mels x 3000, the first window of the log-mel spectrogram
  <out>/encoder.f64  n_audio_ctx x n_state, the encoder output of that window
  <out>/logits.f64   len(tokens) x n_vocab, the decoder logits at every position when the
                     given tokens are fed (teacher forcing)
  <out>/greedy.txt   --greedy N tokens decoded greedily after the prompt (tokens above
                     end-of-text suppressed), one "token top2gap max|logit| logprob" per
                     line, logprob the chosen token's log-softmax over the allowed tokens
  <out>/language.txt with --detect-language: the language token chosen from the logits at the
                     start token alone (over the model's languages), the gap to the second,
                     and the second; the prompt is then [sot, language, transcribe,
                     notimestamps] whatever --tokens says after the start token

Everything is computed in float64 from the dequantized stored weights.
"""

import argparse
import math
import os
import struct
import sys

import numpy as np

TYPES = {0: ("f32", 1, 4), 1: ("f16", 1, 2), 2: ("q4_0", 32, 18), 3: ("q4_1", 32, 20),
         6: ("q5_0", 32, 22), 7: ("q5_1", 32, 24), 8: ("q8_0", 32, 34)}


def f16(raw):
    return np.frombuffer(raw, dtype="<f2").astype(np.float64)


def dequantize(kind, raw, count):
    if kind == "f32":
        return np.frombuffer(raw, dtype="<f4").astype(np.float64)
    if kind == "f16":
        return f16(raw)
    size = {"q4_0": 18, "q4_1": 20, "q5_0": 22, "q5_1": 24, "q8_0": 34}[kind]
    blocks = np.frombuffer(raw, dtype=np.uint8).reshape(-1, size)
    d = f16(blocks[:, 0:2].tobytes())[:, None]
    if kind == "q8_0":
        q = blocks[:, 2:34].view(np.int8).astype(np.float64)
        return (q * d).reshape(-1)
    has_min = kind in ("q4_1", "q5_1")
    at = 2
    m = None
    if has_min:
        m = f16(blocks[:, 2:4].tobytes())[:, None]
        at = 4
    qh = None
    if kind.startswith("q5"):
        qh = blocks[:, at:at + 4].copy().view("<u4").reshape(-1, 1)
        at += 4
    qs = blocks[:, at:at + 16].astype(np.int64)
    q = np.concatenate([qs & 0x0F, qs >> 4], axis=1)  # elements 0..15 low, 16..31 high
    if qh is not None:
        bits = (qh.astype(np.int64) >> np.arange(32)) & 1
        q = q | (bits << 4)
    if kind == "q4_0":
        v = (q - 8) * d
    elif kind == "q5_0":
        v = (q - 16) * d
    else:
        v = q * d + m
    return v.reshape(-1)


def read_model(path):
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        out = data[pos:pos + n]
        if len(out) != n:
            raise ValueError("truncated")
        pos += n
        return out

    (magic,) = struct.unpack("<I", take(4))
    assert magic == 0x67676D6C
    names = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
             "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hp = dict(zip(names, struct.unpack("<11i", take(44))))
    n_mel, n_fft = struct.unpack("<ii", take(8))
    filters = np.frombuffer(take(4 * n_mel * n_fft), dtype="<f4").astype(np.float64)
    filters = filters.reshape(n_mel, n_fft)
    (count,) = struct.unpack("<i", take(4))
    vocab = []
    for _ in range(count):
        (n,) = struct.unpack("<I", take(4))
        vocab.append(take(n))
    tensors = {}
    while pos < len(data):
        n_dims, name_len, ttype = struct.unpack("<iii", take(12))
        ne = struct.unpack("<%di" % n_dims, take(4 * n_dims))
        name = take(name_len).decode()
        kind, per, size = TYPES[ttype]
        count_el = int(np.prod(ne))
        raw = take(count_el // per * size)
        # numpy shape is the reverse of the ggml extents.
        tensors[name] = dequantize(kind, raw, count_el).reshape(tuple(reversed(ne)))
    return hp, filters, vocab, tensors


def log_mel(samples, filters):
    n = len(samples)
    x = np.concatenate([samples.astype(np.float64), np.zeros(480000)])
    x = np.pad(x, (200, 200), mode="reflect")
    n_frames = (n + 480000) // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    idx = np.arange(n_frames)[:, None] * 160 + np.arange(400)[None, :]
    power = np.abs(np.fft.rfft(x[idx] * window, axis=1)) ** 2
    mel = power @ filters.T  # frames x mels
    v = np.log10(np.maximum(mel, 1e-10))
    v = np.maximum(v, v.max() - 8.0)
    v = (v + 4.0) / 4.0
    return v.T  # mels x frames


_erf = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1.0 + _erf(x / math.sqrt(2.0)))


def layer_norm(x, g, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * g + b


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def attention(t, prefix, xq, xkv, heads, causal):
    q = xq @ t[prefix + ".query.weight"].T + t[prefix + ".query.bias"]
    k = xkv @ t[prefix + ".key.weight"].T
    v = xkv @ t[prefix + ".value.weight"].T + t[prefix + ".value.bias"]
    n, s = q.shape
    d = s // heads
    out = np.zeros_like(q)
    for h in range(heads):
        sl = slice(h * d, (h + 1) * d)
        scores = q[:, sl] @ k[:, sl].T / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full((n, k.shape[0]), -np.inf), 1)
        out[:, sl] = softmax(scores) @ v[:, sl]
    return out @ t[prefix + ".out.weight"].T + t[prefix + ".out.bias"]


def conv1d(x, w, b, stride):
    """x: channels x time; w: out x in x 3; zero padding 1."""
    c, n = x.shape
    xp = np.pad(x, ((0, 0), (1, 1)))
    n_out = (n + 2 - 3) // stride + 1
    cols = np.stack([xp[:, k:k + stride * n_out:stride] for k in range(3)], axis=2)  # c x t x 3
    return np.einsum("oik,itk->ot", w, cols) + b.reshape(-1, 1)


def encoder(hp, t, mel):
    x = gelu(conv1d(mel, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2))
    x = x.T + t["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d" % i
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_audio_head"], False)
        h = layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"])
        x = x + gelu(h @ t[p + ".mlp.0.weight"].T + t[p + ".mlp.0.bias"]) @ \
            t[p + ".mlp.2.weight"].T + t[p + ".mlp.2.bias"]
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def decoder_logits(hp, t, audio, tokens):
    emb = t["decoder.token_embedding.weight"]
    x = emb[tokens] + t["decoder.positional_embedding"][: len(tokens)]
    for j in range(hp["n_text_layer"]):
        p = "decoder.blocks.%d" % j
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_text_head"], True)
        h = layer_norm(x, t[p + ".cross_attn_ln.weight"], t[p + ".cross_attn_ln.bias"])
        x = x + attention(t, p + ".cross_attn", h, audio, hp["n_text_head"], False)
        h = layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"])
        x = x + gelu(h @ t[p + ".mlp.0.weight"].T + t[p + ".mlp.0.bias"]) @ \
            t[p + ".mlp.2.weight"].T + t[p + ".mlp.2.bias"]
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x @ emb.T


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True)
    ap.add_argument("--audio", required=True, help="raw float32 samples")
    ap.add_argument("--tokens", required=True, help="comma-separated decoder input")
    ap.add_argument("--prompt", type=int, default=4, help="leading tokens that form the prompt")
    ap.add_argument("--greedy", type=int, default=0)
    ap.add_argument("--detect-language", action="store_true")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    hp, filters, vocab, t = read_model(args.model)
    samples = np.fromfile(args.audio, dtype="<f4")
    mel = log_mel(samples, filters)
    window = np.zeros((mel.shape[0], 3000))
    k = min(3000, mel.shape[1])
    window[:, :k] = mel[:, :k]
    audio = encoder(hp, t, window)
    tokens = [int(v) for v in args.tokens.split(",")]
    os.makedirs(args.out, exist_ok=True)
    if args.detect_language:
        sot = tokens[0]
        languages = 100 if hp["n_vocab"] >= 51866 else 99
        row = decoder_logits(hp, t, audio, [sot])[-1]
        cand = row[sot + 1:sot + 1 + languages]
        order = np.argsort(cand)
        best, second = int(order[-1]), int(order[-2])
        with open(os.path.join(args.out, "language.txt"), "w") as f:
            f.write("%d %.9g %d\n" % (sot + 1 + best, cand[best] - cand[second], sot + 1 + second))
        transcribe = sot + 1 + languages + 1
        tokens = [sot, sot + 1 + best, transcribe, transcribe + 4] + tokens[4:]
    logits = decoder_logits(hp, t, audio, tokens)

    window.astype("<f8").tofile(os.path.join(args.out, "mel.f64"))
    audio.astype("<f8").tofile(os.path.join(args.out, "encoder.f64"))
    logits.astype("<f8").tofile(os.path.join(args.out, "logits.f64"))

    eot = 50257 if hp["n_vocab"] >= 51865 else 50256
    seq = tokens[: args.prompt]
    with open(os.path.join(args.out, "greedy.txt"), "w") as f:
        for _ in range(args.greedy):
            row = decoder_logits(hp, t, audio, seq)[-1].copy()
            row[eot + 1:] = -np.inf
            order = np.argsort(row)
            best, second = int(order[-1]), int(order[-2])
            finite = row[np.isfinite(row)]
            top = np.abs(finite).max()
            lse = finite.max() + math.log(np.exp(finite - finite.max()).sum())
            f.write("%d %.9g %.9g %.9g\n" % (best, row[best] - row[second], top, row[best] - lse))
            if best == eot:
                break
            seq.append(best)
    return 0


if __name__ == "__main__":
    sys.exit(main())
