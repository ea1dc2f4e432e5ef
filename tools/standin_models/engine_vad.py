"""Stand-ins of the voice activity detectors' models: the Silero detector's
unified 256 ms model and the FSMN detector's preprocessor and scorer, with the
published names, element types and shapes.

Their answers follow the loudness of the audio, so that synthetic recordings
(tones and silence) segment for real:

  Silero: the probability of a chunk is the mean absolute value of its 4096
          samples, capped at 1 (a chunk of constant value v scores |v|). The
          next hidden state holds the context the model was given (64 values)
          and the first 64 samples of the chunk; the cell state counts the
          chunks of the stream (input + 1).
  FSMN:   frame i of the preprocessor covers samples 160 i ..< 160 i + 160 of
          the scaled waveform (F = N div 160 frames); value 0 of its 400 is
          log10 of the frame's mean square (+1e-10), values 1…399 are zero.
          The scorer's class 0 (silence) is sigmoid(4 × (5 − value 0)), class
          1 its complement: frames louder than about -37 dBFS are speech.
"""

from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

SILERO_BUNDLE = "silero-vad-unified-256ms-v6.2.1.mlmodelc"
FSMN_CHUNK = 488320
FSMN_BUCKETS = [512, 1024, 2048, 3072]


class SileroStandIn(torch.nn.Module):
    def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
        p = audio_input[:, 64:].abs().mean(dim=1, keepdim=True).clamp(0.0, 1.0)
        hidden = audio_input[:, :128] + 0.0 * hidden_state
        return {"vad_output": p, "new_hidden_state": hidden, "new_cell_state": cell_state + 1.0}


def write_silero(out):
    f = sm.feature
    man = sm.document(
        inputs=[f("audio_input", "float32", [1, 4160]), f("hidden_state", "float32", [1, 128]),
                f("cell_state", "float32", [1, 128])],
        outputs=[f("vad_output", "float32", [1, 1]), f("new_hidden_state", "float32", [1, 128]),
                 f("new_cell_state", "float32", [1, 128])],
        description="Stand-in Silero VAD (loudness)")
    sm.write_model(f"{out}/{SILERO_BUNDLE}", SileroStandIn(), man)


class FsmnPreprocessor(torch.nn.Module):
    def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
        frames = waveform.shape[1] // 160
        hops = waveform[0, : frames * 160].reshape(frames, 160)
        level = torch.log10(hops.pow(2).mean(dim=1) + 1e-10)
        features = torch.zeros(1, frames, 400)
        features[0, :, 0] = level
        return {"features": features}


class FsmnScorer(torch.nn.Module):
    def forward(self, feats: Tensor) -> Dict[str, Tensor]:
        silence = torch.sigmoid(4.0 * (5.0 - feats[:, :, 0]))
        return {"scores": torch.stack([silence, 1.0 - silence], dim=2)}


def write_fsmn(out, package_preprocessor=False):
    f = sm.feature
    most = FSMN_CHUNK // 160
    man = sm.document(
        inputs=[f("waveform", "float32", [1, FSMN_CHUNK], ranges=[[1, 1], [1, FSMN_CHUNK]])],
        outputs=[f("features", "float32", [1, most, 400], ranges=[[1, 1], [0, most], [400, 400]])],
        description="Stand-in FSMN preprocessor (frame loudness)")
    ext = ".mlpackage" if package_preprocessor else ".mlmodelc"
    sm.write_model(f"{out}/FsmnVadPreprocessor{ext}", FsmnPreprocessor(), man)
    man = sm.document(
        inputs=[f("feats", "float32", [1, FSMN_BUCKETS[0], 400],
                  enumerated=[[1, t, 400] for t in FSMN_BUCKETS[1:]])],
        outputs=[f("scores", "float32", [1, FSMN_BUCKETS[0], 2],
                   enumerated=[[1, t, 2] for t in FSMN_BUCKETS[1:]])],
        description="Stand-in FSMN scorer (loudness)")
    sm.write_model(f"{out}/FsmnVad.mlmodelc", FsmnScorer(), man)


def register(subparsers):
    s = subparsers.add_parser("silero-vad", help="the Silero detector's unified model")
    s.add_argument("--out", required=True)
    f = subparsers.add_parser("fsmn-vad", help="the FSMN detector's preprocessor and scorer")
    f.add_argument("--out", required=True)
    f.add_argument("--package-preprocessor", action="store_true",
                   help="write the preprocessor as an uncompiled .mlpackage")
    return {
        "silero-vad": lambda a: write_silero(a.out),
        "fsmn-vad": lambda a: write_fsmn(a.out, a.package_preprocessor),
    }
