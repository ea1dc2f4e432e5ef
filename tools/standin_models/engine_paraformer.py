"""Stand-ins of the Paraformer models ("ParaformerPreprocessor", the encoder
and decoder of a precision, "ParaformerCifAlphas") and its "vocab.json" (the
array form), with the published tensors.

They transcribe level-coded recordings: a word is a stretch of constant
level token / 1000 between silences.

  Preprocessor  one frame per 960 samples (60 ms); value 0 of a frame is its
                largest magnitude of the scaled waveform, divided back.
  Encoder       value 0 of each row is that level (float16 output).
  CifAlphas     0.5 at the first and the last frame of every loud run (1 for
                a run of one frame), 0 elsewhere: every word fires once, at its
                last frame, with its level as acoustic embedding.
  Decoder       the token of each embedding is round(1000 × value 0).
Token t's piece is the character U+4E00 + t.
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


class Preprocessor(torch.nn.Module):
    def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
        n = waveform.shape[1]
        frames = (n + 959) // 960
        padded = torch.nn.functional.pad(waveform, (0, frames * 960 - n))
        levels = padded.reshape(frames, 960).abs().amax(dim=1) / 32768.0
        features = torch.zeros(1, frames, 560)
        features[0, :, 0] = levels
        return {"features": features}


class Encoder(torch.nn.Module):
    def forward(self, speech: Tensor, speech_lengths: Tensor) -> Dict[str, Tensor]:
        rows = torch.zeros(1, speech.shape[1], 512)
        valid = (torch.arange(speech.shape[1]) < speech_lengths[0]).to(torch.float32)
        rows[0, :, 0] = speech[0, :, 0] * valid
        return {"enc_out": rows.to(torch.float16)}


class CifAlphas(torch.nn.Module):
    def forward(self, enc_out: Tensor) -> Dict[str, Tensor]:
        loud = enc_out[0, :, 0].to(torch.float32) > 0.0005
        quiet = torch.zeros(1, dtype=torch.bool)
        onset = loud & ~torch.cat([quiet, loud[:-1]])
        offset = loud & ~torch.cat([loud[1:], quiet])
        alphas = 0.5 * onset.to(torch.float32) + 0.5 * offset.to(torch.float32)
        return {"alphas": alphas.reshape(1, -1)}


class Decoder(torch.nn.Module):
    def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Dict[str, Tensor]:
        tokens = torch.round(ac[0, :, 0] * 1000.0).clamp(0, 1000 - 1).to(torch.long)
        logits = torch.nn.functional.one_hot(tokens, 1000).to(torch.float16).reshape(1, 128, 1000)
        return {"logits": logits}


def write_paraformer(out, precision):
    f = sm.feature
    suffix = "_int8" if precision == "int8" else ""
    sm.write_model(os.path.join(out, "ParaformerPreprocessor.mlmodelc"), Preprocessor(), sm.document(
        inputs=[f("waveform", "float32", [1, 16000], ranges=[[1, 1], [1, -1]])],
        outputs=[f("features", "float32", [1, 17, 560], ranges=[[1, 1], [0, -1], [560, 560]])],
        description="Stand-in Paraformer preprocessor (frame levels)"))
    sm.write_model(os.path.join(out, "ParaformerEncoder%s.mlmodelc" % suffix), Encoder(), sm.document(
        inputs=[f("speech", "float32", [1, BUCKETS[0], 560], enumerated=[[1, b, 560] for b in BUCKETS[1:]]),
                f("speech_lengths", "int32", [1])],
        outputs=[f("enc_out", "float16", [1, BUCKETS[0], 512], enumerated=[[1, b, 512] for b in BUCKETS[1:]])],
        description="Stand-in Paraformer encoder"))
    sm.write_model(os.path.join(out, "ParaformerCifAlphas.mlmodelc"), CifAlphas(), sm.document(
        inputs=[f("enc_out", "float16", [1, BUCKETS[0], 512], enumerated=[[1, b, 512] for b in BUCKETS[1:]])],
        outputs=[f("alphas", "float32", [1, BUCKETS[0]], enumerated=[[1, b] for b in BUCKETS[1:]])],
        description="Stand-in Paraformer CIF weights (one firing per word)"))
    sm.write_model(os.path.join(out, "ParaformerDecoder%s.mlmodelc" % suffix), Decoder(), sm.document(
        inputs=[f("enc", "float32", [1, 512, 512]), f("elen", "int32", [1]),
                f("ac", "float32", [1, 128, 512]), f("tn", "int32", [1])],
        outputs=[f("logits", "float16", [1, 128, VOCAB])],
        description="Stand-in Paraformer decoder"))
    pieces = ["<blank>", "<s>", "</s>"] + ["<unk%d>" % i for i in range(3, 100)]
    pieces += [chr(0x4E00 + t) for t in range(100, VOCAB)]
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as fh:
        json.dump(pieces, fh, ensure_ascii=False)


def register(subparsers):
    p = subparsers.add_parser("paraformer", help="the Paraformer recognizer's four models and vocabulary")
    p.add_argument("--out", required=True)
    p.add_argument("--precision", default="fp16", choices=["fp16", "int8"])
    return {"paraformer": lambda a: write_paraformer(a.out, a.precision)}
