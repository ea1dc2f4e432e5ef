#!/usr/bin/python3
"""Independent float64 reference of the CAM++ filterbank front end: Kaldi-style
80-band log mel filterbank (25 ms frames every 10 ms, DC removal,
pre-emphasis 0.97, Povey window, 512-point power spectrum, mel filters from
20 Hz to Nyquist on 1127 ln(1 + f/700), log floored at the float epsilon),
then the per-band mean over the utterance subtracted.

usage: campplus_fbank_reference.py <audio.f32> <out.f64>
Writes the features frame-major as float64.
"""
import sys

import numpy as np

SR, LENGTH, SHIFT, NFFT, BINS, LOW = 16000, 400, 160, 512, 80, 20.0
EPS = np.finfo(np.float32).eps


def mel(f):
    return 1127.0 * np.log(1.0 + np.asarray(f, dtype=np.float64) / 700.0)


def filters():
    low, high = mel(LOW), mel(SR / 2.0)
    delta = (high - low) / (BINS + 1)
    freqs = mel(SR * np.arange(NFFT // 2) / NFFT)
    bank = np.zeros((BINS, NFFT // 2))
    for m in range(BINS):
        left, centre, right = low + m * delta, low + (m + 1) * delta, low + (m + 2) * delta
        up = (freqs - left) / (centre - left)
        down = (right - freqs) / (right - centre)
        inside = (freqs > left) & (freqs < right)
        bank[m] = np.where(inside, np.where(freqs <= centre, up, down), 0.0)
    return bank


def main():
    x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    count = 0 if len(x) < LENGTH else 1 + (len(x) - LENGTH) // SHIFT
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(LENGTH) / (LENGTH - 1))) ** 0.85
    bank = filters()
    out = np.zeros((count, BINS))
    for i in range(count):
        frame = x[i * SHIFT:i * SHIFT + LENGTH].copy()
        frame -= frame.mean()
        frame = np.concatenate([[frame[0] * (1 - 0.97)], frame[1:] - 0.97 * frame[:-1]])
        spectrum = np.fft.rfft(frame * window, NFFT)
        power = (spectrum.real ** 2 + spectrum.imag ** 2)[: NFFT // 2]
        out[i] = np.log(np.maximum(bank @ power, EPS))
    if count:
        out -= out.mean(axis=0, keepdims=True)
    out.tofile(sys.argv[2])


if __name__ == "__main__":
    main()
