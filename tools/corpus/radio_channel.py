"""A VHF voice channel for clean 16 kHz speech: what a receiver's loudspeaker output sounds like.

Key-up click, carrier hiss, the speech band-passed to about 300-3400 Hz and compressed, noise
at a set SNR, key-down click and the squelch tail (a short noise burst), then silence.
Everything is drawn from the numpy Generator given, so a seed reproduces a recording.
"""

import numpy as np
from scipy.signal import butter, sosfilt

SAMPLE_RATE = 16000
SNRS = [None, 20.0, 10.0, 5.0]  # None = clean channel (no added noise)


def band_pass(x, lo, hi, order=4):
    sos = butter(order, [lo, hi], btype="bandpass", fs=SAMPLE_RATE, output="sos")
    return sosfilt(sos, x).astype(np.float32)


def compress(x, rng):
    """Automatic level control and a soft limiter, as transmitters have."""
    frame = 160
    n = len(x) // frame * frame
    if n == 0:
        return x
    env = np.sqrt(np.mean(x[:n].reshape(-1, frame) ** 2, axis=1) + 1e-9)
    smooth = np.convolve(env, np.ones(5) / 5, mode="same")
    target = rng.uniform(0.08, 0.16)
    ratio = rng.uniform(2.0, 4.0)
    gain = np.where(smooth > 1e-4, (target / np.maximum(smooth, 1e-4)) ** (1 - 1 / ratio), 1.0)
    gain = np.minimum(gain, 8.0)
    g = np.interp(np.arange(len(x)), np.arange(len(gain)) * frame + frame / 2, gain)
    y = x * g.astype(np.float32)
    drive = rng.uniform(1.0, 3.0)
    return (np.tanh(drive * y) / np.tanh(drive)).astype(np.float32)


def click(rng, length=80):
    t = np.arange(length)
    return (rng.uniform(0.2, 0.6) * rng.choice([-1, 1]) * np.exp(-t / rng.uniform(4, 15)) *
            np.cos(t * rng.uniform(0.3, 1.5))).astype(np.float32)


def hiss(rng, n):
    """Receiver noise: band-limited like the audio path, with a little full-band floor."""
    white = rng.standard_normal(n).astype(np.float32)
    shaped = band_pass(white, rng.uniform(200, 400), rng.uniform(3200, 4500), order=2)
    return shaped + 0.1 * rng.standard_normal(n).astype(np.float32)


def transmit(speech, rng, snr_db):
    """The received audio for clean speech at the given SNR (None = clean)."""
    lead = int(rng.uniform(0.05, 0.35) * SAMPLE_RATE)
    tail = int(rng.uniform(0.15, 0.5) * SAMPLE_RATE)
    s = band_pass(speech, rng.uniform(260, 340), rng.uniform(3100, 3500))
    s = compress(s, rng)
    body = np.concatenate([np.zeros(lead, np.float32), s, np.zeros(tail, np.float32)])
    active = np.abs(s) > 0.02
    p_signal = float(np.mean(s[active] ** 2)) if active.any() else float(np.mean(s ** 2) + 1e-9)
    if snr_db is None:
        noise_level = np.sqrt(p_signal / 10 ** (rng.uniform(45, 60) / 10))
    else:
        noise_level = np.sqrt(p_signal / 10 ** (snr_db / 10))
    n = hiss(rng, len(body))
    n *= noise_level / (np.sqrt(np.mean(n ** 2)) + 1e-12)
    body = body + n
    # Key-up and key-down clicks, then the squelch tail: a burst of open-squelch noise.
    k = click(rng)
    body[: len(k)] += k
    body[len(body) - len(k):] += click(rng)
    squelch = int(rng.uniform(0.08, 0.25) * SAMPLE_RATE)
    sq = hiss(rng, squelch)
    sq *= np.sqrt(p_signal) * rng.uniform(0.3, 1.0) / (np.sqrt(np.mean(sq ** 2)) + 1e-12)
    sq *= np.linspace(1, 0.2, squelch, dtype=np.float32)
    after = int(rng.uniform(0.1, 0.4) * SAMPLE_RATE)
    out = np.concatenate([body, sq, 1e-4 * rng.standard_normal(after).astype(np.float32)])
    peak = float(np.max(np.abs(out))) + 1e-9
    return (out * (rng.uniform(0.3, 0.9) / peak)).astype(np.float32)


def snr_for(rng):
    """The training mix of channel conditions."""
    return SNRS[rng.choice(len(SNRS), p=[0.3, 0.25, 0.25, 0.2])]
