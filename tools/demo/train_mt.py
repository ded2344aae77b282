#!/usr/bin/python3
"""Trains the demo translation model (English to Russian and back) on generated VHF sentences.

    /usr/bin/python3 tools/demo/train_mt.py --work /work/demo-train/mt

One model learns both directions: the source's script tells it which way to translate, so the
en_ru and ru_en packs can carry the same network (each pack still translates its own direction
as any pack does). --direction en_ru or ru_en trains a single direction instead.

The parallel sentences come from the traffic generator (tools/corpus/vhf_traffic.py): every
sentence pair of the training messages, the placeholder sentences of the Mayday request
template and upper-case variants of the procedure words. The first run of either direction
writes data.tsv and heldout.tsv (sentences of held-out messages that the training never
sees) and trains one SentencePiece model on both languages with spm_train (sp.model, shared by
both packs). Checkpoints <direction>.pt are rewritten every few minutes; a new run resumes.
"""

import argparse
import math
import os
import random
import re
import subprocess
import sys
import time

import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import sentencepiece as spm  # noqa: E402

import metrics  # noqa: E402
import vhf_traffic  # noqa: E402
from mt_torch import Translator  # noqa: E402

BLANK = "<blank>"  # padding, appended after the SentencePiece pieces


def upper_variant(en, ru):
    """The composed Mayday request writes the procedure words in capitals."""
    for word, ruword in (("Mayday", "Мэйдэй"), ("Pan-Pan", "Пан-пан"), ("Sécurité", "Секьюрите")):
        if word in en:
            en = en.replace(word, word.upper())
            ru = ru.replace(ruword, ruword.upper()).replace(ruword.lower(), ruword.upper())
    return en, ru


def generate(args, work):
    train, held = set(), []
    t = vhf_traffic.Traffic(random.Random(args.seed + 100))
    for m in vhf_traffic.messages(args.seed, args.messages, "train"):
        for s in m.sentences:
            train.add((s.en, s.ru))
            if random.Random(s.en).random() < 0.15:
                train.add(upper_variant(s.en, s.ru))
    for _ in range(3000):
        for s in vhf_traffic.template_placeholder_pairs(t):
            train.add((s.en, s.ru))
    for ru, en in vhf_traffic.QUICK_PHRASES:
        train.add((en, ru))
    seen = {en for en, _ in train} | {ru for _, ru in train}
    for m in vhf_traffic.messages(args.seed + 1, 4000, "heldout"):
        for s in m.sentences:
            if s.en not in seen and s.ru not in seen:
                held.append((s.en, s.ru))
                seen.add(s.en)
                seen.add(s.ru)
    train = sorted(train)
    with open(os.path.join(work, "data.tsv"), "w", encoding="utf-8") as f:
        f.writelines("%s\t%s\n" % p for p in train)
    with open(os.path.join(work, "heldout.tsv"), "w", encoding="utf-8") as f:
        f.writelines("%s\t%s\n" % p for p in held)
    text = os.path.join(work, "sp-input.txt")
    with open(text, "w", encoding="utf-8") as f:
        for en, ru in train:
            f.write(en + "\n" + ru + "\n")
    subprocess.run(["spm_train", "--input=" + text, "--model_prefix=" + os.path.join(work, "sp"),
                    "--vocab_size=%d" % args.pieces, "--model_type=unigram",
                    "--character_coverage=1.0", "--num_threads=1", "--minloglevel=2",
                    "--random_seed=%d" % args.seed, "--input_sentence_size=2000000",
                    "--shuffle_input_sentence=true"], check=True)


def read_pairs(path):
    with open(path, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]


def vocabulary(work):
    with open(os.path.join(work, "sp.vocab"), encoding="utf-8") as f:
        return [line.split("\t")[0] for line in f if line.strip("\n")] + [BLANK]


class Data:
    def __init__(self, work, direction):
        self.sp = spm.SentencePieceProcessor(model_file=os.path.join(work, "sp.model"))
        self.vocab = vocabulary(work)
        self.ids = {p: i for i, p in enumerate(self.vocab)}
        self.pad = self.ids[BLANK]
        self.bos, self.eos = self.ids["<s>"], self.ids["</s>"]
        data = read_pairs(os.path.join(work, "data.tsv"))
        held = read_pairs(os.path.join(work, "heldout.tsv"))
        ways = {"en_ru": [(0, 1)], "ru_en": [(1, 0)], "both": [(0, 1), (1, 0)]}[direction]
        self.pairs = [(p[a], p[b]) for a, b in ways for p in data]
        # Held-out sentences per direction, for the figures of each pack.
        self.held = {("en_ru" if a == 0 else "ru_en"): [(p[a], p[b]) for p in held]
                     for a, b in ways}
        self.encoded = [(self.encode(a), self.encode(b)) for a, b in self.pairs]
        # The fixed phrases (no name or number: nothing Latin or numeric on the Russian side)
        # occur once each among some hundred thousand pairs; --fixed-share draws them more often.
        self.fixed = [i for i, (a, b) in enumerate(self.pairs)
                      if not re.search(r"[A-Za-z0-9]", b if re.search(r"[А-Яа-я]", b) else a)]
        self.fixed_share = 0.0

    def encode(self, text):
        # The engine maps the tokenizer's pieces to ids by their text, as done here.
        return [self.ids.get(p, 0) for p in self.sp.encode(text, out_type=str)]

    def decode(self, ids):
        pieces = [self.vocab[i] for i in ids if i not in (self.bos, self.eos, self.pad)]
        return "".join(pieces).replace("\u2581", " ").strip()

    def batch(self, rng, size):
        picks = [self.encoded[self.fixed[rng.randrange(len(self.fixed))]
                              if self.fixed and rng.random() < self.fixed_share
                              else rng.randrange(len(self.encoded))] for _ in range(size)]
        s_len = max(len(s) for s, _ in picks)
        t_len = max(len(t) for _, t in picks) + 1
        src = torch.full((size, s_len), self.pad, dtype=torch.long)
        tin = torch.full((size, t_len), self.pad, dtype=torch.long)
        tout = torch.full((size, t_len), self.pad, dtype=torch.long)
        for i, (s, t) in enumerate(picks):
            src[i, :len(s)] = torch.tensor(s)
            tin[i, :len(t) + 1] = torch.tensor([self.bos] + t)
            tout[i, :len(t) + 1] = torch.tensor(t + [self.eos])
        return src, tin, tout


def evaluate(model, data, pairs):
    model.eval()
    hyps = []
    for i in range(0, len(pairs), 50):
        chunk = pairs[i:i + 50]
        enc = [data.encode(s) for s, _ in chunk]
        width = max(len(e) for e in enc)
        src = torch.full((len(enc), width), data.pad, dtype=torch.long)
        for j, e in enumerate(enc):
            src[j, :len(e)] = torch.tensor(e)
        for row in model.greedy(src, data.bos, data.eos).tolist():
            cut = row.index(data.eos) if data.eos in row else len(row)
            hyps.append(data.decode(row[:cut]))
    model.train()
    exact = sum(h == r for h, (_, r) in zip(hyps, pairs)) / len(pairs)
    return exact, metrics.chrf([(r, h) for h, (_, r) in zip(hyps, pairs)]), hyps[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", required=True)
    ap.add_argument("--direction", choices=["en_ru", "ru_en", "both"], default="both")
    ap.add_argument("--messages", type=int, default=150000)
    ap.add_argument("--pieces", type=int, default=4000)
    ap.add_argument("--steps", type=int, default=5000)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--d", type=int, default=256)
    ap.add_argument("--ffn", type=int, default=768)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--lr", type=float, default=7e-4)
    ap.add_argument("--warmup", type=int, default=400)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--fixed-share", type=float, default=0.0,
                    help="share of each batch drawn from the fixed phrases")
    ap.add_argument("--schedule-from", type=int, default=0,
                    help="the step the warm-up and the cosine decay start from (fine-tuning)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    torch.set_num_threads(args.threads)
    log = open(os.path.join(args.work, args.direction + "-log.txt"), "a", buffering=1)

    def say(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        log.write(line + "\n")

    if not os.path.exists(os.path.join(args.work, "sp.model")):
        generate(args, args.work)
    data = Data(args.work, args.direction)
    data.fixed_share = args.fixed_share
    say("%s: %d training pairs, %s held-out, %d pieces" % (
        args.direction, len(data.pairs), {k: len(v) for k, v in data.held.items()},
        len(data.vocab)))
    torch.manual_seed(args.seed)
    model = Translator(len(data.vocab), d=args.d, ffn=args.ffn, enc_layers=args.layers,
                       dec_layers=args.layers, pad=data.pad)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr, betas=(0.9, 0.98), eps=1e-9)
    ckpt = os.path.join(args.work, args.direction + ".pt")
    step = 0
    if os.path.exists(ckpt):
        state = torch.load(ckpt)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["opt"])
        step = state["step"]
        say("resumed at step %d" % step)

    def save():
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                    "dims": model.dims, "vocab": data.vocab}, ckpt + ".tmp")
        os.replace(ckpt + ".tmp", ckpt)

    t0, last = time.time(), time.time()
    total = 0.0
    while step < args.steps:
        rng = random.Random(args.seed * 1000003 + step)
        src, tin, tout = data.batch(rng, args.batch)
        since = step - args.schedule_from
        p = min(1.0, since / max(1, args.steps - args.schedule_from))
        lr = args.lr * min(1.0, (since + 1) / args.warmup) * (0.5 * (1 + math.cos(math.pi * p)))
        for g in opt.param_groups:
            g["lr"] = max(lr, 1e-5)
        logits = model(src, tin)
        loss = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), tout.reshape(-1),
                               ignore_index=data.pad, label_smoothing=0.1)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        total += float(loss)
        if step % 100 == 0:
            say("step %d loss %.4f lr %.2e %.1f steps/s" % (step, total / 100, lr,
                                                          100 / (time.time() - t0)))
            total, t0 = 0.0, time.time()
        if step % 1000 == 0 or step == args.steps:
            for way, pairs in data.held.items():
                exact, chrf, first = evaluate(model, data, pairs[:200])
                say("eval step %d %s: exact %.3f chrF %.1f; %r" % (step, way, exact, chrf, first))
            fixed = [data.pairs[i] for i in data.fixed[::max(1, len(data.fixed) // 200)]]
            exact, chrf, first = evaluate(model, data, fixed)
            say("eval step %d fixed phrases (both ways): exact %.3f chrF %.1f" % (step, exact, chrf))
        if time.time() - last > 300:
            save()
            last = time.time()
    save()
    say("done at step %d" % step)


if __name__ == "__main__":
    main()
