"""Stand-ins of the LuxTts engine's models and files, with the published
feature names, element types and shapes:

  <variant>/TextEncoder.mlmodelc  tokens int32 [1, 256], padding_mask float32
                                  [1, 256] -> token_embeds [1, 256, 100]: a
                                  seeded embedding of each id, the padded
                                  positions 0
  <variant>/FmDecoder.mlmodelc    t [1], x, text_condition, speech_condition
                                  [1, 1024, 100], guidance_scale [1],
                                  padding_mask [1, 1024] -> v [1, 1024, 100]:
                                  nine tenths of the straight-line velocity
                                  (A - x) / (1 - t)
                                  towards A = text condition + 0.1 x mean of
                                  the speech condition, masked
  vocoder/Vocoder282.mlmodelc     mel [1, 100, N] -> audio [1, N x 512]: a
  vocoder/Vocoder555.mlmodelc     200 Hz tone whose level follows each frame's
                                  mean log-mel
  tokens.txt                      "_" and the IPA symbols, stress and length
                                  marks, space and punctuation of the English
                                  front end
  config.json                     a small JSON document

Usage: standin_models.py luxtts --out DIR [--variant gpu|ane]
"""

import json
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

SYMBOLS = list(" !',-.:;?\"") + list("abdefhijklmnoprstuvwxzæçðŋɐɑɒɔəɚɛɜɡɪɬɹɾʃʊʌʒʔᵻθχ") + ["ˈ", "ˌ", "ː"]
DIM = 100


class TextEncoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(43)
        self.table = torch.randn(512, DIM, generator=g) * 0.5

    def forward(self, tokens: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
        ids = torch.remainder(tokens.to(torch.int64), 512)
        rows = self.table[ids] * (1.0 - padding_mask).unsqueeze(2)
        return {"token_embeds": rows}


class FmDecoder(torch.nn.Module):
    def forward(self, t: Tensor, x: Tensor, text_condition: Tensor, speech_condition: Tensor,
                guidance_scale: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
        keep = (1.0 - padding_mask).unsqueeze(2)
        frames = torch.clamp(keep.sum(), min=1.0)
        voice = (speech_condition.sum(dim=1, keepdim=True) / frames) * 0.1
        target = text_condition + voice * keep
        # Nine tenths of the straight-line velocity: the flow ends near the
        # target, and the starting noise still shows in the result.
        v = 0.9 * (target - x) / (1.0 - t) * keep
        return {"v": v}


class Vocoder(torch.nn.Module):
    def forward(self, mel: Tensor) -> Dict[str, Tensor]:
        frames = mel.shape[2]
        level = torch.sigmoid(mel[0].mean(dim=0) * 0.5) * 0.5
        n = torch.arange(frames * 512, dtype=torch.float32)
        tone = torch.sin(2.0 * 3.14159265 * 200.0 * n / 48000.0)
        return {"audio": (level.repeat_interleave(512) * tone).unsqueeze(0)}


def write_luxtts(out, variant):
    f = sm.feature
    sm.write_model(os.path.join(out, variant, "TextEncoder.mlmodelc"), TextEncoder(), sm.document(
        inputs=[f("tokens", "int32", [1, 256]), f("padding_mask", "float32", [1, 256])],
        outputs=[f("token_embeds", "float32", [1, 256, DIM])],
        description="Stand-in LuxTts text encoder (%s)" % variant))
    frames = [1, 1024, DIM]
    sm.write_model(os.path.join(out, variant, "FmDecoder.mlmodelc"), FmDecoder(), sm.document(
        inputs=[f("t", "float32", [1]), f("x", "float32", frames), f("text_condition", "float32", frames),
                f("speech_condition", "float32", frames), f("guidance_scale", "float32", [1]),
                f("padding_mask", "float32", [1, 1024])],
        outputs=[f("v", "float32", frames)],
        description="Stand-in LuxTts flow decoder (%s)" % variant))
    for bucket in (282, 555):
        sm.write_model(os.path.join(out, "vocoder", "Vocoder%d.mlmodelc" % bucket), Vocoder(), sm.document(
            inputs=[f("mel", "float32", [1, DIM, bucket])],
            outputs=[f("audio", "float32", [1, bucket * 512])],
            description="Stand-in LuxTts vocoder for %d frames" % bucket))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as t:
        t.write("_\t0\n")
        for i, s in enumerate(SYMBOLS):
            t.write("%s\t%d\n" % (s, i + 1))
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8") as c:
        json.dump({"sample_rate": 48000, "feat_dim": DIM}, c)


def register(subparsers):
    p = subparsers.add_parser("luxtts", help="the LuxTts text encoder, flow decoder, vocoders and token table")
    p.add_argument("--out", required=True)
    p.add_argument("--variant", default="gpu", choices=["gpu", "ane"])
    return {"luxtts": lambda a: write_luxtts(a.out, a.variant)}
