"""Stand-ins of the Supertonic3 engine's repository, with the published
names, element types and shapes:

  supertonic3  "DurationPredictor.mlmodelc" (a duration of 0.3 s plus 25 ms
               per text position), "TextEncoder.mlmodelc", the vector
               estimator in every form ("VectorEstimator.mlmodelc", the
               dynamic "VectorEstimatorVariants/VectorEstimator_<q>" and the
               fixed-length "VectorEstimator_L<b>_<q>" buckets), each step
               moving the latent a 1/(total - current) part of the way
               towards a target drawn from the text embedding and the voice;
               "Vocoder.mlmodelc" (3,072 samples of a 220 Hz tone per latent
               frame, its level the frame's channel mean), "tts.json",
               "unicode_indexer.json" (code point v has the id v mod 1000 for
               v below 0x3200) and the ten "voice_styles/<V>.json".
"""

import json
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

T_FIXED = 128
CHANNELS = 144
FRAME = 3072
BUCKETS = [128, 256, 512]
QUANTS = ["int8", "int6", "int4"]
VOICES = ["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"]


class DurationPredictor(torch.nn.Module):
    def forward(self, text_ids: Tensor, text_mask: Tensor, style_dp: Tensor) -> Dict[str, Tensor]:
        positions = text_mask.sum()
        level = style_dp.mean() * 0.0
        return {"duration": (0.3 + 0.025 * positions + level).reshape(1)}


class TextEncoder(torch.nn.Module):
    def forward(self, text_ids: Tensor, text_mask: Tensor, style_ttl: Tensor) -> Dict[str, Tensor]:
        ids = text_ids.to(torch.float32) * text_mask[:, 0, :]
        k = torch.arange(256, dtype=torch.float32).unsqueeze(1)
        emb = (torch.tanh(0.01 * ids + 0.05 * k) + style_ttl.mean()).unsqueeze(0)
        return {"text_emb": emb}


class VectorEstimator(torch.nn.Module):
    def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor,
                text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Dict[str, Tensor]:
        frames = noisy_latent.shape[2]
        c = torch.arange(noisy_latent.shape[1], dtype=torch.float32).unsqueeze(1)
        t = torch.arange(frames, dtype=torch.float32).unsqueeze(0)
        target = 0.5 * torch.sin(0.3 * t + 0.1 * c + text_emb.mean()) + style_ttl.mean()
        share = 1.0 / torch.clamp(total_step - current_step, min=1.0)
        out = noisy_latent + (target.unsqueeze(0) - noisy_latent) * share * latent_mask
        return {"denoised_latent": out}


class Vocoder(torch.nn.Module):
    def forward(self, latent: Tensor) -> Dict[str, Tensor]:
        frames = latent.shape[2]
        level = torch.tanh(latent[0].mean(dim=0))
        n = torch.arange(frames * 3072, dtype=torch.float32)
        tone = torch.sin(2.0 * 3.14159265 * 220.0 * n / 44100.0)
        return {"wav": (0.5 * level.repeat_interleave(3072) * tone).unsqueeze(0)}


def estimator_document(frames, description):
    f = sm.feature
    if frames is None:
        latent = f("noisy_latent", "float32", [1, CHANNELS, 16], ranges=[[1, 1], [CHANNELS, CHANNELS], [1, -1]])
        mask = f("latent_mask", "float32", [1, 1, 16], ranges=[[1, 1], [1, 1], [1, -1]])
        out = f("denoised_latent", "float32", [1, CHANNELS, 16], ranges=[[1, 1], [CHANNELS, CHANNELS], [1, -1]])
    else:
        latent = f("noisy_latent", "float32", [1, CHANNELS, frames])
        mask = f("latent_mask", "float32", [1, 1, frames])
        out = f("denoised_latent", "float32", [1, CHANNELS, frames])
    return sm.document(
        inputs=[latent, f("text_emb", "float32", [1, 256, T_FIXED]), f("style_ttl", "float32", [1, 50, 256]), mask,
                f("text_mask", "float32", [1, 1, T_FIXED]), f("current_step", "float32", [1]),
                f("total_step", "float32", [1])],
        outputs=[out], description=description)


def write_supertonic3(out):
    f = sm.feature
    text = [f("text_ids", "int32", [1, T_FIXED]), f("text_mask", "float32", [1, 1, T_FIXED])]
    sm.write_model(os.path.join(out, "DurationPredictor.mlmodelc"), DurationPredictor(), sm.document(
        inputs=text + [f("style_dp", "float32", [1, 8, 16])], outputs=[f("duration", "float32", [1])],
        description="Stand-in Supertonic3 duration predictor"))
    sm.write_model(os.path.join(out, "TextEncoder.mlmodelc"), TextEncoder(), sm.document(
        inputs=text + [f("style_ttl", "float32", [1, 50, 256])],
        outputs=[f("text_emb", "float32", [1, 256, T_FIXED])], description="Stand-in Supertonic3 text encoder"))
    sm.write_model(os.path.join(out, "VectorEstimator.mlmodelc"), VectorEstimator(),
                   estimator_document(None, "Stand-in Supertonic3 vector estimator (fp16, dynamic)"))
    variants = os.path.join(out, "VectorEstimatorVariants")
    for q in QUANTS:
        sm.write_model(os.path.join(variants, "VectorEstimator_%s.mlmodelc" % q), VectorEstimator(),
                       estimator_document(None, "Stand-in Supertonic3 vector estimator (%s, dynamic)" % q))
        for b in BUCKETS:
            sm.write_model(os.path.join(variants, "VectorEstimator_L%d_%s.mlmodelc" % (b, q)), VectorEstimator(),
                           estimator_document(b, "Stand-in Supertonic3 vector estimator (%s, %d frames)" % (q, b)))
    sm.write_model(os.path.join(out, "Vocoder.mlmodelc"), Vocoder(), sm.document(
        inputs=[f("latent", "float32", [1, CHANNELS, 16], ranges=[[1, 1], [CHANNELS, CHANNELS], [1, -1]])],
        outputs=[f("wav", "float32", [1, 16 * FRAME], ranges=[[1, 1], [1, -1]])],
        description="Stand-in Supertonic3 vocoder"))
    with open(os.path.join(out, "tts.json"), "w", encoding="utf-8") as fh:
        json.dump({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                   "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}, fh)
    with open(os.path.join(out, "unicode_indexer.json"), "w", encoding="utf-8") as fh:
        json.dump([v % 1000 for v in range(0x3200)], fh)
    os.makedirs(os.path.join(out, "voice_styles"), exist_ok=True)
    for i, name in enumerate(VOICES):
        g = torch.Generator().manual_seed(100 + i)
        style = {
            "style_ttl": {"data": (0.1 * torch.randn(1, 50, 256, generator=g)).tolist(), "dims": [1, 50, 256],
                          "type": "float32"},
            "style_dp": {"data": (0.1 * torch.randn(1, 8, 16, generator=g)).tolist(), "dims": [1, 8, 16],
                         "type": "float32"},
        }
        with open(os.path.join(out, "voice_styles", name + ".json"), "w", encoding="utf-8") as fh:
            json.dump(style, fh)


def register(subparsers):
    s = subparsers.add_parser("supertonic3", help="the Supertonic3 repository: models, companions, voice styles")
    s.add_argument("--out", required=True)
    return {"supertonic3": lambda a: write_supertonic3(a.out)}
