"""Stand-ins of the Canary models ("Preprocessor", the encoder and decoder of a
precision, "Projection") and its "vocab.json", with the published tensors.

They transcribe level-coded recordings: a word is a stretch of constant
level token / 1000 between silences.

  Preprocessor  "processed" band 0 of frame f is the largest magnitude of
                samples 160 f ..< 160 f + 160 (1501 frames of a 15 s window).
  Encoder       pools 8 frames into one of 188 (the loudest) and writes its
                level in channel 0 and the ordinal of its word (1, 2, ...;
                0 in silence) in channel 1, as float16.
  Decoder       with prompt + k positions filled, writes at the last filled
                position the token of word k + 1 of the window (the end token
                3 when there is none) in channel 0.
  Projection    scores every id by its distance from that value.
"""

import json
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

WINDOW = 240000
MEL_FRAMES = 1501
ENC_FRAMES = 188
HIDDEN = 1024
VOCAB = 16384
PROMPT = 10
LOUD = 0.0005
PRECISION_SUFFIX = {"int4": "Int4", "fp16": "", "int8": "Int8"}


class Preprocessor(torch.nn.Module):
    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
        padded = torch.nn.functional.pad(audio_signal, (0, 1501 * 160 - audio_signal.shape[1]))
        levels = padded.reshape(1501, 160).abs().amax(dim=1)
        processed = torch.zeros(1, 128, 1501)
        processed[0, 0, :] = levels
        length = torch.div(audio_length + 159, 160, rounding_mode="floor").to(torch.int32)
        return {"processed": processed, "processed_length": length}


class Encoder(torch.nn.Module):
    def forward(self, features: Tensor, features_length: Tensor) -> Dict[str, Tensor]:
        band = torch.nn.functional.pad(features[0, 0, :], (0, 188 * 8 - features.shape[2]))
        levels = band.reshape(188, 8).amax(dim=1)
        frames = torch.div(features_length + 7, 8, rounding_mode="floor").to(torch.int32)
        valid = torch.arange(188) < frames[0]
        loud = (levels > 0.0005) & valid
        previous = torch.cat([torch.zeros(1, dtype=torch.bool), loud[:-1]])
        ordinal = torch.cumsum((loud & ~previous).to(torch.float32), 0) * loud.to(torch.float32)
        encoder = torch.zeros(1, 1024, 188)
        encoder[0, 0, :] = levels * loud.to(torch.float32)
        encoder[0, 1, :] = ordinal
        return {"encoder": encoder.to(torch.float16), "encoder_length": frames}


class Decoder(torch.nn.Module):
    def forward(self, input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor,
                encoder_mask: Tensor) -> Dict[str, Tensor]:
        filled = int(decoder_mask.sum().item())
        word = float(filled - 10 + 1)
        frames = encoder_embeddings[0]
        chosen = (frames[:, 1] == word) & (encoder_mask[0] == 1.0)
        level = (frames[:, 0] * chosen.to(torch.float32)).amax()
        token = torch.round(level * 1000.0) if bool(level > 0) else torch.tensor(3.0)
        states = torch.zeros(1, input_ids.shape[1], 1024)
        states[0, filled - 1, 0] = token
        return {"decoder": states}


class Projection(torch.nn.Module):
    def forward(self, hidden: Tensor) -> Dict[str, Tensor]:
        ids = torch.arange(16384, dtype=torch.float32)
        return {"logits": (-(ids - hidden[0, 0]).abs()).reshape(1, 16384).to(torch.float16)}


def write_canary(out, precision):
    f = sm.feature
    suffix = PRECISION_SUFFIX[precision]
    sm.write_model(os.path.join(out, "Preprocessor.mlmodelc"), Preprocessor(), sm.document(
        inputs=[f("audio_signal", "float32", [1, WINDOW]), f("audio_length", "int32", [1])],
        outputs=[f("processed", "float32", [1, 128, MEL_FRAMES]), f("processed_length", "int32", [1])],
        description="Stand-in Canary preprocessor (frame levels)"))
    sm.write_model(os.path.join(out, "Encoder%s.mlmodelc" % suffix), Encoder(), sm.document(
        inputs=[f("features", "float32", [1, 128, MEL_FRAMES]), f("features_length", "int32", [1])],
        outputs=[f("encoder", "float16", [1, HIDDEN, ENC_FRAMES]), f("encoder_length", "int32", [1])],
        description="Stand-in Canary encoder (word levels and ordinals)"))
    sm.write_model(os.path.join(out, "Decoder%s.mlmodelc" % suffix), Decoder(), sm.document(
        inputs=[f("input_ids", "int32", [1, 128]), f("decoder_mask", "float32", [1, 128]),
                f("encoder_embeddings", "float32", [1, ENC_FRAMES, HIDDEN]),
                f("encoder_mask", "float32", [1, ENC_FRAMES])],
        outputs=[f("decoder", "float32", [1, 128, HIDDEN])],
        description="Stand-in Canary decoder (the next word's token)"))
    sm.write_model(os.path.join(out, "Projection.mlmodelc"), Projection(), sm.document(
        inputs=[f("hidden", "float32", [1, HIDDEN])], outputs=[f("logits", "float16", [1, VOCAB])],
        description="Stand-in Canary projection"))
    vocab = {"3": "<|endoftext|>", "4": "<|startoftranscript|>", "64": "<|en|>"}
    for t in range(100, 1000):
        vocab[str(t)] = "\u2581w%d" % t
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


def register(subparsers):
    c = subparsers.add_parser("canary", help="the Canary recognizer's four models and vocabulary")
    c.add_argument("--out", required=True)
    c.add_argument("--precision", default="int4", choices=sorted(PRECISION_SUFFIX))
    return {"canary": lambda a: write_canary(a.out, a.precision)}
