"""Log-mel features of 16 kHz audio, computed the way the recognition engine computes them.

Frames of 400 samples every 160 with a periodic Hann window, centred with 200 reflected
samples in front, 30 s of silence appended, power spectrum times the model's filter bank,
log10 floored at 1e-10, clamped to (maximum - 8), then (v + 4) / 4. Every frame after the
audio is silence, so it takes the floor value; frames_for() gives only the frames asked for.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "whisper"))
from make_model import mel_filters  # noqa: E402

N_FFT = 400
HOP = 160
WINDOW_FRAMES = 3000
PADDING = 30 * 16000

_HANN = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)).astype(np.float64)
FILTERS = mel_filters(80)


def log_mel(samples, frames=None, filters=FILTERS):
    """(mels, frames) float32; frames defaults to the whole padded recording, as the engine."""
    x = np.asarray(samples, dtype=np.float32).astype(np.float64)
    n = len(x)
    total = (n + PADDING) // HOP
    if frames is None:
        frames = total
    # Frames that touch the audio; the rest are pure silence.
    audio_frames = min(frames, total, (n + N_FFT // 2) // HOP + 1)
    # The engine reads sample |j - 200| for padded index j, and silence past the audio.
    front = np.zeros(N_FFT // 2)
    k = np.arange(N_FFT // 2, 0, -1)
    front[k < n] = x[k[k < n]]
    need = audio_frames * HOP + N_FFT
    padded = np.concatenate([front, x, np.zeros(max(0, need - len(front) - n))])
    idx = np.arange(N_FFT)[None, :] + HOP * np.arange(audio_frames)[:, None]
    spec = np.fft.rfft(padded[idx] * _HANN, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32)
    mel = power @ filters.T.astype(np.float32)
    logs = np.log10(np.maximum(mel, 1e-10))
    top = max(float(logs.max()) if logs.size else -10.0, -10.0)
    floor = top - 8.0
    out = np.full((frames, filters.shape[0]), (max(-10.0, floor) + 4.0) / 4.0, np.float32)
    out[:audio_frames] = (np.maximum(logs, floor) + 4.0) / 4.0
    if frames > total:  # past the padded recording the engine reads zeros
        out[total:] = 0.0
    return np.ascontiguousarray(out.T)


def read_wav(path):
    """16-bit mono 16 kHz WAV as float32 samples s/32768, as the program reads it."""
    import wave
    with wave.open(path) as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != 16000:
            raise ValueError(path + ": expected 16 kHz mono 16-bit PCM")
        raw = w.readframes(w.getnframes())
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0


def main():
    import argparse
    ap = argparse.ArgumentParser(description="Writes the training features of a WAV file: "
                                 "int32 mels, int32 frames, then mels x frames float32.")
    ap.add_argument("--wav", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    mel = log_mel(read_wav(args.wav))
    with open(args.out, "wb") as f:
        f.write(np.array(mel.shape, dtype="<i4").tobytes())
        f.write(mel.astype("<f4").tobytes())


if __name__ == "__main__":
    main()
