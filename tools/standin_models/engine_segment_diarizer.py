"""Stand-ins of the segment diarizer's two models, with the published names,
element types and shapes:

  pyannote_segmentation.mlmodelc  "audio" [1, 1, 160000] -> "segments" [1, 589, 7]
  wespeaker_v2.mlmodelc           "waveform" [3, 160000], "mask" [3, 589]
                                  -> "embedding" [3, 256]

Unlike the seeded projections of the other stand-ins, these tell voices apart
by their pitch, so a recorded conversation of synthetic voices diarizes for
real:

- segmentation: per frame (270 samples, a 1024-sample analysis window around
  it) the strongest period of the normalised autocorrelation (the first peak
  within 90 % of the largest, 70 to 500 Hz) and, after cancelling that period
  from the frame, a second one; each pitch falls in one of three voice bands
  (75-145, 150-270, 280-480 Hz). Band activity is cleaned (blips under 5
  frames removed, gaps under 41 frames closed), widened by up to 10 frames
  into neighbouring speech (unvoiced sounds), and the bands become the
  window's local speaker slots in order of first appearance. The answer is
  the log-softmax of a score of 10 for the powerset class of the active slots.
- embedding: per row, a histogram of the pitch of the voiced frames the mask
  weighs (48 log-spaced bins, 60-480 Hz, each pitch spread over neighbouring
  bins), rotated into 256 values by a fixed orthonormal map, length 10; a mask
  without voiced frames gives zeros.

Two voices whose pitches stand in a ratio of small whole numbers (3:2) read,
while they overlap, as their common lower pitch; the conversations these are
used with keep such voices from overlapping.
"""

import os
from typing import Dict, List, Tuple

import torch
from torch import Tensor

import standin_models as sm

SR = 16000
WINDOW = 160000
FRAMES = 589
HOP = 270
N = 1024
EXT = N + 320
LMIN = SR // 500
LMAX = SR // 70
BANDS = [(75.0, 145.0), (150.0, 270.0), (280.0, 480.0)]
HIST_BINS = 48
HIST_LOW = 60.0
EMBEDDING = 256
CLASS_OF_SLOTS = [0, 1, 2, 4, 3, 5, 6, 4]  # by slot bits s0 + 2 s1 + 4 s2; three slots keep 0 and 1


def nccf(x: Tensor, n: int, lmax: int) -> Tensor:
    """[frames, n] -> normalised autocorrelation [frames, lmax + 1]."""
    x = x - x.mean(1, keepdim=True)
    spectrum = torch.fft.rfft(x, 2048)
    ac = torch.fft.irfft(spectrum.real * spectrum.real + spectrum.imag * spectrum.imag, 2048)[:, : lmax + 1]
    lags = torch.arange(lmax + 1, dtype=x.dtype)
    ac = ac / (n - lags).unsqueeze(0) * n
    return ac / (ac[:, :1] + 1e-9)


def pick(r: Tensor, allowed: Tensor, lmin: int) -> Tuple[Tensor, Tensor]:
    """The first peak within 90 % of the largest allowed value (lags >= lmin)."""
    lags = torch.arange(r.shape[1])
    rr = torch.where(allowed, r, torch.full_like(r, -1.0))
    top = rr[:, lmin:].max(1).values
    peak = torch.zeros_like(rr, dtype=torch.bool)
    peak[:, 1:-1] = (rr[:, 1:-1] >= rr[:, :-2]) & (rr[:, 1:-1] >= rr[:, 2:])
    ok = peak & (rr >= 0.9 * top.unsqueeze(1)) & (lags >= lmin).unsqueeze(0)
    first = torch.argmax(ok.to(torch.int32), 1)
    fallback = lmin + torch.argmax(rr[:, lmin:], 1)
    lag = torch.where(ok.any(1), first, fallback)
    value = rr.gather(1, lag.unsqueeze(1)).squeeze(1)
    return lag, value


def band_of(lag: Tensor, bands: Tensor, sr: int) -> Tensor:
    f = sr / lag.clamp(min=1).to(torch.float32)
    out = torch.full_like(lag, -1)
    for k in range(bands.shape[0]):
        inside = (f >= bands[k, 0]) & (f < bands[k, 1])
        out = torch.where(inside, torch.full_like(lag, k), out)
    return out


def frames_around(x: Tensor, offset: int, hop: int, count: int, length: int) -> Tensor:
    """`count` frames of `length` samples, frame j starting `offset` before j * hop."""
    padded = torch.nn.functional.pad(x, (offset, length + hop * count))
    return padded.unfold(0, length, hop)[:count]


def dilate(a: Tensor, k: int) -> Tensor:
    """[frames, channels]: maximum over +-k frames (outside counts as 0)."""
    return torch.nn.functional.max_pool1d(a.t().unsqueeze(0), 2 * k + 1, 1, k).squeeze(0).t()


def erode(a: Tensor, k: int) -> Tensor:
    """Minimum over +-k frames (outside counts as 1)."""
    return 1.0 - dilate(1.0 - a, k)


def pitch_track(frames: Tensor, n: int, lmin: int, lmax: int) -> Tuple[Tensor, Tensor, Tensor]:
    """Primary lag, its strength, and the energy of [frames, >= n] frames."""
    x = frames[:, :n]
    r = nccf(x, n, lmax)
    lag, value = pick(r, torch.ones_like(r, dtype=torch.bool), lmin)
    return lag, value, (x * x).mean(1)


class Segmentation(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("bands", torch.tensor(BANDS))
        self.register_buffer("lut", torch.tensor(CLASS_OF_SLOTS))
        self.window = WINDOW
        self.frames = FRAMES
        self.hop = HOP
        self.n = N
        self.ext = EXT
        self.lmin = LMIN
        self.lmax = LMAX
        self.sr = SR

    def forward(self, audio: Tensor) -> Dict[str, Tensor]:
        frames, n = self.frames, self.n
        x = audio.reshape(-1)[: self.window]
        fr = frames_around(x, n // 2 - self.hop // 2, self.hop, frames, self.ext)
        lag1, v1, energy = pitch_track(fr, n, self.lmin, self.lmax)
        base = fr[:, :n]
        idx = lag1.unsqueeze(1) + torch.arange(n).unsqueeze(0)
        residual = fr.gather(1, idx) - base
        r2 = nccf(residual, n, self.lmax)
        lags = torch.arange(r2.shape[1]).unsqueeze(0).expand(r2.shape[0], -1)
        b1 = band_of(lag1, self.bands, self.sr)
        allowed = band_of(lags, self.bands, self.sr) != b1.unsqueeze(1)
        for m in range(1, 5):
            allowed = allowed & ((lags - m * lag1.unsqueeze(1)).abs() > 3)
        lag2, v2 = pick(r2, allowed, self.lmin)
        b2 = band_of(lag2, self.bands, self.sr)
        e2 = (residual * residual).mean(1)

        speech = energy > 1e-4
        first = speech & (v1 > 0.45) & (b1 >= 0)
        second = first & (v2 > 0.6) & (b2 >= 0) & (e2 > 0.25 * energy)
        act = torch.zeros(frames, 3)
        for k in range(3):
            act[:, k] = ((first & (b1 == k)) | (second & (b2 == k))).to(torch.float32)
        act = dilate(erode(act, 2), 2)
        act = erode(dilate(act, 20), 20)
        sp = speech.to(torch.float32).unsqueeze(1)
        sp = erode(dilate(sp, 12), 12)
        act = torch.maximum(act, torch.minimum(dilate(act, 10), sp))

        # Bands become local slots in order of first appearance in the window.
        on = act > 0.5
        never = torch.full([3], frames, dtype=torch.long)
        first_frame = torch.where(on.any(0), torch.argmax(on.to(torch.int32), 0), never)
        order = torch.argsort(first_frame)
        slots = act[:, order]
        code = (slots[:, 0] + 2 * slots[:, 1] + 4 * slots[:, 2]).to(torch.long)
        classes = self.lut[code]
        scores = torch.zeros(frames, 7)
        scores.scatter_(1, classes.unsqueeze(1), 10.0)
        return {"segments": torch.log_softmax(scores, 1).unsqueeze(0)}


class Embedding(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(131)
        q, _ = torch.linalg.qr(torch.randn(EMBEDDING, HIST_BINS, generator=g))
        self.register_buffer("rotation", q)
        self.window = WINDOW
        self.n = N
        self.ext = EXT
        self.lmin = LMIN
        self.lmax = LMAX
        self.sr = SR
        self.bins = HIST_BINS
        self.low = HIST_LOW
        self.size = EMBEDDING

    def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
        rows = waveform.shape[0]
        frames = mask.shape[1]
        span = self.window // frames
        out = torch.zeros(rows, self.size)
        bins = torch.arange(self.bins, dtype=torch.float32)
        for r in range(rows):
            weights = mask[r]
            if float(weights.abs().sum()) == 0.0:
                continue
            fr = frames_around(waveform[r], self.n // 2 - span // 2, span, frames, self.ext)
            lag, value, energy = pitch_track(fr, self.n, self.lmin, self.lmax)
            voiced = (energy > 1e-4) & (value > 0.45)
            w = weights * voiced.to(torch.float32)
            pitch = self.sr / lag.to(torch.float32)
            position = torch.log2(pitch / self.low) * (self.bins / 3.0)
            spread = torch.exp(-0.5 * (bins.unsqueeze(0) - position.unsqueeze(1)) ** 2)
            hist = (w.unsqueeze(1) * spread).sum(0)
            norm = torch.sqrt((hist * hist).sum())
            if float(norm) > 0.0:
                out[r] = torch.matmul(self.rotation, hist / norm) * 10.0
        return {"embedding": out}


def write_segment_diarizer(out: str) -> List[str]:
    f = sm.feature
    sm.write_model(
        os.path.join(out, "pyannote_segmentation.mlmodelc"), Segmentation(),
        sm.document([f("audio", "float32", [1, 1, WINDOW])], [f("segments", "float32", [1, FRAMES, 7])],
                    description="Stand-in powerset segmentation (voices by pitch)"))
    sm.write_model(
        os.path.join(out, "wespeaker_v2.mlmodelc"), Embedding(),
        sm.document([f("waveform", "float32", [3, WINDOW]), f("mask", "float32", [3, FRAMES])],
                    [f("embedding", "float32", [3, EMBEDDING])],
                    description="Stand-in speaker embedding (pitch histogram)"))
    return ["pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"]


def register(subparsers):
    p = subparsers.add_parser("segment-diarizer", help="pyannote_segmentation and wespeaker_v2 stand-ins")
    p.add_argument("--out", required=True)
    return {"segment-diarizer": lambda args: write_segment_diarizer(args.out)}
