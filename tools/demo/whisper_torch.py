"""The Whisper network in PyTorch, for training small models of the standard layout.

Same computation as the engine: conv1 (k3) + GELU, conv2 (k3, stride 2) + GELU, fixed sinusoid
positions, pre-norm blocks, exact (erf) GELU, layer norm eps 1e-5, no key biases, tied token
embedding as the output projection. Only the token rows the model uses are parameters: every
other row of the 51,865-row embedding is zero in the file, so its logit is exactly 0 and the
full-vocabulary loss is the loss over the used rows plus a constant count of zero logits.
"""

import ctypes
import contextlib
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

N_VOCAB = 51865
EOT = 50257
SOT = 50258
LANG = {"en": 50259, "ru": 50263}
TRANSCRIBE = 50359
NO_SPEECH = 50362
NO_TIMESTAMPS = 50363
PROMPT = 4  # sot, language, transcribe, no-timestamps


def _openblas():
    """Debian's torch multiplies through OpenBLAS; its thread count is set here at run time."""
    for line in open("/proc/self/maps"):
        path = line.split()[-1]
        if "openblas" in path and path.endswith(".so") or "libopenblas" in path:
            try:
                lib = ctypes.CDLL(path)
                lib.openblas_set_num_threads
                return lib
            except (OSError, AttributeError):
                pass
    return None


_BLAS = _openblas()
_BLAS_THREADS = [torch.get_num_threads()]


def set_threads(n):
    torch.set_num_threads(n)
    _BLAS_THREADS[0] = n
    if _BLAS is not None:
        _BLAS.openblas_set_num_threads(n)


@contextlib.contextmanager
def single_threaded_blas():
    """Batched products of many small matrices: torch runs the batch in parallel itself, and
    a multi-threaded BLAS inside each of those calls only oversubscribes the cores."""
    switch = _BLAS is not None and _BLAS_THREADS[0] != 1
    if switch:
        _BLAS.openblas_set_num_threads(1)
    try:
        yield
    finally:
        if switch:
            _BLAS.openblas_set_num_threads(_BLAS_THREADS[0])


class AttentionCore(torch.autograd.Function):
    """softmax(q·kᵀ·scale [causal]) · v over (batch, heads, positions, head width)."""

    @staticmethod
    def forward(ctx, q, k, v, scale, causal):
        with single_threaded_blas():
            w = torch.matmul(q, k.transpose(-1, -2)) * scale
            if causal:
                t, s = w.shape[-2:]
                w = w.masked_fill(torch.ones(t, s, dtype=torch.bool).triu(1), float("-inf"))
            w = torch.softmax(w, dim=-1)
            y = torch.matmul(w, v)
        ctx.save_for_backward(q, k, v, w)
        ctx.scale = scale
        return y

    @staticmethod
    def backward(ctx, gy):
        q, k, v, w = ctx.saved_tensors
        with single_threaded_blas():
            gv = torch.matmul(w.transpose(-1, -2), gy)
            gw = torch.matmul(gy, v.transpose(-1, -2))
            gs = w * (gw - (gw * w).sum(-1, keepdim=True)) * ctx.scale
            gq = torch.matmul(gs, k)
            gk = torch.matmul(gs.transpose(-1, -2), q)
        return gq, gk, gv, None, None


def sinusoids(length, channels):
    half = channels // 2
    inc = math.log(10000) / (half - 1)
    inv = torch.exp(-inc * torch.arange(half, dtype=torch.float64))
    t = torch.arange(length, dtype=torch.float64)[:, None] * inv[None, :]
    return torch.cat([torch.sin(t), torch.cos(t)], dim=1).float()


class Attention(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.h = heads
        self.query = nn.Linear(d, d)
        self.key = nn.Linear(d, d, bias=False)
        self.value = nn.Linear(d, d)
        self.out = nn.Linear(d, d)

    def forward(self, x, kv=None, causal=False, weights=None):
        """weights: a list that gets this attention's weights (b, heads, t, s), kept in the
        autograd graph (the plain, slower path), for a loss on where the attention looks."""
        b, t, d = x.shape
        src = x if kv is None else kv
        s = src.shape[1]
        hd = d // self.h
        q = self.query(x).view(b, t, self.h, hd).transpose(1, 2)
        k = self.key(src).view(b, s, self.h, hd).transpose(1, 2)
        v = self.value(src).view(b, s, self.h, hd).transpose(1, 2)
        if weights is None:
            y = AttentionCore.apply(q, k, v, hd ** -0.5, causal)
        else:
            w = torch.softmax(torch.matmul(q, k.transpose(-1, -2)) * hd ** -0.5, dim=-1)
            weights.append(w)
            y = torch.matmul(w, v)
        return self.out(y.transpose(1, 2).reshape(b, t, d))


class Block(nn.Module):
    def __init__(self, d, heads, cross):
        super().__init__()
        self.attn_ln = nn.LayerNorm(d)
        self.attn = Attention(d, heads)
        self.cross_attn_ln = nn.LayerNorm(d) if cross else None
        self.cross_attn = Attention(d, heads) if cross else None
        self.mlp_ln = nn.LayerNorm(d)
        self.mlp = nn.Sequential(nn.Linear(d, 4 * d), nn.GELU(), nn.Linear(4 * d, d))

    def forward(self, x, audio=None, causal=False, cross_weights=None):
        x = x + self.attn(self.attn_ln(x), causal=causal)
        if self.cross_attn is not None:
            x = x + self.cross_attn(self.cross_attn_ln(x), kv=audio, weights=cross_weights)
        return x + self.mlp(self.mlp_ln(x))


class Encoder(nn.Module):
    def __init__(self, mels, d, heads, layers, ctx=1500):
        super().__init__()
        self.conv1 = nn.Conv1d(mels, d, 3, padding=1)
        self.conv2 = nn.Conv1d(d, d, 3, stride=2, padding=1)
        self.register_buffer("positional_embedding", sinusoids(ctx, d))
        self.blocks = nn.ModuleList([Block(d, heads, False) for _ in range(layers)])
        self.ln_post = nn.LayerNorm(d)

    def forward(self, mel):  # (b, mels, frames), frames even and <= 3000
        x = F.gelu(self.conv1(mel))
        x = F.gelu(self.conv2(x)).transpose(1, 2)
        x = x + self.positional_embedding[: x.shape[1]]
        for blk in self.blocks:
            x = blk(x)
        return self.ln_post(x)


class Decoder(nn.Module):
    def __init__(self, used_ids, d, heads, layers, ctx=448):
        super().__init__()
        used = torch.tensor(sorted(used_ids), dtype=torch.long)
        self.register_buffer("used_ids", used)
        index = torch.full((N_VOCAB,), -1, dtype=torch.long)
        index[used] = torch.arange(len(used))
        self.register_buffer("index", index)
        self.unused = N_VOCAB - len(used)
        self.token_embedding = nn.Parameter(torch.randn(len(used), d) * 0.02)
        self.positional_embedding = nn.Parameter(torch.randn(ctx, d) * 0.01)
        self.blocks = nn.ModuleList([Block(d, heads, True) for _ in range(layers)])
        self.ln = nn.LayerNorm(d)

    def forward(self, tokens, audio, cross_weights=None):
        """tokens: full-vocabulary ids (b, t); returns logits over the used rows (b, t, used)."""
        x = self.token_embedding[self.index[tokens]] + self.positional_embedding[: tokens.shape[1]]
        for blk in self.blocks:
            x = blk(x, audio, causal=True, cross_weights=cross_weights)
        return self.ln(x) @ self.token_embedding.t()

    def log_probs(self, logits):
        """Log-softmax over all 51,865 ids, returned for the used rows only."""
        zeros = torch.full(logits.shape[:-1] + (1,), math.log(self.unused), dtype=logits.dtype,
                           device=logits.device)
        lse = torch.logsumexp(torch.cat([logits, zeros], dim=-1), dim=-1, keepdim=True)
        return logits - lse


def diagonal_attention_loss(weights, text_lengths, audio_positions, width=0.15):
    """Share of cross-attention that falls off the diagonal of text against audio.

    Synthetic speech is spoken at an even rate, so the j-th of L text tokens lies near j/L of
    the way through the audio; a penalty 1 - exp(-(j/L - t/T)^2 / 2 width^2) on every weight
    (1 beyond the audio) teaches the decoder to read the audio in order long before it would
    find that by itself. Queries: the no-timestamps token and each text token (they predict
    the L tokens and end-of-text). Recordings without text (no speech) take no part."""
    w0 = weights[0]
    b, _, t, s = w0.shape
    j = torch.arange(t, dtype=torch.float32)[None, :] - (PROMPT - 1)  # (1, t)
    L = text_lengths.float().clamp(min=1)[:, None]
    valid = (j >= 0) & (j <= text_lengths[:, None]) & (text_lengths[:, None] > 0)
    n = (j / L).clamp(0, 1)  # (b, t)
    pos = torch.arange(s, dtype=torch.float32)[None, :]
    T = audio_positions.float().clamp(min=1)[:, None]
    a = (pos / T)  # (b, s)
    penalty = 1 - torch.exp(-((n[:, :, None] - a[:, None, :]) ** 2) / (2 * width ** 2))
    penalty = torch.where(pos[None] >= T[:, :, None], torch.ones_like(penalty), penalty)
    total = sum((w * penalty[:, None]).sum(-1) for w in weights)  # (b, heads, t)
    count = valid.sum() * w0.shape[1] * len(weights)
    return (total * valid[:, None]).sum() / count.clamp(min=1)


class Whisper(nn.Module):
    def __init__(self, used_ids, d=256, heads=4, enc_layers=4, dec_layers=4, mels=80,
                 ctc_classes=0):
        super().__init__()
        self.dims = dict(d=d, heads=heads, enc_layers=enc_layers, dec_layers=dec_layers,
                         mels=mels)
        self.encoder = Encoder(mels, d, heads, enc_layers)
        self.decoder = Decoder(used_ids, d, heads, dec_layers)
        # Training aid only, not part of the file: a CTC head on the encoder output (classes =
        # characters + blank) makes the encoder learn the sounds before the decoder has learnt
        # to lean on the audio, instead of the decoder learning the traffic as a language model.
        self.ctc = nn.Linear(d, ctc_classes) if ctc_classes else None

    def loss(self, mel, tokens, targets, ctc_targets=None, ctc_lengths=None, ctc_weight=0.3,
             guide=None):
        """targets: full ids, -1 where no loss is taken. Mean negative log-likelihood, plus the
        weighted CTC loss per target token when CTC targets (concatenated) are given, plus
        guide[2] times the diagonal-attention loss when guide = (text lengths, audio positions,
        weight) is given."""
        audio = self.encoder(mel)
        cross = [] if guide is not None else None
        lp = self.decoder.log_probs(self.decoder(tokens, audio, cross))
        mask = targets >= 0
        idx = self.decoder.index[targets.clamp(min=0)]
        nll = -lp.gather(-1, idx.clamp(min=0).unsqueeze(-1)).squeeze(-1)
        loss = (nll * mask).sum() / mask.sum()
        if self.ctc is not None and ctc_targets is not None:
            logp = F.log_softmax(self.ctc(audio), dim=-1).transpose(0, 1)  # (T, B, C)
            frames = torch.full((mel.shape[0],), logp.shape[0], dtype=torch.long)
            ctc = F.ctc_loss(logp, ctc_targets, frames, ctc_lengths, blank=self.ctc.out_features - 1,
                             reduction="sum", zero_infinity=True)
            loss = loss + ctc_weight * ctc / max(1, int(ctc_lengths.sum()))
        if guide is not None:
            loss = loss + guide[2] * diagonal_attention_loss(cross, guide[0], guide[1])
        return loss, mask.sum()

    @torch.no_grad()
    def transcribe(self, mel, language=None, max_tokens=200):
        """Greedy decoding of one window as the engine does it (for quick checks in training)."""
        audio = self.encoder(mel[None])
        dec = self.decoder
        first = dec.log_probs(dec(torch.tensor([[SOT]]), audio))[0, -1]
        if language is None:
            langs = {code: float(first[dec.index[tok]]) for code, tok in LANG.items()}
            language = max(langs, key=langs.get)
        seq = [SOT, LANG[language], TRANSCRIBE, NO_TIMESTAMPS]
        out = []
        for _ in range(max_tokens):
            logits = dec(torch.tensor([seq]), audio)[0, -1]
            ids = dec.used_ids
            # Special tokens above end-of-text are never sampled; unused rows have logit 0.
            allowed = ids <= EOT
            best = int(torch.argmax(torch.where(allowed, logits, torch.tensor(-1e30))))
            tok = int(ids[best])
            if tok == EOT or float(logits[best]) < 0:  # < 0: an unused, empty row would win
                break
            if tok == EOT:
                break
            out.append(tok)
            seq.append(tok)
        return language, out
