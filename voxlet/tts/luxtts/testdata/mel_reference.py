#!/usr/bin/python3
"""Independent numpy reference of the LuxTts prompt mel features, in double
precision: reflect padding by 512 (indexes clamped for short signals), a
periodic Hann window, numpy's real FFT, an HTK mel filterbank of 100 bands
from 0 to 12 kHz without normalization, a 1e-7 floor and the natural log.

Usage: mel_reference.py IN.f32 OUT.f32  (raw little-endian float32 files; the
output is frames × 100, frame-major)
"""
import sys

import numpy as np


def filterbank(n_fft=1024, n_mels=100, sr=24000):
    mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    hz = lambda m: 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    edges = hz(np.linspace(0.0, mel(sr / 2.0), n_mels + 2))
    freqs = np.linspace(0.0, sr / 2.0, n_fft // 2 + 1)
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    return np.maximum(0.0, np.minimum((freqs - lower) / (centre - lower), (upper - freqs) / (upper - centre)))


def main():
    x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    n = len(x)
    before = x[np.minimum(n - 1, 512 - np.arange(512))]
    after = x[np.maximum(n - 2 - np.arange(512), 0)]
    padded = np.concatenate([before, x, after])
    frames = (n + 128) // 256
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(1024) / 1024)
    idx = np.arange(1024)[None, :] + 256 * np.arange(frames)[:, None]
    spectrum = np.abs(np.fft.rfft(padded[idx] * window, axis=1))
    mel = spectrum @ filterbank().T
    np.log(np.maximum(mel, 1e-7)).astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
