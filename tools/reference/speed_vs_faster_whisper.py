"""Our engine against faster-whisper (CTranslate2) on the same calls, same model, greedy.

    WITH_FASTER_WHISPER=1 tools/reference/setup_venv.sh /work/cache/venv-whisper
    /work/cache/venv-whisper/bin/ct2-transformers-converter --model <hub folder of whisper-tiny> \\
        --output_dir /work/cache/ct2/whisper-tiny --copy_files tokenizer.json preprocessor_config.json
    (tokenizer.json is not among hub_files.WHISPER_FILES: fetch it into the hub folder first
    with hub_files.fetch("openai/whisper-tiny", ["tokenizer.json"]))
    OMP_WAIT_POLICY=PASSIVE /work/cache/venv-whisper/bin/python \\
        tools/reference/speed_vs_faster_whisper.py --build build \\
        --model tiny:/path/ggml-tiny-q8_0.bin:/path/ggml-tiny-f16.bin:/work/cache/ct2/whisper-tiny

Calls: held-out English radio calls at 20 dB of about 5 s and 10 s (tools/demo/eval_demo.py
--render-call), decoded with the program's default decoding of each model (--short: the
short-utterance path; else the full window), and a 28 s recording (four calls) decoded over the
full 30 s window by both. Both sides: language given (English; tiny detects Welsh in some of
these calls and then loops to the token limit, which would time the loop), temperature 0 only,
greedy, no timestamps, faster-whisper without its VAD filter and without conditioning on earlier
text. Q8_0 is set against CTranslate2's int8, F16 against its float32. Each figure is the median
of --repeat runs after one warm-up, in one process per engine and thread count; times exclude
loading the model. Prints a table of seconds and our time / its time.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
# On a shared, busy machine CTranslate2's spinning OpenMP threads lose their cores and its times
# jump tenfold; OMP_WAIT_POLICY=PASSIVE (set before starting the script) keeps them comparable.

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools" / "demo"))
sys.path.insert(0, str(ROOT / "tools" / "corpus"))


def make_calls(work):
    """The 5 s and 10 s calls and the 28 s recording, as 16 kHz WAV files."""
    import eval_demo
    files = {}
    for seconds in (5, 10):
        path = os.path.join(work, "call-%d.wav" % seconds)
        subprocess.run([sys.executable, str(ROOT / "tools/demo/eval_demo.py"), "--render-call",
                        str(seconds), "--out", path], check=True, stdout=subprocess.DEVNULL)
        files["%d s call" % seconds] = path
    # Four held-out calls one after another, 0.5 s apart, cut to 28 s.
    rows = [r for r in eval_demo.read_tsv(eval_demo.ASR_SET) if r[1] == "en"]
    parts = []
    for row in rows:
        parts += [eval_demo.record(row, "20"), np.zeros(8000, np.float32)]
        if sum(len(p) for p in parts) >= 28 * 16000:
            break
    long = np.concatenate(parts)[: 28 * 16000]
    files["28 s, full window"] = os.path.join(work, "long-28.wav")
    eval_demo.write_wav(files["28 s, full window"], long)
    return files


def ours(demo_eval, model, wav, threads, full, repeat):
    with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as f:
        for i in range(repeat + 1):
            f.write("r%d\t%s\n" % (i, wav))
    command = [demo_eval, "asr", model, f.name, "--threads", str(threads), "--no-fallback",
               "--language", "en"]
    if full:
        command.append("--full-window")
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    os.unlink(f.name)
    times = [float(line.split("\t")[2]) for line in out]
    return statistics.median(times[1:]), out[-1].split("\t")[3]


def theirs(ct2_folder, compute_type, wav, threads, repeat):
    from faster_whisper import WhisperModel
    from faster_whisper.audio import decode_audio
    model = WhisperModel(ct2_folder, device="cpu", compute_type=compute_type, cpu_threads=threads,
                         num_workers=1)
    audio = decode_audio(wav, sampling_rate=16000)
    times, text = [], ""
    for i in range(repeat + 1):
        t0 = time.perf_counter()
        segments, _ = model.transcribe(audio, language="en", beam_size=1, best_of=1,
                                       temperature=0.0,
                                       vad_filter=False, condition_on_previous_text=False,
                                       without_timestamps=True)
        text = " ".join(s.text for s in segments)
        if i:
            times.append(time.perf_counter() - t0)
    return statistics.median(times), text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--model", action="append", required=True,
                    metavar="NAME:Q8_0 FILE:F16 FILE:CT2 FOLDER")
    ap.add_argument("--short", nargs="*", default=[],
                    help="models whose default decoding is the short-utterance path")
    ap.add_argument("--threads", nargs="+", type=int, default=[2, 4])
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    demo_eval = os.path.join(args.build, "bin", "demo_eval")
    rows = []
    with tempfile.TemporaryDirectory(prefix="speed-") as work:
        calls = make_calls(work)
        for spec in args.model:
            name, q8, f16, ct2 = spec.split(":")
            for label, wav in calls.items():
                full = label.startswith("28") or name not in args.short
                for threads in args.threads:
                    for ours_file, ct2_type in ((q8, "int8"), (f16, "float32")):
                        a, ta = ours(demo_eval, ours_file, wav, threads, full, args.repeat)
                        b, tb = theirs(ct2, ct2_type, wav, threads, args.repeat)
                        rows.append((name, label, "full" if full else "short", threads,
                                     "q8_0 / int8" if ct2_type == "int8" else "f16 / float32",
                                     a, b))
                        print("%-6s %-18s %-5s %d thr %-14s ours %.3f s  faster-whisper %.3f s"
                              "  ratio %.2f\n    ours: %s\n    its:  %s" % (
                                  rows[-1][:5] + (a, b, a / b, ta.strip()[:90], tb.strip()[:90])),
                              flush=True)
    print("\n| model | recording | our path | threads | weights | ours (s) | faster-whisper (s)"
          " | ours / its |")
    print("|---|---|---|---|---|---|---|---|")
    for name, label, path, threads, kind, a, b in rows:
        print("| %s | %s | %s | %d | %s | %.3f | %.3f | %.2f |" % (name, label, path, threads,
                                                                 kind, a, b, a / b))


if __name__ == "__main__":
    main()
