"""Reference log-mel spectrogram for the StyleTTS2 mel extractor test,
written independently with numpy (float64 throughout):

  mel_reference.py IN.f32 OUT.f32

IN holds little-endian float32 samples; OUT receives 80 x frames float32
values, band-major. Reflect padding of n_fft / 2, a periodic Hann window of
1200 centred in a 2048-point frame, hop 300, power spectrum, an HTK mel
filterbank laid out for 16 kHz (0 to 8 kHz, peaks of 1), then
(ln(1e-5 + v) + 4) / 4.
"""
import sys

import numpy as np

N_FFT, WIN, HOP, N_MELS, SR = 2048, 1200, 300, 80, 16000

x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
padded = np.pad(x, N_FFT // 2, mode="reflect")
window = np.zeros(N_FFT)
off = (N_FFT - WIN) // 2
window[off:off + WIN] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(WIN) / WIN))

def mel(f):
    return 2595 * np.log10(1 + f / 700)

def hz(m):
    return 700 * (10 ** (m / 2595) - 1)

edges = hz(np.linspace(mel(0.0), mel(SR / 2), N_MELS + 2))
freqs = np.arange(N_FFT // 2 + 1) * SR / N_FFT
lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
rising = (freqs - lower) / (centre - lower)
falling = (upper - freqs) / (upper - centre)
bank = np.maximum(0, np.minimum(rising, falling))

frames = (len(padded) - N_FFT) // HOP + 1
idx = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
spectrum = np.abs(np.fft.rfft(padded[idx] * window, axis=1)) ** 2
out = (np.log(1e-5 + bank @ spectrum.T) + 4) / 4
out.astype("<f4").tofile(sys.argv[2])
