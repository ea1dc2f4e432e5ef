#!/usr/bin/python3
"""Float64 numpy reference of the Cohere log-mel front end, written from the
textbook definitions (numpy's real FFT, triangular Slaney filters with area
normalisation, sample standard deviation), to check the C++ front end against
something it does not share code with.

Usage: cohere_mel_reference.py AUDIO.f32 OUT.f64 SAMPLE_RATE WIN HOP N_MELS
                               F_MIN F_MAX PREEMPH MAG_POWER LOG_GUARD EPS
Writes n_mels rows of frames (float64, row-major) to OUT; the first value of
OUT is the count of valid frames.
"""

import sys

import numpy as np


def slaney_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3.0)
    log_part = 15.0 + np.log(np.maximum(hz, 1e-300) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(hz < 1000.0, linear, log_part)


def slaney_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    return np.where(mel < 15.0, mel * (200.0 / 3.0), 1000.0 * np.exp((mel - 15.0) * (np.log(6.4) / 27.0)))


def filter_bank(sr, n_fft, n_mels, f_min, f_max):
    freqs = np.arange(n_fft // 2 + 1) * sr / n_fft
    edges = slaney_hz(np.linspace(slaney_mel(f_min), slaney_mel(f_max), n_mels + 2))
    bank = np.zeros((n_mels, freqs.size))
    for i in range(n_mels):
        lo, mid, hi = edges[i], edges[i + 1], edges[i + 2]
        up = (freqs - lo) / (mid - lo)
        down = (hi - freqs) / (hi - mid)
        bank[i] = np.maximum(0.0, np.minimum(up, down)) * (2.0 / (hi - lo))
    return bank


def main(argv):
    audio_path, out_path = argv[0], argv[1]
    sr, win, hop, n_mels = (int(v) for v in argv[2:6])
    f_min, f_max, preemph, power, guard, eps = (float(v) for v in argv[6:12])
    x = np.fromfile(audio_path, dtype=np.float32).astype(np.float64)
    n = x.size
    if preemph != 0.0 and n >= 2:
        x = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    n_fft = 1
    while n_fft < win:
        n_fft *= 2
    window = np.zeros(n_fft)
    start = (n_fft - win) // 2
    window[start:start + win] = np.hanning(win)
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    frames = (padded.size - n_fft) // hop + 1
    spectra = np.stack([np.fft.rfft(padded[t * hop:t * hop + n_fft] * window) for t in range(frames)])
    magnitudes = np.abs(spectra) ** power
    mel = np.log(filter_bank(sr, n_fft, n_mels, f_min, f_max) @ magnitudes.T + guard)
    valid = n // hop
    if valid > 1:
        part = mel[:, :valid]
        sigma = part.std(axis=1, ddof=1, keepdims=True)
        mel[:, :valid] = (part - part.mean(axis=1, keepdims=True)) / (sigma + eps)
    mel[:, valid:] = 0.0
    np.concatenate([[float(valid)], mel.ravel()]).astype(np.float64).tofile(out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
