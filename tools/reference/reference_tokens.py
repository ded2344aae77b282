"""Writes the expectations of the reference-token test (RealWhisperTiny): for every clip of
tests/engine/whisper/real_model/clips.tsv, the reference implementation's greedy tokens
(temperature 0, one attempt, no timestamps; language given and detected; the full 30 s window
and the short-utterance window) and checksums of its log-mel window.

    tools/reference/setup_venv.sh /work/cache/venv-whisper
    cmake --build --preset default --target whisper_reference_clips
    /work/cache/venv-whisper/bin/python tools/reference/reference_tokens.py --build build

The clips are rendered by the test's own tool (build/bin/whisper_reference_clips), so both
sides decode the same samples. The suppression is the engine's: every token above end-of-text
(start, language, task, no-speech and timestamp tokens), no blank suppression.
"""

import os

# One BLAS thread per process: OpenBLAS's own threads on top of torch's make the package's
# small products twenty times slower on a busy machine. Clips are spread over processes instead.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse
import json
import multiprocessing
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
import torch
import whisper

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import hub_files  # noqa: E402
import reference_model  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = ROOT / "tests/engine/whisper/real_model"
PROBES = 48


def read_clips():
    clips = []
    for line in (HERE / "clips.tsv").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t") + [""]
        clips.append({"name": fields[0], "source": fields[1], "language": fields[2]})
    return clips


def render(build):
    out = pathlib.Path(tempfile.mkdtemp(prefix="reference-clips-"))
    subprocess.run([str(pathlib.Path(build) / "bin/whisper_reference_clips"), str(ROOT), str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def mel_checksums(mel, samples, index):
    m = mel.numpy().astype(np.float64)
    rng = np.random.RandomState(1000 + index)
    speech_frames = max(1, min(3000, samples // 160))
    probes = []
    for k in range(PROBES):
        # Three quarters inside the speech, the rest anywhere in the window.
        frame = rng.randint(0, speech_frames) if k < 3 * PROBES // 4 else rng.randint(0, 3000)
        mel_bin = rng.randint(0, m.shape[0])
        probes.append([int(mel_bin), int(frame), round(float(m[mel_bin, frame]), 6)])
    return {
        "mean": round(float(m.mean()), 7),
        "min": round(float(m.min()), 6),
        "max": round(float(m.max()), 6),
        "binMeans": [round(float(v), 6) for v in m.mean(axis=1)],
        "probes": probes,
    }


def suppressed(model):
    eot = 50257
    return list(range(eot + 1, model.dims.n_vocab))


def margins(model, mel, result, positions):
    """The top-1 − top-2 logit gap of the reference at each decided token (the text tokens and
    the end-of-text) and the runner-up token there, teacher-forced, with the decoding's
    suppression."""
    with reference_model.TrimmedEncoder(model, positions), torch.no_grad():
        features = model.encoder(mel[None, :, : 2 * positions])
        prompt = [50258, whisper.tokenizer.get_tokenizer(True).to_language_token(result.language),
                  50359, 50363]
        tokens = torch.tensor([prompt + result.tokens])
        logits = model.decoder(tokens, features)[0].numpy()
    logits[:, 50258:] = -np.inf
    gaps, runners = [], []
    for step in range(len(result.tokens) + 1):
        row = logits[len(prompt) - 1 + step]
        first, second = np.argsort(row)[::-1][:2]
        gaps.append(round(float(row[first] - row[second]), 5))
        runners.append(int(second))
    return gaps, runners


def decode(model, mel, samples, language, trimmed):
    positions = reference_model.encoded_positions(min(samples, 480000), trimmed)
    options = whisper.DecodingOptions(language=language, temperature=0.0, without_timestamps=True,
                                      fp16=False, suppress_blank=False,
                                      suppress_tokens=suppressed(model))
    with reference_model.TrimmedEncoder(model, positions), torch.no_grad():
        result = whisper.decode(model, mel[:, : 2 * positions], options)
    gaps, runners = margins(model, mel, result, positions)
    return {
        "language": result.language,
        "text": result.text,
        "tokens": list(result.tokens),
        "gaps": gaps,
        "runnersUp": runners,
    }, positions


_models = {}


def run_clip(job):
    index, clip, clip_dir, folder, weights = job
    torch.set_num_threads(1)
    if folder not in _models:
        _models[folder] = reference_model.load(folder, weights)
    model = _models[folder]
    samples = np.fromfile(pathlib.Path(clip_dir) / (clip["name"] + ".f32"), dtype="<f4")
    mel = reference_model.log_mel(model, samples)
    entry = {
        "name": clip["name"],
        "samples": int(samples.size),
        "sampleSum": round(float(samples.astype(np.float64).sum()), 6),
        "sampleAbsSum": round(float(np.abs(samples.astype(np.float64)).sum()), 4),
        "mel": mel_checksums(mel, samples.size, index),
    }
    for path, trimmed in [("full", False), ("short", True)]:
        given, positions = decode(model, mel, samples.size, clip["language"], trimmed)
        detected, _ = decode(model, mel, samples.size, None, trimmed)
        entry[path] = {"positions": positions, "given": given, "detected": detected}
    print(clip["name"], "done", flush=True)
    return entry


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder with bin/")
    parser.add_argument("--repo", default="openai/whisper-tiny")
    parser.add_argument("--weights", choices=["f16", "f32"], default="f16",
                        help="f16: the values an F16 ggml file holds (the test imports F16; the "
                             "hub's float32 weights of whisper-tiny are half-precision values, "
                             "so both give the same tokens)")
    parser.add_argument("--out", default=str(HERE / "reference_tokens.json"))
    parser.add_argument("--jobs", type=int, default=4, help="processes, one thread each")
    args = parser.parse_args()

    folder, pins = hub_files.fetch(args.repo)
    clip_dir = render(args.build)
    work = [(index, clip, str(clip_dir), str(folder), args.weights)
            for index, clip in enumerate(read_clips())]
    with multiprocessing.Pool(args.jobs) as pool:
        clips = pool.map(run_clip, work, chunksize=1)
    for entry in clips:
        print(f"{entry['name']:20s} {entry['samples'] / 16000:5.1f} s  "
              f"{entry['full']['detected']['language']}  full: {entry['full']['given']['text']!r}"
              f"\n{'':34s}short: {entry['short']['given']['text']!r}")

    doc = {
        "about": "Greedy tokens and log-mel checksums of the reference implementation "
                 "(openai-whisper " + whisper.__version__ + ", torch " + torch.__version__ +
                 ") on the clips of clips.tsv; written by tools/reference/reference_tokens.py",
        "repo": args.repo,
        "weights": args.weights,
        "files": {name: {"size": size, "sha256": sha} for name, (size, sha) in pins.items()},
        "clips": clips,
    }
    # One clip a line: small, and a new run's changes show clip by clip.
    head = json.dumps({k: v for k, v in doc.items() if k != "clips"}, ensure_ascii=False,
                      indent=1)[:-2]
    body = ",\n".join(json.dumps(c, ensure_ascii=False, separators=(",", ":")) for c in clips)
    pathlib.Path(args.out).write_text(head + ',\n "clips": [\n' + body + "\n ]\n}\n",
                                      encoding="utf-8")
    print("wrote", args.out)


if __name__ == "__main__":
    main()
