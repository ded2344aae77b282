#!/usr/bin/python3
"""Writes a corpus of synthetic VHF traffic: texts, parallel sentences and clean speech.

    /usr/bin/python3 tools/corpus/make_corpus.py --split train --messages 40000 --seed 1 \\
        --out /work/demo-train/corpus/train --jobs 4

Output folder:
  utterances.jsonl  one line per recording: id, kind, lang, text (as Whisper writes it),
                    spoken (what espeak-ng read), voice, rate, pitch, offset and samples
                    into speech.i16
  speech.i16        all clean recordings at 16 kHz, int16, one after the other
  parallel.tsv      sentence pairs: English <tab> Russian <tab> kind <tab> fixed (0/1)

Every message is spoken in its own language (radio side English, skipper side Russian); a
share is also spoken in the other language, because the skipper's replies go out on the radio
in English and Russian speech of every kind helps the language detection. Recordings longer
than --max-seconds are dropped. The radio channel is applied later (radio_channel.py), so one
clean recording can be heard at several SNRs.
"""

import argparse
import json
import multiprocessing
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech  # noqa: E402
import vhf_traffic  # noqa: E402

ALSO_SPOKEN = {"radio": 0.2, "skipper": 0.6}  # share also spoken in the other language
FRAGMENTS = 0.25  # share of recordings that hold only one to three consecutive sentences


def plan(args):
    msgs = vhf_traffic.messages(args.seed, args.messages, args.split)
    rng = random.Random(args.seed * 7919 + 1)
    jobs = []
    for i, m in enumerate(msgs):
        langs = [m.spoken_lang]
        if rng.random() < ALSO_SPOKEN[m.side]:
            langs.append("ru" if m.spoken_lang == "en" else "en")
        for lang in langs:
            voice, rate, pitch = speech.pick_voice(rng, lang, args.split)
            part = m
            if len(m.sentences) > 2 and rng.random() < FRAGMENTS:
                n = rng.randint(1, 3)
                start = rng.randrange(len(m.sentences) - n + 1)
                part = vhf_traffic.Message(m.kind, m.side, m.sentences[start:start + n])
            jobs.append({"id": "%s-%06d-%s" % (args.split, i, lang), "kind": m.kind,
                         "lang": lang, "text": part.text(lang), "spoken": part.spoken(lang),
                         "voice": voice, "rate": rate, "pitch": pitch})
    return msgs, jobs


def render(job):
    x = speech.synthesize(job["spoken"], job["voice"], job["rate"], job["pitch"])
    return job, np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--split", choices=["train", "heldout"], required=True)
    ap.add_argument("--messages", type=int, required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--max-seconds", type=float, default=26.0)
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    msgs, jobs = plan(args)
    with open(os.path.join(args.out, "parallel.tsv"), "w", encoding="utf-8") as f:
        for m in msgs:
            for s in m.sentences:
                f.write("%s\t%s\t%s\t%d\n" % (s.en, s.ru, m.kind, s.fixed))
    kept = dropped = 0
    offset = 0
    with open(os.path.join(args.out, "speech.i16"), "wb") as audio, \
            open(os.path.join(args.out, "utterances.jsonl"), "w", encoding="utf-8") as index, \
            multiprocessing.Pool(args.jobs) as pool:
        for job, pcm in pool.imap(render, jobs, chunksize=16):
            if len(pcm) == 0 or len(pcm) > args.max_seconds * speech.SAMPLE_RATE:
                dropped += 1
                continue
            audio.write(pcm.tobytes())
            job.update(offset=offset, samples=len(pcm))
            offset += len(pcm)
            index.write(json.dumps(job, ensure_ascii=False) + "\n")
            kept += 1
            if kept % 5000 == 0:
                print("%d recordings, %.1f h" % (kept, offset / speech.SAMPLE_RATE / 3600),
                      flush=True)
    print("%d recordings kept, %d dropped, %.2f h of speech" %
          (kept, dropped, offset / speech.SAMPLE_RATE / 3600))


if __name__ == "__main__":
    main()
