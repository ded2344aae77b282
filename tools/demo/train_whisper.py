#!/usr/bin/python3
"""Trains the demo Whisper model on the synthetic VHF corpus; resumable, seeded.

    /usr/bin/python3 tools/demo/train_whisper.py --corpus /work/demo-train/corpus/train \\
        --heldout /work/demo-train/corpus/heldout --work /work/demo-train/whisper

The work folder gets bpe.json (the vocabulary, learned from the training transcripts on the
first run), ckpt.pt (model, optimiser and step, rewritten every few minutes; a new run
continues from it), snapshots step-N.pt, and log.txt.

Every batch is drawn from a generator seeded with (seed, step), and the radio channel and the
features are made afresh for each batch, so a resumed run sees the batches an uninterrupted
one would have seen. Features are the engine's log-mel frames (features.py). Windows:
- "trimmed": the recording plus a little silence (most of the run, cheap);
- "long": the recording padded with silence to a random length up to the full 3000 frames;
- "full": the full 3000-frame window the program decodes by default.
The share of each changes with the step (--full-from: the step from which half of the
batches are full windows).
"""

import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch

# oneDNN's convolution backward gives wrong, run-to-run different weight gradients here
# (occasionally infinite); the native convolution is exact.
torch.backends.mkldnn.enabled = False

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import features  # noqa: E402
import metrics  # noqa: E402
import radio_channel  # noqa: E402
import whisper_torch as W  # noqa: E402
from bpe import Bpe  # noqa: E402

NO_SPEECH_SHARE = 0.03
# Characters of the CTC training aid (lower case, punctuation dropped); index len = blank.
CTC_CHARS = " abcdefghijklmnopqrstuvwxyzé0123456789абвгдеёжзийклмнопрстуфхцчшщъыьэюя-"
CTC_INDEX = {c: i for i, c in enumerate(CTC_CHARS)}


def ctc_chars(text):
    out = [CTC_INDEX[c] for c in text.lower() if c in CTC_INDEX]
    return [c for k, c in enumerate(out) if c != 0 or (k > 0 and out[k - 1] != 0)]


class Corpus:
    def __init__(self, folder):
        with open(os.path.join(folder, "utterances.jsonl"), encoding="utf-8") as f:
            self.items = [json.loads(line) for line in f]
        self.pcm = np.memmap(os.path.join(folder, "speech.i16"), dtype="<i2", mode="r")
        lengths = np.array([u["samples"] for u in self.items])
        self.by_length = np.argsort(lengths, kind="stable")

    def audio(self, i):
        u = self.items[i]
        return self.pcm[u["offset"]: u["offset"] + u["samples"]].astype(np.float32) / 32768.0


def tokens_for(bpe, lang, text):
    ids = bpe.encode(" " + text)
    inp = [W.SOT, W.LANG[lang], W.TRANSCRIBE, W.NO_TIMESTAMPS] + ids
    tgt = [W.LANG[lang], -1, -1] + ids + [W.EOT]
    return inp, tgt


def no_speech(rng):
    """Carrier noise, clicks and squelch tails without a voice."""
    n = int(rng.uniform(0.5, 4.0) * 16000)
    x = radio_channel.hiss(rng, n) * rng.uniform(0.005, 0.2)
    for _ in range(rng.integers(0, 3)):
        k = radio_channel.click(rng)
        at = rng.integers(0, n - len(k))
        x[at:at + len(k)] += k
    return x.astype(np.float32)


def trimmed_positions(samples):
    """Encoder positions the engine's short-utterance path keeps for this much audio."""
    return min(1500, 64 * math.ceil((math.ceil(samples / 320) + 50) / 64))


def window_kind(rng, step, args):
    if step >= args.full_from:
        return "full" if rng.random() < 0.5 else ("long" if rng.random() < 0.3 else "trimmed")
    return "long" if rng.random() < args.long_share else "trimmed"


def make_batch(corpus, bpe, args, step, split_seed=0):
    rng = np.random.default_rng([args.seed, split_seed, step])
    kind = window_kind(rng, step, args)
    # Neighbours in length order, so the padding inside a batch stays small. Until
    # --easy-until only the shorter recordings and the quieter channels: the encoder finds the
    # sounds sooner on those.
    n = len(corpus.items)
    easy = step < args.easy_until
    anchor = int(rng.integers(0, int(n * 0.45) if easy else n))
    # --long-bias: a share of the batches from the longest quarter, where the distress and
    # warning calls are (positions, call signs, MMSI numbers) and where errors gather.
    if args.long_bias > 0 and not easy and rng.random() < args.long_bias:
        anchor = int(rng.integers(int(n * 0.75), n))
    lo, hi = max(0, anchor - 150), min(n, anchor + 150)
    probe = corpus.items[corpus.by_length[anchor]]["samples"] // 160 + 150
    width = 3000 if kind != "trimmed" else min(3000, probe)
    size = max(1, min(args.max_batch, args.batch_frames // width))
    picks = corpus.by_length[rng.integers(lo, hi, size)]
    audio, toks, chars, text_lengths = [], [], [], []
    for i in picks:
        if rng.random() < NO_SPEECH_SHARE:
            x = no_speech(rng)
            lang = "en" if rng.random() < 0.5 else "ru"
            inp = [W.SOT, W.LANG[lang], W.TRANSCRIBE, W.NO_TIMESTAMPS]
            tgt = [W.NO_SPEECH, -1, -1, W.EOT]
            chars.append([])
            text_lengths.append(0)
        else:
            u = corpus.items[i]
            snr = radio_channel.snr_for(rng)
            if easy and snr is not None and snr < 20:
                snr = None if rng.random() < 0.5 else 20.0
            x = radio_channel.transmit(corpus.audio(i), rng, snr)
            inp, tgt = tokens_for(bpe, u["lang"], u["text"])
            chars.append(ctc_chars(u["text"]))
            text_lengths.append(len(inp) - W.PROMPT)
        audio.append(x[: 30 * 16000])
        toks.append((inp, tgt))
    longest = max(len(x) for x in audio) // 160 + 1
    if kind == "full":
        frames = 3000
    elif kind == "long":
        frames = int(rng.integers(longest, 3001))
    else:
        frames = 2 * trimmed_positions(max(len(x) for x in audio))
    frames = min(3000, frames + (frames & 1))
    mel = np.stack([features.log_mel(x, frames) for x in audio])
    width_t = max(len(t[0]) for t in toks)
    inp = np.full((len(toks), width_t), W.EOT, np.int64)
    tgt = np.full((len(toks), width_t), -1, np.int64)
    for j, (a, b) in enumerate(toks):
        a = list(a)
        # Some text tokens replaced by random ones: the decoder must read the audio, not
        # guess the rest of a call from its first words.
        for k in range(W.PROMPT, len(a)):
            if rng.random() < args.token_noise:
                a[k] = int(rng.integers(0, len(bpe)))
        inp[j, :len(a)] = a
        tgt[j, :len(b)] = b
    ctc_targets = torch.tensor([t for c in chars for t in c], dtype=torch.long)
    ctc_lengths = torch.tensor([len(c) for c in chars], dtype=torch.long)
    guide = (torch.tensor(text_lengths, dtype=torch.long),
             torch.tensor([math.ceil(min(len(x), frames * 160) / 320) for x in audio],
                          dtype=torch.long))
    return (torch.from_numpy(mel), torch.from_numpy(inp), torch.from_numpy(tgt), kind,
            ctc_targets, ctc_lengths, guide)


class Batches(torch.utils.data.IterableDataset):
    def __init__(self, corpus, bpe, args, start):
        self.corpus, self.bpe, self.args, self.start = corpus, bpe, args, start

    def __iter__(self):
        step = self.start
        while True:
            yield make_batch(self.corpus, self.bpe, self.args, step)
            step += 1


def lr_at(step, args):
    """Warm-up, then cosine decay; --schedule-from starts the schedule again at that step."""
    step -= args.schedule_from
    total = args.steps - args.schedule_from
    if step < args.warmup:
        return args.lr * (step + 1) / args.warmup
    p = min(1.0, (step - args.warmup) / max(1, total - args.warmup))
    return args.lr_min + 0.5 * (args.lr - args.lr_min) * (1 + math.cos(math.pi * p))


def used_ids(bpe):
    return list(range(len(bpe))) + [W.EOT, W.SOT, W.LANG["en"], W.LANG["ru"], W.TRANSCRIBE,
                                    W.NO_SPEECH, W.NO_TIMESTAMPS]


def build_model(bpe, dims, ctc=False):
    return W.Whisper(used_ids(bpe), dims["d"], dims["heads"], dims["enc_layers"],
                     dims["dec_layers"], ctc_classes=len(CTC_CHARS) + 1 if ctc else 0)


def evaluate(model, bpe, heldout, count, seed):
    """Greedy WER and language accuracy on held-out recordings, clean and at 10 dB, in windows
    trimmed as the engine's short-utterance path trims them."""
    model.eval()
    rng = np.random.default_rng(seed)
    picks = rng.choice(len(heldout.items), size=min(count, len(heldout.items)), replace=False)
    out = {}
    for mode, snr in (("clean", None), ("10 dB", 10.0)):
        pairs, lang_ok = [], 0
        for i in picks:
            u = heldout.items[i]
            r = np.random.default_rng([seed, int(i)])
            x = radio_channel.transmit(heldout.audio(int(i)), r, snr)
            mel = torch.from_numpy(features.log_mel(x, 2 * trimmed_positions(len(x))))
            lang, ids = model.transcribe(mel)
            lang_ok += lang == u["lang"]
            pairs.append((u["text"], bpe.decode(ids)))
        out[mode] = (metrics.wer(pairs), lang_ok / len(picks), pairs[0][1])
    model.train()
    return out


def start_as_identity(model, new_names):
    """Blocks added on top of a trained model (more --enc-layers or --dec-layers than the
    checkpoint has) start by passing their input through: their output projections are zero,
    so the grown model computes what the trained one did and training goes on from there."""
    with torch.no_grad():
        for name, p in model.named_parameters():
            if name in new_names and ("attn.out." in name or ".mlp.2." in name):
                p.zero_()


def save(path, model, opt, step, dims):
    tmp = path + ".tmp"
    torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                "dims": dims}, tmp)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--heldout", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--vocab", type=int, default=2000, help="BPE ids (bytes and merges)")
    ap.add_argument("--d", type=int, default=256)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--enc-layers", type=int, default=3)
    ap.add_argument("--dec-layers", type=int, default=3)
    ap.add_argument("--steps", type=int, default=3600)
    ap.add_argument("--full-from", type=int, default=2800)
    ap.add_argument("--long-share", type=float, default=0.06)
    ap.add_argument("--batch-frames", type=int, default=9000)
    ap.add_argument("--max-batch", type=int, default=24)
    ap.add_argument("--lr", type=float, default=6e-4)
    ap.add_argument("--lr-min", type=float, default=2e-5)
    ap.add_argument("--warmup", type=int, default=300)
    ap.add_argument("--schedule-from", type=int, default=0)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--blas-threads", type=int, default=6)
    ap.add_argument("--ctc-weight", type=float, default=0.5)
    ap.add_argument("--guide-weight", type=float, default=0.0,
                    help="weight of the diagonal-attention loss at --guide-from")
    ap.add_argument("--guide-from", type=int, default=0)
    ap.add_argument("--guide-steps", type=int, default=1500,
                    help="steps over which the diagonal-attention weight falls to 0")
    ap.add_argument("--token-noise", type=float, default=0.0,
                    help="share of the decoder's input text tokens replaced by random ones")
    ap.add_argument("--easy-until", type=int, default=0,
                    help="steps of short recordings on quiet channels first")
    ap.add_argument("--long-bias", type=float, default=0.0,
                    help="share of the batches drawn from the longest quarter of the recordings")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eval-every", type=int, default=700)
    ap.add_argument("--save-minutes", type=float, default=8.0)
    ap.add_argument("--snapshot-every", type=int, default=1000)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    log = open(os.path.join(args.work, "log.txt"), "a", buffering=1)

    def say(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        log.write(line + "\n")

    corpus, heldout = Corpus(args.corpus), Corpus(args.heldout)
    bpe_path = os.path.join(args.work, "bpe.json")
    if not os.path.exists(bpe_path):
        texts = [" " + u["text"] for u in corpus.items]
        Bpe.train(texts, args.vocab).save(bpe_path)
    bpe = Bpe.load(bpe_path)

    torch.manual_seed(args.seed)
    W.set_threads(args.threads)
    W._BLAS_THREADS[0] = args.blas_threads
    if W._BLAS is not None:
        W._BLAS.openblas_set_num_threads(args.blas_threads)
    ckpt_path = os.path.join(args.work, "ckpt.pt")
    dims = dict(d=args.d, heads=args.heads, enc_layers=args.enc_layers,
                dec_layers=args.dec_layers, vocab=len(bpe))
    model = build_model(bpe, dims, ctc=args.ctc_weight > 0)
    decay = [p for n, p in model.named_parameters() if p.dim() >= 2]
    other = [p for n, p in model.named_parameters() if p.dim() < 2]
    opt = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01},
                             {"params": other, "weight_decay": 0.0}], lr=args.lr,
                            betas=(0.9, 0.98), eps=1e-8)
    step = 0
    rewarm_from = None
    if os.path.exists(ckpt_path):
        state = torch.load(ckpt_path)
        own = model.state_dict()
        kept = {k: v for k, v in state["model"].items() if k in own and own[k].shape == v.shape}
        missing, _ = model.load_state_dict(kept, strict=False)
        if missing:  # a head or blocks added since: the optimiser starts afresh
            start_as_identity(model, set(missing))
            say("resumed without optimiser state; new parameters: %s" % missing)
            rewarm_from = state["step"]
        else:
            opt.load_state_dict(state["opt"])
        step = state["step"]
        say("resumed at step %d" % step)
    else:
        say("start: %s, %d parameters, %d recordings" % (
            json.dumps(dims), sum(p.numel() for p in model.parameters()), len(corpus.items)))
    say("args: " + json.dumps(vars(args)))

    def worker_init(_):
        if W._BLAS is not None:
            W._BLAS.openblas_set_num_threads(1)

    loader = torch.utils.data.DataLoader(Batches(corpus, bpe, args, step), batch_size=None,
                                         num_workers=1, prefetch_factor=4,
                                         worker_init_fn=worker_init)
    t0 = time.time()
    last_save = t0
    seen = 0
    run_loss = 0.0
    run_n = 0
    model.train()
    for mel, inp, tgt, kind, ctc_targets, ctc_lengths, guide in loader:
        if step >= args.steps:
            break
        lr = lr_at(step, args)
        if rewarm_from is not None:  # fresh moments: ramp up again over 100 steps
            lr *= min(1.0, (step - rewarm_from + 1) / 100)
        for g in opt.param_groups:
            g["lr"] = lr
        gw = args.guide_weight * max(0.0, 1.0 - (step - args.guide_from) / max(1, args.guide_steps))
        loss, _ = model.loss(mel, inp, tgt, ctc_targets, ctc_lengths, args.ctc_weight,
                             (guide[0], guide[1], gw) if gw > 0 and step >= args.guide_from
                             else None)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        step += 1
        if not (torch.isfinite(loss) and torch.isfinite(norm)):
            # One bad batch must not poison the weights: skip it.
            say("step %d skipped: loss %s, gradient norm %s" % (step, float(loss), float(norm)))
            continue
        opt.step()
        seen += mel.shape[0]
        run_loss += float(loss)
        run_n += 1
        if step % 50 == 0:
            dt = time.time() - t0
            say("step %d loss %.4f lr %.2e %.2f rec/s (%s batch of %d x %d)" % (
                step, run_loss / run_n, lr_at(step, args), seen / dt, kind, mel.shape[0],
                mel.shape[2]))
            run_loss, run_n = 0.0, 0
        if step % args.eval_every == 0 or step == args.steps:
            e = evaluate(model, bpe, heldout, 24, 1234)
            say("eval step %d: WER clean %.3f (lang %.2f), 10 dB %.3f (lang %.2f); %r" % (
                step, e["clean"][0], e["clean"][1], e["10 dB"][0], e["10 dB"][1],
                e["10 dB"][2][:120]))
        if time.time() - last_save > args.save_minutes * 60 or step == args.steps:
            save(ckpt_path, model, opt, step, dims)
            last_save = time.time()
        if step % args.snapshot_every == 0:
            save(os.path.join(args.work, "step-%d.pt" % step), model, opt, step, dims)
    save(ckpt_path, model, opt, step, dims)
    say("done at step %d" % step)


if __name__ == "__main__":
    main()
