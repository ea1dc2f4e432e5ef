"""Stand-ins of the SenseVoice models ("SenseVoicePreprocessor" and the
encoder of a precision) and its "vocab.json", with the published tensors.

They transcribe level-coded recordings: a word is a stretch of constant
level token / 1000 between silences.

  Preprocessor  one frame per 960 samples; value 0 is the frame's largest
                magnitude of the scaled waveform, divided back.
  Encoder       four query frames first: the language (query 0 detects
                Chinese, 4 asks for English), the emotion, the event and the
                normalisation (query 15: "woitn", 14: "withitn"); then for each
                frame the token round(1000 × level), or the blank in silence.
"""

import json
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

BUCKETS = [128, 256, 512, 1024, 1800]
VOCAB = 1000
LOUD = 0.0005
ENCODERS = {"fp16": "SenseVoiceSmall", "int8": "SenseVoiceSmall_int8", "fp32": "SenseVoiceSmall_fp32"}


class Preprocessor(torch.nn.Module):
    def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
        n = waveform.shape[1]
        frames = (n + 959) // 960
        padded = torch.nn.functional.pad(waveform, (0, frames * 960 - n))
        features = torch.zeros(1, frames, 560)
        features[0, :, 0] = padded.reshape(frames, 960).abs().amax(dim=1) / 32768.0
        return {"features": features}


class Encoder(torch.nn.Module):
    def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor) -> Dict[str, Tensor]:
        frames = speech.shape[1]
        level = speech[0, :, 0] * (torch.arange(frames) < speech_lengths[0]).to(torch.float32)
        tokens = torch.where(level > 0.0005, torch.round(level * 1000.0).clamp(1, 1000 - 1),
                             torch.zeros_like(level)).to(torch.long)
        queries = torch.tensor([11 if int(language[0]) == 4 else 10, 12, 13, 15 if int(textnorm[0]) == 14 else 14])
        ids = torch.cat([queries, tokens])
        logits = torch.nn.functional.one_hot(ids, 1000).to(torch.float16).reshape(1, frames + 4, 1000)
        return {"ctc_logits": logits}


def write_sensevoice(out, precision):
    f = sm.feature
    sm.write_model(os.path.join(out, "SenseVoicePreprocessor.mlmodelc"), Preprocessor(), sm.document(
        inputs=[f("waveform", "float32", [1, 16000], ranges=[[1, 1], [1, -1]])],
        outputs=[f("features", "float32", [1, 17, 560], ranges=[[1, 1], [0, -1], [560, 560]])],
        description="Stand-in SenseVoice preprocessor (frame levels)"))
    sm.write_model(os.path.join(out, ENCODERS[precision] + ".mlmodelc"), Encoder(), sm.document(
        inputs=[f("speech", "float32", [1, BUCKETS[0], 560], enumerated=[[1, b, 560] for b in BUCKETS[1:]]),
                f("speech_lengths", "int32", [1]), f("language", "int32", [1]), f("textnorm", "int32", [1])],
        outputs=[f("ctc_logits", "float16", [1, BUCKETS[0] + 4, VOCAB],
                   enumerated=[[1, b + 4, VOCAB] for b in BUCKETS[1:]])],
        description="Stand-in SenseVoice encoder (word levels, tags first)"))
    vocab = {"0": "<blank>", "10": "<|zh|>", "11": "<|en|>", "12": "<|NEUTRAL|>", "13": "<|Speech|>",
             "14": "<|woitn|>", "15": "<|withitn|>"}
    for t in range(100, VOCAB):
        vocab[str(t)] = "\u2581w%d" % t
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


def register(subparsers):
    s = subparsers.add_parser("sensevoice", help="the SenseVoice recognizer's two models and vocabulary")
    s.add_argument("--out", required=True)
    s.add_argument("--precision", default="fp16", choices=sorted(ENCODERS))
    return {"sensevoice": lambda a: write_sensevoice(a.out, a.precision)}
