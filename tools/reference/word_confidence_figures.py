#!/usr/bin/python3
"""How well the model's word probabilities tell the wrong words from the right ones, on the
held-out radio set.

    /usr/bin/python3 tools/reference/word_confidence_figures.py --build build \\
        --model base-q8_0=/path/ggml-base-q8_0.bin [--jobs 4] [--language-given] \\
        [--json /tmp/confidence.json]

The recordings are those of real_model_figures.py (data/demo/asr-heldout.tsv spoken with
espeak-ng through the radio channel, clean / 20 / 10 / 5 dB). Each is recognised by demo_eval
with the program's decoding options and window, which prints the transcriber's cleaned text and,
for each of its words, the probabilities of the tokens that make it. A recognised word is right
when every one of its normalised words (metrics.words) is matched to the reference by the
word-error-rate alignment, wrong when one is substituted or inserted (words of punctuation only
are left out). For each way of combining a word's token probabilities (the lowest, the product,
the geometric mean) and each threshold, the table gives the share of wrong words marked (their
probability below the threshold) and the share of right words marked, for figures (numbers and
call signs, as the program tells them) and for the other words apart. A second table compares
the combinations independently of a threshold: the area under the curve of wrong words marked
against right words marked (the chance that a wrong word scores below a right one), and the
share of wrong words marked at the threshold that marks 5, 10, 20 and 30 % of the right ones.
"""

import argparse
import bisect
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
sys.path.insert(0, os.path.join(ROOT, "tools", "corpus"))
import eval_demo  # noqa: E402
import metrics  # noqa: E402
import real_model_figures  # noqa: E402

THRESHOLDS = [0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
COMBINATIONS = {
    "min": min,
    "product": lambda p: math.prod(p),
    "geomean": lambda p: math.exp(sum(math.log(max(x, 1e-30)) for x in p) / len(p)),
}


def recognise(demo_eval, model, listing, threads, language):
    command = [demo_eval, "asr", model, listing, "--threads", str(threads), "--words"]
    if language:
        command += ["--language", language]
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    results = {}
    for line in out.splitlines():
        key, lang, _took, _raw, text, words = (line.split("\t") + [""] * 6)[:6]
        parsed = []
        for item in words.split(" ") if words else []:
            kind, _, probs = item.partition(":")
            parsed.append((kind == "F", [float(p) for p in probs.split("/")] if probs else []))
        results[key] = {"language": lang, "text": text, "words": parsed}
    return results


def split_listing(listing, language_of, parts):
    """The listing cut into pieces for parallel processes, by language when it is given."""
    with open(listing) as f:
        lines = f.readlines()
    groups = {}
    for i, line in enumerate(lines):
        code = language_of[line.split("/")[0]] if language_of else None
        groups.setdefault((code, i % parts), []).append(line)
    pieces = []
    for (code, part), chunk in sorted(groups.items(), key=lambda kv: (str(kv[0][0]), kv[0][1])):
        path = "%s.%s.%d" % (listing, code or "auto", part)
        with open(path, "w") as f:
            f.writelines(chunk)
        pieces.append((path, code))
    return pieces


def alignment(ref, hyp):
    """For each hypothesis word, whether the minimum edit alignment matches it."""
    n, m = len(ref), len(hyp)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    right = [False] * m
    i, j = n, m
    while i > 0 and j > 0:
        if ref[i - 1] == hyp[j - 1] and d[i][j] == d[i - 1][j - 1]:
            right[j - 1] = True
            i, j = i - 1, j - 1
        elif d[i][j] == d[i - 1][j - 1] + 1:
            i, j = i - 1, j - 1
        elif d[i][j] == d[i][j - 1] + 1:
            j -= 1
        else:
            i -= 1
    return right


def judged_words(rows, results):
    """(figure, right, token probabilities) for every recognised word with a normalised word."""
    by_id = {r[0]: r for r in rows}
    out = []
    for key, res in results.items():
        ref = metrics.words(by_id[key.split("/")[0]][6])
        spoken = res["text"].split(" ") if res["text"] else []
        if len(spoken) != len(res["words"]):
            raise SystemExit("%s: %d words but %d probability lists" %
                             (key, len(spoken), len(res["words"])))
        pieces, owner = [], []
        for w, word in enumerate(spoken):
            for piece in metrics.words(word):
                pieces.append(piece)
                owner.append(w)
        matched = alignment(ref, pieces)
        right = [True] * len(spoken)
        has_piece = [False] * len(spoken)
        for ok, w in zip(matched, owner):
            right[w] = right[w] and ok
            has_piece[w] = True
        for w, (figure, probs) in enumerate(res["words"]):
            if has_piece[w]:
                out.append((figure, right[w], probs))
    return out


def table(words):
    rows = []
    for name, combine in COMBINATIONS.items():
        scored = [(f, r, combine(p) if p else 0.0) for f, r, p in words]
        for t in THRESHOLDS:
            row = {"combination": name, "threshold": t}
            for group, keep in (("figures", lambda f: f), ("other", lambda f: not f),
                                ("all", lambda f: True)):
                wrong = [s for f, r, s in scored if keep(f) and not r]
                right = [s for f, r, s in scored if keep(f) and r]
                row[group] = {
                    "wrong": len(wrong), "right": len(right),
                    "wrong_marked": sum(s < t for s in wrong),
                    "right_marked": sum(s < t for s in right),
                }
            rows.append(row)
    return rows


def comparison(words):
    rows = []
    for group, keep in (("figures", lambda f: f), ("other", lambda f: not f)):
        for name, combine in COMBINATIONS.items():
            scored = [(r, combine(p) if p else 0.0) for f, r, p in words if keep(f)]
            right = sorted(s for r, s in scored if r)
            wrong = [s for r, s in scored if not r]
            if not right or not wrong:
                continue
            below = sum(bisect.bisect_left(right, s) for s in wrong)
            ties = sum(bisect.bisect_right(right, s) - bisect.bisect_left(right, s) for s in wrong)
            auc = 1 - (below + 0.5 * ties) / (len(right) * len(wrong))
            at = {}
            for share in (0.05, 0.10, 0.20, 0.30):
                t = right[min(len(right) - 1, int(share * len(right)))]
                at[share] = sum(s < t for s in wrong) / len(wrong)
            rows.append({"group": group, "combination": name, "auc": auc, "wrong_marked_at": at})
    return rows


def print_comparison(name, rows):
    print("\n%s: the combinations compared" % name)
    print("| words | combination | AUC | wrong marked when 5 / 10 / 20 / 30 % of right ones are |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %.3f | %s |" % (r["group"], r["combination"], r["auc"], " / ".join(
            "%.0f %%" % (100 * v) for v in r["wrong_marked_at"].values())))


def pct(a, b):
    return "%.0f %%" % (100.0 * a / b) if b else "–"


def print_table(name, rows):
    first = rows[0]
    print("\n%s: %d figure words (%d wrong), %d other words (%d wrong)" % (
        name, first["figures"]["wrong"] + first["figures"]["right"], first["figures"]["wrong"],
        first["other"]["wrong"] + first["other"]["right"], first["other"]["wrong"]))
    print("| combination | threshold | figures: wrong marked | figures: right marked "
          "| other: wrong marked | other: right marked | all: wrong marked | all: right marked |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        cells = []
        for group in ("figures", "other", "all"):
            g = row[group]
            cells += [pct(g["wrong_marked"], g["wrong"]), pct(g["right_marked"], g["right"])]
        print("| %s | %.1f | %s |" % (row["combination"], row["threshold"], " | ".join(cells)))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--model", action="append", default=[], metavar="NAME=FILE")
    ap.add_argument("--snrs", nargs="+", default=["clean", "20", "10", "5"])
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=4, help="processes per model at once")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--language-given", action="store_true",
                    help="give each call's language instead of detecting it")
    ap.add_argument("--json", help="write the recognised words and the tables here")
    ap.add_argument("--table", help="only print the tables of a --json file written before")
    args = ap.parse_args()
    if args.table:
        with open(args.table, encoding="utf-8") as f:
            saved = json.load(f)
        rows = eval_demo.read_tsv(eval_demo.ASR_SET)
        for name, run in saved["runs"].items():
            words = judged_words(rows, run["results"])
            print_table(name, table(words))
            print_comparison(name, comparison(words))
        return 0

    demo_eval = os.path.join(args.build, "bin", "demo_eval")
    rows = eval_demo.read_tsv(eval_demo.ASR_SET)
    if args.limit:
        rows = rows[: args.limit]
    models = dict(m.split("=", 1) for m in args.model)
    out = {"recordings": len(rows) * len(args.snrs), "runs": {}}
    with tempfile.TemporaryDirectory(prefix="confidence-") as work:
        listing, _ = real_model_figures.render(rows, args.snrs, work)
        language_of = {r[0]: r[1] for r in rows} if args.language_given else None
        pieces = split_listing(listing, language_of, args.jobs)
        for name, path in models.items():
            results = {}
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                for done in pool.map(lambda p: recognise(demo_eval, path, p[0], args.threads,
                                                         p[1]), pieces):
                    results.update(done)
            words = judged_words(rows, results)
            rows_out = table(words)
            compared = comparison(words)
            out["runs"][name] = {"results": results, "table": rows_out, "comparison": compared}
            print_table(name, rows_out)
            print_comparison(name, compared)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(out, f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
