"""Stand-ins of the StyleTTS2 engine's model bundles, with the published
names, element types and shapes (repository folder "iteration_3/compiled"):

  styletts2  the eight default bundles and the BERT and diffusion-sampler
             bundles of the 64, 128 and 256-token buckets. The text encoder
             gives 512 channels per token, BERT 768 duration features per
             position and a 512-channel "d_en", the reference encoder a
             256-value style from the mel's band means, the sampler that
             style nudged by its noise, the duration predictor 640 channels
             and 50 logits per token (two to four frames a token, by id),
             the F0 source its three outputs, the decoder pre-stage 512 x 2F
             values and the upsampler 300 samples of a tone per pre-stage
             frame, its level following the features.
"""

import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

CT, CB, CE, CD, BINS = 512, 768, 512, 640, 50
BUCKETS = [64, 128, 256]


class TextEncoder(torch.nn.Module):
    def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
        ids = tokens.to(torch.float32)
        k = torch.arange(512, dtype=torch.float32).unsqueeze(1)
        return {"t_en": torch.sin(0.01 * ids + 0.003 * k).unsqueeze(0) + text_mask.unsqueeze(1)}


class Bert(torch.nn.Module):
    def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
        ids = (tokens * attention_mask).to(torch.float32)
        kb = torch.arange(768, dtype=torch.float32).unsqueeze(0)
        ke = torch.arange(512, dtype=torch.float32).unsqueeze(1)
        dur = torch.cos(0.02 * ids.transpose(0, 1) + 0.001 * kb).unsqueeze(0)
        d_en = torch.sin(0.02 * ids + 0.002 * ke).unsqueeze(0)
        return {"bert_dur": dur, "d_en": d_en}


class RefEncoder(torch.nn.Module):
    def forward(self, mel: Tensor) -> Dict[str, Tensor]:
        bands = mel[0, 0].mean(dim=1)
        k = torch.arange(256, dtype=torch.float32)
        return {"ref_s": (0.1 * torch.sin(0.05 * k) + 0.01 * bands.repeat(4)[:256]).unsqueeze(0)}


class Sampler(torch.nn.Module):
    def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Dict[str, Tensor]:
        nudge = 0.05 * noise_init[0] + 0.01 * noises_aux.mean(dim=0)[0] + 0.001 * embedding.mean()
        return {"s_pred": 0.8 * features + nudge}


class DurationPredictor(torch.nn.Module):
    def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
        n = d_en.shape[2]
        k = torch.arange(640, dtype=torch.float32).unsqueeze(0)
        pos = torch.arange(n, dtype=torch.float32).unsqueeze(1)
        d = torch.tanh(0.01 * k + 0.1 * pos + s.mean()).unsqueeze(0)
        frames = 2.0 + torch.remainder(pos, 3.0)
        bins = torch.arange(50, dtype=torch.float32).unsqueeze(0)
        logits = torch.where(bins < frames, torch.full_like(bins * pos, 20.0), torch.full_like(bins * pos, -20.0))
        return {"d": d, "logits": logits.unsqueeze(0) + 0.0 * text_mask.sum()}


class F0Source(torch.nn.Module):
    def forward(self, en: Tensor, s: Tensor) -> Dict[str, Tensor]:
        f = en.shape[2]
        level = en[0].mean(dim=0)
        f0 = (120.0 + 20.0 * level).repeat_interleave(2).unsqueeze(0) + s.mean()
        noise = (0.1 * level).repeat_interleave(2).unsqueeze(0)
        har = torch.sin(torch.arange(f * 600, dtype=torch.float32) * 0.05).reshape(1, 1, f * 600)
        return {"F0_pred": f0, "N_pred": noise, "har_source": har}


class DecoderPre(torch.nn.Module):
    def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Dict[str, Tensor]:
        x = asr.repeat_interleave(2, dim=2)
        return {"x_pre": torch.tanh(x + 0.001 * f0_pred.unsqueeze(1) + n_pred.unsqueeze(1) + ref.mean())}


class DecoderUpsample(torch.nn.Module):
    def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Dict[str, Tensor]:
        frames = x_pre.shape[2]
        level = 0.3 * torch.tanh(x_pre[0].mean(dim=0))
        n = torch.arange(frames * 300, dtype=torch.float32)
        tone = torch.sin(2.0 * 3.14159265 * 180.0 * n / 24000.0)
        return {"waveform": (level.repeat_interleave(300) * tone + 0.0 * ref.mean() + 0.0 * har_source.mean())
                .unsqueeze(0)}


def flexible(name, dtype, shape, axis):
    """A feature whose dimension `axis` takes any length from 1 up."""
    ranges = [[d, d] for d in shape]
    ranges[axis] = [1, -1]
    return sm.feature(name, dtype, shape, ranges=ranges)


def write_styletts2(out):
    f = sm.feature
    folder = os.path.join(out, "iteration_3", "compiled")

    def write(bundle, module, inputs, outputs):
        sm.write_model(os.path.join(folder, bundle), module, sm.document(
            inputs=inputs, outputs=outputs, description="Stand-in StyleTTS2 " + bundle))

    write("text_encoder_fp16.mlmodelc", TextEncoder(),
          [flexible("tokens", "int32", [1, 8], 1), f("input_lengths", "int32", [1]),
           flexible("text_mask", "float32", [1, 8], 1)],
          [flexible("t_en", "float32", [1, CT, 8], 2)])
    for bundle, t in [("bert_fp16.mlmodelc", 57)] + [("bert_fp16_t%d.mlmodelc" % b, b) for b in BUCKETS]:
        write(bundle, Bert(), [f("tokens", "int32", [1, t]), f("attention_mask", "int32", [1, t])],
              [f("bert_dur", "float32", [1, t, CB]), f("d_en", "float32", [1, CE, t])])
    write("ref_encoder_fp16.mlmodelc", RefEncoder(), [flexible("mel", "float32", [1, 1, 80, 8], 3)],
          [f("ref_s", "float32", [1, 256])])
    for bundle, t in ([("fused_diffusion_sampler_fp16.mlmodelc", 57)] +
                      [("fused_diffusion_sampler_fp16_t%d.mlmodelc" % b, b) for b in BUCKETS]):
        write(bundle, Sampler(),
              [f("noise_init", "float32", [1, 1, 256]), f("noises_aux", "float32", [4, 1, 1, 256]),
               f("embedding", "float32", [1, t, CB]), f("features", "float32", [1, 256])],
              [f("s_pred", "float32", [1, 256])])
    write("duration_predictor_fp16.mlmodelc", DurationPredictor(),
          [flexible("d_en", "float32", [1, CE, 8], 2), f("s", "float32", [1, 128]),
           flexible("text_mask", "float32", [1, 8], 1)],
          [flexible("d", "float32", [1, 8, CD], 1), flexible("logits", "float32", [1, 8, BINS], 1)])
    write("fused_f0n_har_source.mlmodelc", F0Source(),
          [flexible("en", "float32", [1, CD, 8], 2), f("s", "float32", [1, 128])],
          [flexible("F0_pred", "float32", [1, 16], 1), flexible("N_pred", "float32", [1, 16], 1),
           flexible("har_source", "float32", [1, 1, 4800], 2)])
    write("decoder_pre_fp16.mlmodelc", DecoderPre(),
          [flexible("asr", "float32", [1, CT, 8], 2), flexible("f0_pred", "float32", [1, 16], 1),
           flexible("n_pred", "float32", [1, 16], 1), f("ref", "float32", [1, 128])],
          [flexible("x_pre", "float32", [1, 512, 16], 2)])
    write("decoder_upsample_fp16.mlmodelc", DecoderUpsample(),
          [flexible("x_pre", "float32", [1, 512, 16], 2), f("ref", "float32", [1, 128]),
           flexible("har_source", "float32", [1, 1, 4800], 2)],
          [flexible("waveform", "float32", [1, 4800], 1)])


def register(subparsers):
    s = subparsers.add_parser("styletts2", help="the StyleTTS2 default and bucket bundles")
    s.add_argument("--out", required=True)
    return {"styletts2": lambda a: write_styletts2(a.out)}
