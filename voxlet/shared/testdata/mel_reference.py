#!/usr/bin/python3
"""Independent float64 log-mel reference for the mel spectrogram tests.

usage: mel_reference.py <mode> <audio.f32> <out.f64> key=value...
mode: flat | transposed | compute
Writes the features as float64 in the same layout the C++ code returns.
"""
import sys
import numpy as np


def hz_to_mel(f):
    f_sp = 200.0 / 3.0
    min_log_mel = 1000.0 / f_sp
    logstep = np.log(6.4) / 27.0
    f = np.asarray(f, dtype=np.float64)
    return np.where(f < 1000.0, f / f_sp, min_log_mel + np.log(np.maximum(f, 1e-300) / 1000.0) / logstep)


def mel_to_hz(m):
    f_sp = 200.0 / 3.0
    min_log_mel = 1000.0 / f_sp
    logstep = np.log(6.4) / 27.0
    m = np.asarray(m, dtype=np.float64)
    return np.where(m < min_log_mel, f_sp * m, 1000.0 * np.exp((m - min_log_mel) * logstep))


def filterbank(sr, n_fft, n_mels):
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2.0), n_mels + 2))
    freqs = sr * np.arange(n_fft // 2 + 1) / n_fft
    fb = np.zeros((n_mels, n_fft // 2 + 1))
    for i in range(n_mels):
        left, centre, right = points[i], points[i + 1], points[i + 2]
        up = (freqs - left) / (centre - left)
        down = (right - freqs) / (right - centre)
        w = np.where((freqs >= left) & (freqs < centre), up, np.where((freqs >= centre) & (freqs <= right), down, 0.0))
        fb[i] = w * 2.0 / (right - left)
    return fb


def hann(n, periodic):
    if n == 0:
        return np.zeros(0)
    d = n if periodic else n - 1
    return 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(n) / d))


def log_floor(x, floor, mode):
    return np.log(x + floor) if mode == "additive" else np.log(np.maximum(x, floor))


def main():
    mode, audio_path, out_path = sys.argv[1:4]
    p = dict(a.split("=", 1) for a in sys.argv[4:])
    sr, n_mels, n_fft = int(p["sr"]), int(p["mels"]), int(p["fft"])
    hop, win = int(p["hop"]), int(p["win"])
    preemph, floor = float(p["preemph"]), float(p["floor"])
    floor_mode, periodic = p["floormode"], p["periodic"] == "1"
    last = float(p.get("last", "0"))
    x = np.fromfile(audio_path, dtype=np.float32).astype(np.float64)
    fb = filterbank(sr, n_fft, n_mels)
    window = hann(win, periodic)

    def frame_power(frame):
        spec = np.fft.rfft(frame)
        return spec.real ** 2 + spec.imag ** 2

    if mode == "compute":
        count = (len(x) - win) // hop + 1
        out = np.zeros((n_mels, count))
        for i in range(count):
            frame = np.zeros(n_fft)
            seg = x[i * hop:i * hop + win]
            frame[:len(seg)] = seg * window[:len(seg)]
            out[:, i] = log_floor(fb @ frame_power(frame), floor, floor_mode)
        out.tofile(out_path)
        return

    pre_padded = p.get("padding") == "prepadded"
    pad = 0 if pre_padded else n_fft // 2
    y = x.copy()
    if preemph != 0 or mode == "flat":
        y = np.concatenate(([x[0] - preemph * last], x[1:] - preemph * x[:-1]))
    padded = np.concatenate((np.zeros(pad), y, np.zeros(pad)))
    if pre_padded:
        count = max(0, int((len(x) - n_fft) / hop) + 1)
    else:
        count = (len(padded) - win) // hop + 1
    if "expected" in p:
        count = int(p["expected"])
    offset = (n_fft - win) // 2
    out = np.zeros((count, n_mels))
    for i in range(count):
        frame = np.zeros(n_fft)
        start = i * hop + offset
        seg = padded[start:start + win]
        frame[offset:offset + len(seg)] = seg * window[:len(seg)]
        out[i] = log_floor(fb @ frame_power(frame), floor, floor_mode)
    (out.T if mode == "flat" else out).tofile(out_path)


main()
