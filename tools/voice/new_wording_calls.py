"""Real models on calls in wording of our own, spoken by the program's English reply voice:
the figures behind the choice of the real-model listening test (RealModelListening).

    new_wording_calls.py --quorvane build/bin/quorvane MODEL_FOLDER [MODEL_FOLDER ...]

Each call of new_wording_calls.tsv (id, text; ids m* are Mayday calls, r* routine ones) is
rendered by Festival's cmu_us_slt_arctic_hts voice (text2wave), clean, and passed to the
program's self-test with every model folder (language detected, the program's decoding). For
each model it prints the mean and median word error rate, how many calls kept at least 85 %
of their words, Maydays that raised the "mayday" alert, and routine calls that raised any
alert (the self-test's alert detector over the text and its translation by the installed
packs). Word errors count lower-cased words without punctuation or accents, as the test does.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unicodedata
from pathlib import Path

HERE = Path(__file__).resolve().parent


def words(text):
    folded = unicodedata.normalize("NFKD", text.lower())
    folded = "".join(c for c in folded if not unicodedata.combining(c))
    return re.findall(r"[^\W_]+(?:['’][^\W_]+)*", folded)


def word_error_rate(reference, hypothesis):
    r, h = words(reference), words(hypothesis)
    prev = list(range(len(h) + 1))
    for i in range(1, len(r) + 1):
        cur = [i] + [0] * len(h)
        for j in range(1, len(h) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] != h[j - 1]))
        prev = cur
    return prev[len(h)] / max(1, len(r))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quorvane", required=True)
    ap.add_argument("--calls", default=str(HERE / "new_wording_calls.tsv"))
    ap.add_argument("models", nargs="+")
    args = ap.parse_args()
    calls = [line.rstrip("\n").split("\t") for line in open(args.calls, encoding="utf-8")]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as tmp:
        env["XDG_CONFIG_HOME"] = tmp + "/config"  # no settings or packs of the user's
        env["XDG_DATA_HOME"] = tmp + "/data"
        for cid, text in calls:
            subprocess.run(["text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", "-o",
                            f"{tmp}/{cid}.wav"], input=text.encode("latin-1"), check=True)
        print("| model | mean WER | median WER | calls with ≥ 85 % words right | Mayday alerts | "
              "routine calls with an alert |")
        print("|---|---|---|---|---|---|")
        for model in args.models:
            wers, maydays, false_alerts = [], 0, 0
            for cid, text in calls:
                out = subprocess.run([args.quorvane, "--selftest", model, f"{tmp}/{cid}.wav"],
                                     env=env, capture_output=True, text=True).stdout
                result = re.search(r"^RESULT \[[^\]]*\] [^:]*: (.*)$", out, re.M)
                alerts = re.search(r"^ALERTS: (.*)$", out, re.M)
                heard = result.group(1) if result else ""
                alerts = alerts.group(1) if alerts else "[]"
                wers.append(word_error_rate(text, heard))
                if cid.startswith("m"):
                    maydays += '"mayday"' in alerts
                elif alerts != "[]":
                    false_alerts += 1
                print(f"  {Path(model).name} {cid}: {wers[-1]:.3f} {heard} {alerts}",
                      file=sys.stderr)
            n_may = sum(c.startswith("m") for c, _ in calls)
            print(f"| {Path(model).name} | {100 * statistics.mean(wers):.1f} % | "
                  f"{100 * statistics.median(wers):.1f} % | "
                  f"{sum(w <= 0.15 + 1e-9 for w in wers)}/{len(calls)} | {maydays}/{n_may} | "
                  f"{false_alerts}/{len(calls) - n_may} |")


if __name__ == "__main__":
    main()
