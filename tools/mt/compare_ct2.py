#!/usr/bin/env python3
"""The engine against the ctranslate2 package on one Marian checkpoint (Hugging Face layout).

Imports the checkpoint with build/bin/mt_import (int8 and float32), converts it with
CTranslate2's own converter (int8 and float32), then
  1. tokens: greedy output of both on the test sentences of make_marian_checkpoint.py, per
     weight type: sentences identical to CTranslate2 float32;
  2. speed: a 25-word message, 1 / 2 / 4 threads, greedy and beam 4, each implementation in a
     fresh process: best of --repeat runs, load time and peak resident memory.
Prints Markdown tables. Runs in the tool environment of tools/mt/README.md (ctranslate2,
transformers); the engine runs through build/bin/mt_translate.

    /work/cache/venv-marian/bin/python tools/mt/compare_ct2.py \\
        --checkpoint /work/cache/marian-base/checkpoint --work /work/cache/marian-base
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "mt"))

MESSAGE = ("Mayday mayday mayday, this is the sailing yacht Blue Star, our position is five "
           "miles south of Cape Kamenjak, we are taking water and need immediate assistance.")

CT2_CHILD = r"""
import json, sys, time
import ctranslate2
args = json.loads(sys.argv[1])
t0 = time.perf_counter()
tr = ctranslate2.Translator(args["model"], device="cpu", compute_type=args["type"],
                            inter_threads=1, intra_threads=args["threads"])
load = (time.perf_counter() - t0) * 1000
best = None
for _ in range(args["repeat"]):
    t = time.perf_counter()
    out = tr.translate_batch([args["tokens"]], beam_size=args["beam"], length_penalty=0.2,
                             max_decoding_length=args["max_length"])
    ms = (time.perf_counter() - t) * 1000
    best = ms if best is None else min(best, ms)
peak = 0
for line in open("/proc/self/status"):
    if line.startswith("VmHWM:"):
        peak = int(line.split()[1]) / 1024
print(json.dumps({"load": load, "best": best, "length": len(out[0].hypotheses[0]),
                  "peak": peak}))
"""


def peak_of(cmd):
    """stdout, stderr and the peak resident set (MB) of one child process. The figure counts
    this process's memory shared at the fork; the children report their own peak (VmHWM)."""
    with open("/tmp/compare_ct2.out", "w+") as out, open("/tmp/compare_ct2.err", "w+") as err:
        p = subprocess.Popen(cmd, stdout=out, stderr=err, close_fds=False)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        o, e = out.read(), err.read()
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), e))
    return o, e, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--work", required=True, help="folder for the converted models")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--max-length", type=int, default=64)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", default="1,2,4")
    ap.add_argument("--skip-tokens", action="store_true")
    args = ap.parse_args()

    ours, theirs = {}, {}
    for kind in ("float32", "int8"):
        ours[kind] = os.path.join(args.work, "ours-" + kind)
        theirs[kind] = os.path.join(args.work, "ct2-" + kind)
        if not os.path.isdir(ours[kind]):
            # Before the reference packages are imported, so that the child's peak is its own.
            cmd = [os.path.join(args.build, "bin", "mt_import"), args.checkpoint, ours[kind],
                   "--from", "en", "--to", "ru"] + (["--float32"] if kind == "float32" else [])
            t = time.perf_counter()
            out, err, peak = peak_of(cmd)
            print("import %s: %.1f s, peak %.0f MB" % (kind, time.perf_counter() - t, peak))

    import ctranslate2.converters
    from transformers import MarianTokenizer
    import make_marian_checkpoint as gen

    tokenizer = MarianTokenizer.from_pretrained(args.checkpoint)
    for kind in ("float32", "int8"):
        if not os.path.isdir(theirs[kind]):
            ctranslate2.converters.TransformersConverter(args.checkpoint).convert(
                theirs[kind], quantization=kind)
    translate = os.path.join(args.build, "bin", "mt_translate")

    if not args.skip_tokens:
        sentences = gen.test_sentences()
        sources = [tokenizer.convert_ids_to_tokens(tokenizer(s).input_ids) for s in sentences]
        reference = {}
        for kind in ("float32", "int8"):
            tr = ctranslate2.Translator(theirs[kind], device="cpu", compute_type=kind,
                                        intra_threads=4)
            found = tr.translate_batch(sources, beam_size=1, max_decoding_length=args.max_length)
            reference[kind] = [r.hypotheses[0] for r in found]
        print("\n| tokens (greedy, %d sentences) | identical to CTranslate2 float32 |" %
              len(sentences))
        print("|---|---|")
        print("| CTranslate2 int8 | %d |" % sum(a == b for a, b in
                                              zip(reference["int8"], reference["float32"])))
        for kind in ("float32", "int8"):
            out, _, _ = peak_of([translate, ours[kind], "--beam", "1", "--threads", "4",
                                 "--max-length", str(args.max_length), "--pieces",
                                 "\n".join(sentences)])
            lines = out.split("\n")[:len(sentences)]
            mine = [l.split() for l in lines]
            same = sum(a == b for a, b in zip(mine, reference["float32"]))
            same_kind = sum(a == b for a, b in zip(mine, reference[kind]))
            print("| ours %s | %d (identical to CTranslate2 %s: %d) |" % (kind, same, kind,
                                                                         same_kind))

    tokens = tokenizer.convert_ids_to_tokens(tokenizer(MESSAGE).input_ids)
    print("\nmessage: %d words, %d source tokens; max %d output tokens" %
          (len(MESSAGE.split()), len(tokens), args.max_length))
    print("\n| type | threads | search | ours ms | CT2 ms | ratio | ours load ms | CT2 load ms "
          "| ours peak MB | CT2 peak MB | output tokens |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in ("int8", "float32"):
        for threads in [int(t) for t in args.threads.split(",")]:
            for beam in (1, 4):
                out, err, _ = peak_of(
                    [translate, ours[kind], "--beam", str(beam), "--threads", str(threads),
                     "--max-length", str(args.max_length), "--repeat", str(args.repeat),
                     MESSAGE])
                m = re.search(r"load ([\d.]+) ms, translate ([\d.]+) ms, peak (\d+) MB", err)
                our_load, our_best, our_peak = float(m.group(1)), float(m.group(2)), int(m.group(3))
                child = json.dumps({"model": theirs[kind], "type": kind, "threads": threads,
                                    "beam": beam, "tokens": tokens, "repeat": args.repeat,
                                    "max_length": args.max_length})
                out, _, _ = peak_of([sys.executable, "-c", CT2_CHILD, child])
                r = json.loads(out)
                their_peak = r["peak"]  # includes the Python interpreter and the package
                print("| %s | %d | %s | %.1f | %.1f | %.2f | %.0f | %.0f | %.0f | %.0f | %d |" % (
                    kind, threads, "greedy" if beam == 1 else "beam 4", our_best, r["best"],
                    our_best / r["best"], our_load, r["load"], our_peak, their_peak,
                    r["length"]))


if __name__ == "__main__":
    main()
