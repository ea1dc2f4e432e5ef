"""Stand-ins of the Cohere Transcribe encoder and cache-external decoder
("cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc") and
its "vocab.json", with the published tensors.

They transcribe tone-coded recordings: a word is a steady tone of a multiple
of 250 Hz (500 ... 7500) between silences, read from the engine's own
normalised log-mel features (a front end with a log guard of 1):

  Encoder  a mel frame is loud when some bin's normalised value exceeds 1;
           its active bins are those within 90 % of the frame's largest, and
           its tone is the middle of the lowest and highest active bin's
           centre frequency (Slaney scale, 0-8 kHz, 128 bins). Each of the 438
           output frames takes the tone of its middle mel frame as token
           100 + tone / 250 in value 0, and the ordinal of its word in value 1.
  Decoder  counts the steps already taken from the marks it leaves in
           k_cache_0 (position s of the cache is marked at step s), so it
           only works when the caches come back step after step; at step
           s >= 9 it answers the token of word s - 8 of the window (its middle
           frame), or the end token 3.
"""

import json
import math
import os
from typing import Dict, List

import torch
from torch import Tensor

import standin_models as sm

MEL_FRAMES = 3500
ENC_FRAMES = 438
ENC_HIDDEN = 1280
VOCAB = 16384
LAYERS = 8
CACHE = [1, 8, 108, 128]


def slaney_centres(n_mels: int, f_max: float) -> List[float]:
    def to_mel(f):
        return f / (200.0 / 3.0) if f < 1000.0 else 15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0)

    def to_hz(m):
        return m * (200.0 / 3.0) if m < 15.0 else 1000.0 * math.exp((m - 15.0) * (math.log(6.4) / 27.0))

    top = to_mel(f_max)
    return [to_hz(top * (i + 1) / (n_mels + 1)) for i in range(n_mels)]


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.centres = torch.nn.Parameter(torch.tensor(slaney_centres(128, 8000.0)), requires_grad=False)

    def forward(self, input_features: Tensor, feature_length: Tensor) -> Dict[str, Tensor]:
        mel = input_features[0]  # [128, 3500]
        peak = mel.amax(dim=0)
        loud = (peak > 1.0) & (torch.arange(3500) < feature_length[0])
        active = mel >= 0.9 * peak.unsqueeze(0)
        bins = torch.arange(128).unsqueeze(1).expand(128, 3500)
        lowest = torch.where(active, bins, torch.full_like(bins, 1000)).amin(dim=0)
        highest = torch.where(active, bins, torch.full_like(bins, -1)).amax(dim=0)
        tone = 0.5 * (self.centres[lowest.clamp(0, 127)] + self.centres[highest.clamp(0, 127)])
        token = (100.0 + torch.round(tone / 250.0)) * loud.to(torch.float32)
        padded = torch.nn.functional.pad(token, (0, 438 * 8 - 3500))
        frames = padded.reshape(438, 8)[:, 4]
        speaking = frames > 0
        previous = torch.cat([torch.zeros(1, dtype=torch.bool), speaking[:-1]])
        ordinal = torch.cumsum((speaking & ~previous).to(torch.float32), 0) * speaking.to(torch.float32)
        hidden = torch.zeros(1, 438, 1280)
        hidden[0, :, 0] = frames
        hidden[0, :, 1] = ordinal
        return {"hidden_states": hidden.to(torch.float16)}


class Decoder(torch.nn.Module):
    def forward(self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor,
                cross_attention_mask: Tensor, attention_mask: Tensor,
                k_cache_0: Tensor, k_cache_1: Tensor, k_cache_2: Tensor, k_cache_3: Tensor,
                k_cache_4: Tensor, k_cache_5: Tensor, k_cache_6: Tensor, k_cache_7: Tensor,
                v_cache_0: Tensor, v_cache_1: Tensor, v_cache_2: Tensor, v_cache_3: Tensor,
                v_cache_4: Tensor, v_cache_5: Tensor, v_cache_6: Tensor, v_cache_7: Tensor) -> Dict[str, Tensor]:
        steps = int(k_cache_0[0, 0, :, 0].to(torch.float32).sum().item())
        marked = k_cache_0.clone()
        marked[0, 0, steps, 0] = 1.0
        frames = encoder_hidden_states[0].to(torch.float32)
        valid = cross_attention_mask[0, 0, 0].to(torch.float32) == 0.0
        word = float(steps - 8)
        chosen = torch.nonzero((frames[:, 1] == word) & valid).reshape(-1)
        token = 3
        if chosen.numel() > 0:
            token = int(frames[int(chosen[chosen.numel() // 2].item()), 0].item())
        logits = torch.zeros(1, 16384, dtype=torch.float16)
        logits[0, token] = 1.0
        out: Dict[str, Tensor] = {"logits": logits, "k_cache_0_out": marked}
        others = [k_cache_1, k_cache_2, k_cache_3, k_cache_4, k_cache_5, k_cache_6, k_cache_7]
        for i, cache in enumerate(others):
            out["k_cache_" + str(i + 1) + "_out"] = cache + 0.0
        values = [v_cache_0, v_cache_1, v_cache_2, v_cache_3, v_cache_4, v_cache_5, v_cache_6, v_cache_7]
        for i, cache in enumerate(values):
            out["v_cache_" + str(i) + "_out"] = cache + 0.0
        return out


def write_cohere(out):
    f = sm.feature
    sm.write_model(os.path.join(out, "cohere_encoder.mlmodelc"), Encoder(), sm.document(
        inputs=[f("input_features", "float32", [1, 128, MEL_FRAMES]), f("feature_length", "int32", [1])],
        outputs=[f("hidden_states", "float16", [1, ENC_FRAMES, ENC_HIDDEN])],
        description="Stand-in Cohere encoder (tones of the normalised log-mel)"))
    caches = [f("%s_cache_%d" % (kind, i), "float16", CACHE) for kind in ("k", "v") for i in range(LAYERS)]
    cache_outs = [f("%s_cache_%d_out" % (kind, i), "float16", CACHE) for kind in ("k", "v") for i in range(LAYERS)]
    sm.write_model(os.path.join(out, "cohere_decoder_cache_external_v2.mlmodelc"), Decoder(), sm.document(
        inputs=[f("input_id", "int32", [1, 1]), f("position_id", "int32", [1, 1]),
                f("encoder_hidden_states", "float16", [1, ENC_FRAMES, ENC_HIDDEN]),
                f("cross_attention_mask", "float16", [1, 1, 1, ENC_FRAMES]),
                f("attention_mask", "float16", [1, 1, 1, 108])] + caches,
        outputs=[f("logits", "float16", [1, VOCAB])] + cache_outs,
        description="Stand-in Cohere cache-external decoder"))
    vocab = {"0": "<unk>", "1": "<|nospeech|>", "2": "<pad>", "3": "<|endoftext|>", "4": "<|startoftranscript|>",
             "5": "<|pnc|>", "7": "<|startofcontext|>", "9": "<|noitn|>", "11": "<|notimestamp|>",
             "13": "<|nodiarize|>", "16": "<|emo:undefined|>", "62": "<|en|>", "13764": "\u2581"}
    for t in range(100, 140):
        vocab[str(t)] = "\u2581t%d" % t
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


def register(subparsers):
    c = subparsers.add_parser("cohere", help="the Cohere recognizer's encoder, decoder and vocabulary")
    c.add_argument("--out", required=True)
    return {"cohere": lambda a: write_cohere(a.out)}
