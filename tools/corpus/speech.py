"""Synthetic speech from espeak-ng, resampled to 16 kHz.

A voice is a language voice plus a variant ("en-gb+m4"), a rate in words per minute and a
pitch (0..99). The training set never uses HELD_OUT_VARIANT; the held-out set uses only it.
"""

import io
import subprocess
import wave

import numpy as np
from scipy.signal import resample_poly

SAMPLE_RATE = 16000

VOICES = {
    "en": ["en-gb", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd",
           "en-029"],
    "ru": ["ru", "ru-lv"],
}
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m6", "m7", "f1", "f3", "f4", "f5"]
HELD_OUT_VARIANT = "f2"


def pick_voice(rng, lang, split):
    """A random voice of the split: (voice name, rate, pitch)."""
    base = rng.choice(VOICES[lang])
    variant = HELD_OUT_VARIANT if split == "heldout" else rng.choice(TRAIN_VARIANTS)
    name = base + ("+" + variant if variant else "")
    return name, rng.randint(135, 195), rng.randint(25, 75)


def synthesize(text, voice, rate, pitch):
    """Float32 samples at 16 kHz in -1..1."""
    proc = subprocess.run(
        ["espeak-ng", "-v", voice, "-s", str(rate), "-p", str(pitch), "--stdout", text],
        check=True, capture_output=True)
    with wave.open(io.BytesIO(proc.stdout)) as w:
        rate_in = w.getframerate()
        raw = w.readframes(w.getnframes())
    # espeak-ng writes the RIFF sizes as 0x7ffffff0 when writing to a pipe; the frames are
    # simply everything after the header.
    x = np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0
    if rate_in != SAMPLE_RATE:
        g = np.gcd(SAMPLE_RATE, rate_in)
        x = resample_poly(x, SAMPLE_RATE // g, rate_in // g).astype(np.float32)
    return trim_silence(x)


def trim_silence(x, threshold=1e-3, keep=160):
    idx = np.flatnonzero(np.abs(x) > threshold)
    if len(idx) == 0:
        return x[:0]
    return x[max(0, idx[0] - keep): idx[-1] + keep]
