"""A small pre-norm Transformer in PyTorch that computes what the translation engine computes for
an OpenNMT-py style CTranslate2 model: shared (tied) embeddings scaled by sqrt(d) plus a stored
sinusoid table (row t for position t), pre-norm layers with ReLU feed-forward, final layer
norms, output projection = the embedding matrix plus a bias.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F


def sinusoid_table(rows, dim):
    half = dim // 2
    positions = torch.arange(rows, dtype=torch.float64)[:, None]
    rates = torch.exp(-torch.arange(half, dtype=torch.float64) * math.log(10000.0) /
                      max(half - 1, 1))
    return torch.cat([torch.sin(positions * rates), torch.cos(positions * rates)], dim=1).float()


class MultiHead(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.h = heads
        self.q = nn.Linear(d, d)
        self.k = nn.Linear(d, d)
        self.v = nn.Linear(d, d)
        self.o = nn.Linear(d, d)

    def forward(self, x, src, mask):
        b, t, d = x.shape
        s = src.shape[1]
        hd = d // self.h
        q = self.q(x).view(b, t, self.h, hd).transpose(1, 2)
        k = self.k(src).view(b, s, self.h, hd).transpose(1, 2)
        v = self.v(src).view(b, s, self.h, hd).transpose(1, 2)
        w = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(hd)
        w = w.masked_fill(mask, float("-inf"))
        y = torch.matmul(torch.softmax(w, dim=-1), v)
        return self.o(y.transpose(1, 2).reshape(b, t, d))


class Layer(nn.Module):
    def __init__(self, d, ffn, heads, cross):
        super().__init__()
        self.self_ln = nn.LayerNorm(d)
        self.self_attn = MultiHead(d, heads)
        self.cross_ln = nn.LayerNorm(d) if cross else None
        self.cross_attn = MultiHead(d, heads) if cross else None
        self.ffn_ln = nn.LayerNorm(d)
        self.ffn1 = nn.Linear(d, ffn)
        self.ffn2 = nn.Linear(ffn, d)

    def forward(self, x, self_mask, memory=None, cross_mask=None, dropout=0.0):
        h = self.self_ln(x)
        x = x + F.dropout(self.self_attn(h, h, self_mask), dropout, self.training)
        if self.cross_attn is not None:
            h = self.cross_ln(x)
            x = x + F.dropout(self.cross_attn(h, memory, cross_mask), dropout, self.training)
        h = F.relu(self.ffn1(self.ffn_ln(x)))
        return x + F.dropout(self.ffn2(F.dropout(h, dropout, self.training)), dropout,
                             self.training)


class Translator(nn.Module):
    def __init__(self, vocab, d=256, ffn=1024, heads=4, enc_layers=3, dec_layers=3, positions=256,
                 pad=0, dropout=0.1):
        super().__init__()
        self.dims = dict(vocab=vocab, d=d, ffn=ffn, heads=heads, enc_layers=enc_layers,
                         dec_layers=dec_layers, positions=positions)
        self.pad = pad
        self.dropout = dropout
        self.embeddings = nn.Parameter(torch.randn(vocab, d) * d ** -0.5)
        self.register_buffer("positions", sinusoid_table(positions, d))
        self.encoder = nn.ModuleList([Layer(d, ffn, heads, False) for _ in range(enc_layers)])
        self.encoder_ln = nn.LayerNorm(d)
        self.decoder = nn.ModuleList([Layer(d, ffn, heads, True) for _ in range(dec_layers)])
        self.decoder_ln = nn.LayerNorm(d)
        self.projection_bias = nn.Parameter(torch.zeros(vocab))

    def embed(self, ids):
        d = self.embeddings.shape[1]
        x = self.embeddings[ids] * math.sqrt(d) + self.positions[: ids.shape[1]]
        return F.dropout(x, self.dropout, self.training)

    def encode(self, src):
        pad = (src == self.pad)[:, None, None, :]
        x = self.embed(src)
        for layer in self.encoder:
            x = layer(x, pad, dropout=self.dropout)
        return self.encoder_ln(x), pad

    def decode(self, tgt_in, memory, src_pad, last_only=False):
        t = tgt_in.shape[1]
        causal = torch.ones(t, t, dtype=torch.bool, device=tgt_in.device).triu(1)
        x = self.embed(tgt_in)
        for layer in self.decoder:
            x = layer(x, causal, memory, src_pad, dropout=self.dropout)
        if last_only:
            x = x[:, -1:]
        return self.decoder_ln(x) @ self.embeddings.t() + self.projection_bias

    def forward(self, src, tgt_in):
        memory, pad = self.encode(src)
        return self.decode(tgt_in, memory, pad)

    @torch.no_grad()
    def greedy(self, src, start, eos, max_len=120):
        memory, pad = self.encode(src)
        out = torch.full((src.shape[0], 1), start, dtype=torch.long)
        done = torch.zeros(src.shape[0], dtype=torch.bool)
        for _ in range(max_len):
            nxt = self.decode(out, memory, pad, last_only=True)[:, -1].argmax(-1)
            nxt = torch.where(done, torch.full_like(nxt, eos), nxt)
            out = torch.cat([out, nxt[:, None]], dim=1)
            done |= nxt == eos
            if bool(done.all()):
                break
        return out[:, 1:]
