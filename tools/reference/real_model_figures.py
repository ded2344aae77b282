#!/usr/bin/python3
"""Recognition figures of real Whisper models through our engine on the held-out radio set.

    /usr/bin/python3 tools/reference/real_model_figures.py --build build \\
        --model demo=build/share/quorvane/Models/whisper-demo/ggml-demo-q8_0.bin \\
        --model tiny-f16=/path/ggml-tiny-f16.bin --model tiny-q8_0=... [--jobs 3] \\
        --json /tmp/figures.json

The recordings are the ones tools/demo/eval_demo.py judges the demo model by
(data/demo/asr-heldout.tsv spoken with espeak-ng through the radio channel, clean / 20 / 10 /
5 dB, fixed seeds). Each model decodes them with the program's options (language detected,
greedy with temperature fallback) twice: on the short-utterance path (the window trimmed to the
utterance, the program's default) and on the full 30 s window; each run is one demo_eval process
on 2 threads, timed per recording (real-time factor = recognition seconds / audio seconds) and
measured for its peak resident memory (model and buffers). Reported per condition: word error
rate (all, English, Russian), language detection, Mayday recall ("mayday" in the text of a
Mayday call), and false alerts per 100 routine calls (the program's alert detector over the
cleaned recognised text of every call whose true text raises no alert).
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
sys.path.insert(0, os.path.join(ROOT, "tools", "corpus"))
import eval_demo  # noqa: E402
import metrics  # noqa: E402

def render(rows, snrs, work):
    listing = os.path.join(work, "list.tsv")
    durations = {}
    with open(listing, "w") as f:
        for snr in snrs:
            for row in rows:
                x = eval_demo.record(row, snr)
                path = os.path.join(work, "%s-%s.wav" % (row[0], snr))
                eval_demo.write_wav(path, x)
                key = "%s/%s" % (row[0], snr)
                durations[key] = len(x) / 16000.0
                f.write("%s\t%s\n" % (key, path))
    return listing, durations


def run(demo_eval, model, listing, full, threads, fallback=True, language_of=None,
        language=None):
    """One demo_eval process over the listing; with language_of (id -> code), one process per
    language with that language given instead of detected."""
    if language_of:
        results, peak = {}, 0
        with open(listing) as f:
            lines = f.readlines()
        for code in sorted(set(language_of.values())):
            part = "%s.%s" % (listing, code)
            with open(part, "w") as f:
                f.writelines(l for l in lines if language_of[l.split("/")[0]] == code)
            got, got_peak = run(demo_eval, model, part, full, threads, fallback, language=code)
            results.update(got)
            peak = max(peak, got_peak)
        return results, peak
    command = ["/usr/bin/time", "-v", demo_eval, "asr", model, listing, "--threads", str(threads)]
    if full:
        command.append("--full-window")
    if not fallback:
        command.append("--no-fallback")
    if language:
        command += ["--language", language]
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
    results = {}
    for line in out.stdout.splitlines():
        key, lang, took, text = (line.split("\t") + [""])[:4]
        results[key] = (lang, float(took), text)
    return results, peak * 1024


def alerts(demo_eval, texts, work, name):
    path = os.path.join(work, name + "-texts.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(t + "\n" for t in texts)
    out = subprocess.run([demo_eval, "alerts", path], check=True, capture_output=True,
                         text=True).stdout.split("\n")
    return out[: len(texts)]


def routine_ids(demo_eval, rows, work):
    """The calls whose true text raises no alert."""
    labels = alerts(demo_eval, [r[6] for r in rows], work, "truth")
    return {r[0] for r, l in zip(rows, labels) if not l.strip()}


def figures(rows, results, durations, snrs, demo_eval, work, name, routine):
    fig = eval_demo.asr_figures(rows, results, snrs)
    for snr in snrs:
        keys = [k for k in results if k.endswith("/" + snr) and k.split("/")[0] in routine]
        labels = alerts(demo_eval, [results[k][2] for k in keys], work, "%s-%s" % (name, snr))
        raised = [(k, results[k][2], l) for k, l in zip(keys, labels) if l.strip()]
        fig[snr]["false_alerts_per_100"] = 100.0 * len(raised) / max(1, len(keys))
        fig[snr]["false_alert_examples"] = raised[:5]
        took = sum(results[k][1] for k in results if k.endswith("/" + snr))
        audio = sum(durations[k] for k in results if k.endswith("/" + snr))
        fig[snr]["rtf"] = took / audio
    took = sum(t for _, t, _ in results.values())
    fig["rtf"] = took / sum(durations[k] for k in results)
    return fig


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--model", action="append", default=[], metavar="NAME=FILE")
    ap.add_argument("--snrs", nargs="+", default=["clean", "20", "10", "5"])
    ap.add_argument("--paths", nargs="+", default=["short", "full"])
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=2, help="runs at once (each on --threads)")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--language-given", action="store_true",
                    help="give each call's language instead of detecting it")
    ap.add_argument("--no-fallback", action="store_true",
                    help="keep every window's greedy result (no temperature fallback)")
    ap.add_argument("--json", help="write the figures and hypotheses here")
    ap.add_argument("--table", help="only print the table of a --json file written before")
    ap.add_argument("--rescore", help="recompute the figures of a --json file from its "
                    "hypotheses (rewrites it)")
    args = ap.parse_args()
    if args.table:
        with open(args.table, encoding="utf-8") as f:
            print_table(json.load(f), args.snrs)
        return 0
    if args.rescore:
        return rescore(args)

    demo_eval = os.path.join(args.build, "bin", "demo_eval")
    rows = eval_demo.read_tsv(eval_demo.ASR_SET)
    if args.limit:
        rows = rows[: args.limit]
    models = dict(m.split("=", 1) for m in args.model)
    out = {"recordings": len(rows), "runs": {}}
    with tempfile.TemporaryDirectory(prefix="real-figures-") as work:
        routine = routine_ids(demo_eval, rows, work)
        out["routine"] = len(routine)
        listing, durations = render(rows, args.snrs, work)
        language_of = {r[0]: r[1] for r in rows} if args.language_given else None
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for name, path in models.items():
                for p in args.paths:
                    jobs[(name, p)] = pool.submit(run, demo_eval, path, listing, p == "full",
                                                  args.threads, not args.no_fallback,
                                                  language_of)
            for (name, p), job in jobs.items():
                results, peak = job.result()
                key = "%s/%s" % (name, p)
                fig = figures(rows, results, durations, args.snrs, demo_eval, work,
                              key.replace("/", "-"), routine)
                fig["peak_bytes"] = peak
                fig["file_bytes"] = os.path.getsize(models[name])
                fig["results"] = results
                out["runs"][key] = fig
                print("%-16s rtf %.3f peak %4.0f MB | " % (key, fig["rtf"], peak / 2**20) + " | ".join(
                    "%s: WER %.1f%% lang %.0f%% mayday %s FA %.1f" % (
                        s, 100 * fig[s]["wer"], 100 * fig[s]["language"], fig[s]["mayday"],
                        fig[s]["false_alerts_per_100"]) for s in args.snrs), flush=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(out, f, indent=1, ensure_ascii=False)
    print_table(out, args.snrs)
    return 0


def rescore(args):
    demo_eval = os.path.join(args.build, "bin", "demo_eval")
    rows = eval_demo.read_tsv(eval_demo.ASR_SET)
    with open(args.rescore, encoding="utf-8") as f:
        out = json.load(f)
    with tempfile.TemporaryDirectory(prefix="real-figures-") as work:
        routine = routine_ids(demo_eval, rows, work)
        out["routine"] = len(routine)
        durations = {}
        for row in rows:
            for snr in args.snrs:
                durations["%s/%s" % (row[0], snr)] = len(eval_demo.record(row, snr)) / 16000.0
        for key, old in out["runs"].items():
            results = {k: tuple(v) for k, v in old["results"].items()}
            fig = figures(rows, results, durations, args.snrs, demo_eval, work,
                          key.replace("/", "-"), routine)
            for kept in ("peak_bytes", "file_bytes", "results"):
                fig[kept] = old[kept]
            out["runs"][key] = fig
    with open(args.rescore, "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=False)
    print_table(out, args.snrs)
    return 0


def print_table(out, snrs):
    """The README table: one row per model and path."""
    print("\n| model | path | WER " + " / ".join(snrs) + " dB | mean WER | language right |"
          " Mayday found | false alerts /100 routine | RTF, 2 threads | peak MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for key, f in out["runs"].items():
        name, p = key.split("/")
        wers = [100 * f[s]["wer"] for s in snrs]
        print("| %s | %s | %s | %.1f %% | %s | %s | %s | %.3f | %.0f |" % (
            name, p, " / ".join("%.1f" % w for w in wers), sum(wers) / len(wers),
            " / ".join("%.0f %%" % (100 * f[s]["language"]) for s in snrs),
            " ".join(f[s]["mayday"] for s in snrs),
            " / ".join("%.0f" % f[s]["false_alerts_per_100"] for s in snrs), f["rtf"],
            f["peak_bytes"] / 2**20))


if __name__ == "__main__":
    sys.exit(main())
