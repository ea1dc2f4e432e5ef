"""Stand-ins of the Nemotron streaming recognizers' models (the English sets
and the multilingual variants) with the published names, element types and
shapes, whose tokens spell the audio:

  encoder  each 80 ms frame (eight mel frames after the carried context) is the
           mean of its mel frames; a frame whose loudest bin stands above -5 is
           speech with that bin as its word. The frames encoded so far are
           counted in element 0 of the channel cache (or of the model state
           "cache_channel"), so every frame carries its stream position p.
           "encoded" [1, 4, T] holds p + 1, bin + 1 (0 for silence) and the
           prompt + 1; "encoder_proj" [1, T, 640] holds the same in its first
           three columns.
  decoder  h counts the tokens fed, c remembers the last; "decoder_out"
           [1, 640, 2] holds the token fed in element (0, 0, 0).
  joints   for a speech frame: the language tag of the prompt while nothing
           was fed yet (multilingual only), else the word (p mod 8) x 128 +
           bin unless it was just fed; blank otherwise. The chosen token scores
           8, every other 0.

The C++ kernels of voxlet/asr/nemotron/testing/nemotron_standins.cc follow the
same rules, so tests compare both roads against one script.
"""

import json
import os
from typing import Dict, Tuple

import torch
from torch import Tensor

import standin_models as sm

PROJECTION = 640
DECODER_OUT = 640
HIDDEN = 8
ENCODER_DIM = 4
CHANNEL_SHAPE = [1, 2, 4, 8]
TIME_SHAPE = [1, 2, 8, 4]


@torch.jit.script
def candidate(pos1: float, bin1: float, prompt1: float, fed: int, blank: int, tags: bool) -> int:
    if bin1 < 0.5 or pos1 < 0.5:
        return blank
    if fed == blank and tags:
        prompt = int(round(prompt1)) - 1
        if prompt == 2:
            return 1025
        if prompt == 3:
            return 1026
        if prompt == 4:
            return 1027
        return 1024
    word = ((int(round(pos1)) - 1) % 8) * 128 + int(round(bin1)) - 1
    if fed == word:
        return blank
    return word


@torch.jit.script
def decoder_step(token: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[int, Tensor, Tensor]:
    """The prediction network: h counts the tokens fed, c remembers the last."""
    fed = int(token[0, 0].item())
    h = h_in.clone()
    c = c_in.clone()
    h[0, 0, 0] = h[0, 0, 0] + 1.0
    c[0, 0, 0] = float(fed)
    return fed, h, c


def frames_of(mel: Tensor, pre: int, frames: int, base: float, prompt1: float) -> Tensor:
    chunk = mel[0, :, pre: pre + 8 * frames].reshape(mel.shape[1], frames, 8).mean(2)  # [bins, T]
    level, best = chunk.max(0)
    speech = level > -5.0
    encoded = torch.zeros(1, 4, frames)  # ENCODER_DIM
    encoded[0, 0, :] = base + 1.0 + torch.arange(frames, dtype=torch.float32)
    encoded[0, 1, :] = torch.where(speech, best.to(torch.float32) + 1.0, torch.zeros(frames))
    encoded[0, 2, :] = prompt1
    return encoded


class Encoder(torch.nn.Module):
    def __init__(self, pre: int, frames: int, half_projection: bool):
        super().__init__()
        self.pre = pre
        self.frames = frames
        self.half_projection = half_projection

    def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
                cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:
        base = float(cache_channel[0, 0, 0, 0].item())
        encoded = frames_of(mel, self.pre, self.frames, base, float(prompt_id[0].item()) + 1.0)
        projection = torch.zeros(1, self.frames, 640)  # PROJECTION
        projection[0, :, 0:3] = encoded[0, 0:3, :].t()
        channel = cache_channel.clone()
        channel[0, 0, 0, 0] = base + float(self.frames)
        out: Dict[str, Tensor] = {}
        out["encoded"] = encoded
        out["encoder_proj"] = projection.half() if self.half_projection else projection
        out["cache_channel_out"] = channel
        out["cache_time_out"] = cache_time.clone()
        out["cache_len_out"] = (cache_len + self.frames).to(torch.int32)
        return out


class EnglishEncoder(torch.nn.Module):
    def __init__(self, pre: int, frames: int):
        super().__init__()
        self.pre = pre
        self.frames = frames

    def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
                cache_len: Tensor) -> Dict[str, Tensor]:
        base = float(cache_channel[0, 0, 0, 0].item())
        channel = cache_channel.clone()
        channel[0, 0, 0, 0] = base + float(self.frames)
        out: Dict[str, Tensor] = {}
        out["encoded"] = frames_of(mel, self.pre, self.frames, base, 0.0)
        out["cache_channel_out"] = channel
        out["cache_time_out"] = cache_time.clone()
        out["cache_len_out"] = (cache_len + self.frames).to(torch.int32)
        return out


class StatefulEncoder(torch.nn.Module):
    """Keeps its channel and time caches in the model state."""

    def __init__(self, pre: int, frames: int, half_projection: bool):
        super().__init__()
        self.pre = pre
        self.frames = frames
        self.half_projection = half_projection

    def forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: Tensor,
                cache_channel: Tensor, cache_time: Tensor) -> Dict[str, Tensor]:
        base = float(cache_channel[0, 0, 0, 0].item())
        encoded = frames_of(mel, self.pre, self.frames, base, float(prompt_id[0].item()) + 1.0)
        projection = torch.zeros(1, self.frames, 640)  # PROJECTION
        projection[0, :, 0:3] = encoded[0, 0:3, :].t()
        cache_channel[0, 0, 0, 0] = base + float(self.frames)
        out: Dict[str, Tensor] = {}
        out["encoded"] = encoded
        out["encoder_proj"] = projection.half() if self.half_projection else projection
        out["cache_len_out"] = (cache_len + self.frames).to(torch.int32)
        return out


class Decoder(torch.nn.Module):
    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        fed, h, c = decoder_step(token, h_in, c_in)
        decoder_out = torch.zeros(1, 640, 2)  # DECODER_OUT
        decoder_out[0, :, 1] = -1.0
        decoder_out[0, 0, 0] = float(fed)
        return {"decoder_out": decoder_out, "h_out": h, "c_out": c}


class Joint(torch.nn.Module):
    def __init__(self, blank: int, tags: bool, half: bool):
        super().__init__()
        self.blank = blank
        self.tags = tags
        self.half = half

    def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
        fed = int(round(float(decoder[0, 0, 0].item())))
        token = candidate(float(encoder[0, 0, 0].item()), float(encoder[0, 1, 0].item()),
                          float(encoder[0, 2, 0].item()), fed, self.blank, self.tags)
        logits = torch.zeros(1, 1, 1, self.blank + 1)
        logits[0, 0, 0, token] = 8.0
        return {"logits": logits.half() if self.half else logits}


class DecoderJoint(torch.nn.Module):
    """Prediction network and joint in one model; "encoder" is one encoder
    frame, or with `projected` one row of the projection."""

    def __init__(self, blank: int, tags: bool, half: bool, argmax: bool):
        super().__init__()
        self.blank = blank
        self.tags = tags
        self.half = half
        self.argmax = argmax

    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor,
                encoder: Tensor) -> Dict[str, Tensor]:
        fed, h, c = decoder_step(token, h_in, c_in)
        chosen = candidate(float(encoder[0, 0, 0].item()), float(encoder[0, 1, 0].item()),
                           float(encoder[0, 2, 0].item()), fed, self.blank, self.tags)
        out: Dict[str, Tensor] = {"h_out": h, "c_out": c}
        if self.argmax:
            out["token_id"] = torch.tensor([chosen], dtype=torch.int32)
        else:
            logits = torch.zeros(1, 1, 1, self.blank + 1)
            logits[0, 0, 0, chosen] = 8.0
            out["logits"] = logits.half() if self.half else logits
        return out


class DecoderJointNoEncProj(torch.nn.Module):
    def __init__(self, blank: int, tags: bool, half: bool):
        super().__init__()
        self.blank = blank
        self.tags = tags
        self.half = half

    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor,
                encoder_proj: Tensor) -> Dict[str, Tensor]:
        fed, h, c = decoder_step(token, h_in, c_in)
        chosen = candidate(float(encoder_proj[0, 0, 0].item()), float(encoder_proj[0, 0, 1].item()),
                           float(encoder_proj[0, 0, 2].item()), fed, self.blank, self.tags)
        logits = torch.zeros(1, 1, 1, self.blank + 1)
        logits[0, 0, 0, chosen] = 8.0
        return {"logits": logits.half() if self.half else logits, "h_out": h, "c_out": c}


class JointBatched(torch.nn.Module):
    def __init__(self, blank: int, tags: bool, half: bool, k: int):
        super().__init__()
        self.blank = blank
        self.tags = tags
        self.half = half
        self.k = k

    def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
        fed = int(round(float(decoder[0, 0, 0].item())))
        logits = torch.zeros(1, self.k, 1, self.blank + 1)
        for r in range(self.k):
            chosen = candidate(float(encoder_proj[0, r, 0].item()), float(encoder_proj[0, r, 1].item()),
                               float(encoder_proj[0, r, 2].item()), fed, self.blank, self.tags)
            logits[0, r, 0, chosen] = 8.0
        return {"logits": logits.half() if self.half else logits}


class Preprocessor(torch.nn.Module):
    """The registry lists a preprocessor in the English sets; the recognizer
    computes its own features and never loads it."""

    def forward(self, audio_signal: Tensor) -> Dict[str, Tensor]:
        return {"mel": audio_signal * 0.0}


def vocabulary(multilingual: bool) -> str:
    pieces = {str(i): "\u2581b%dp%d" % (i % 128, i // 128) for i in range(1024)}
    if multilingual:
        pieces.update({"1024": "<en>", "1025": "<de>", "1026": "<fr>", "1027": "<ja>", "1028": ".",
                       "1029": "\u2581", "1030": "<unk>", "1040": "<blank>"})
    return json.dumps(pieces, ensure_ascii=False)


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def state_features(f):
    return [f("h_in", "float32", [2, 1, HIDDEN]), f("c_in", "float32", [2, 1, HIDDEN])]


def step_outputs(f):
    return [f("h_out", "float32", [2, 1, HIDDEN]), f("c_out", "float32", [2, 1, HIDDEN])]


def token_features(f):
    return [f("token", "int32", [1, 1]), f("token_length", "int32", [1])]


def write_steps(out, blank, tags, half, models, k):
    f = sm.feature
    logits_type = "float16" if half else "float32"
    logits = [1, 1, 1, blank + 1]
    if "decoder" in models:
        sm.write_model(f"{out}/decoder.mlmodelc", Decoder(), sm.document(
            inputs=token_features(f) + state_features(f),
            outputs=[f("decoder_out", "float32", [1, DECODER_OUT, 2])] + step_outputs(f),
            description="Stand-in Nemotron prediction network"))
    if "joint" in models:
        sm.write_model(f"{out}/joint.mlmodelc", Joint(blank, tags, half), sm.document(
            inputs=[f("encoder", "float32", [1, ENCODER_DIM, 1]), f("decoder", "float32", [1, DECODER_OUT, 1])],
            outputs=[f("logits", logits_type, logits)], description="Stand-in Nemotron joint"))
    for name, argmax in (("decoder_joint", False), ("decoder_joint_argmax", True)):
        if name in models:
            outputs = [f("token_id", "int32", [1])] if argmax else [f("logits", logits_type, logits)]
            sm.write_model(f"{out}/{name}.mlmodelc", DecoderJoint(blank, tags, half, argmax), sm.document(
                inputs=token_features(f) + state_features(f) + [f("encoder", "float32", [1, ENCODER_DIM, 1])],
                outputs=outputs + step_outputs(f), description="Stand-in Nemotron " + name))
    if "decoder_joint_noencproj" in models:
        sm.write_model(f"{out}/decoder_joint_noencproj.mlmodelc", DecoderJointNoEncProj(blank, tags, half),
                       sm.document(inputs=token_features(f) + state_features(f) +
                                   [f("encoder_proj", "float32", [1, 1, PROJECTION])],
                                   outputs=[f("logits", logits_type, logits)] + step_outputs(f),
                                   description="Stand-in Nemotron decoder_joint_noencproj"))
    if "joint_noencproj_batched" in models:
        sm.write_model(f"{out}/joint_noencproj_batched.mlmodelc", JointBatched(blank, tags, half, k), sm.document(
            inputs=[f("encoder_proj", "float32", [1, k, PROJECTION]), f("decoder", "float32", [1, DECODER_OUT, 1])],
            outputs=[f("logits", logits_type, [1, k, 1, blank + 1])],
            description="Stand-in Nemotron joint_noencproj_batched"))


def metadata(chunk, pre, blank, vocab):
    return {"chunk_mel_frames": chunk, "chunk_ms": chunk * 10, "pre_encode_cache": pre,
            "total_mel_frames": chunk + pre, "mel_features": 128, "vocab_size": vocab, "blank_idx": blank,
            "encoder_dim": ENCODER_DIM, "decoder_hidden": HIDDEN, "decoder_layers": 2,
            "cache_channel_shape": CHANNEL_SHAPE, "cache_time_shape": TIME_SHAPE}


def write_english(out, chunk):
    f = sm.feature
    pre, frames, blank = 9, chunk // 8, 1024
    total = chunk + pre
    sm.write_model(f"{out}/encoder/encoder_int8.mlmodelc", EnglishEncoder(pre, frames), sm.document(
        inputs=[f("mel", "float32", [1, 128, total]), f("mel_length", "int32", [1]),
                f("cache_channel", "float32", CHANNEL_SHAPE), f("cache_time", "float32", TIME_SHAPE),
                f("cache_len", "int32", [1])],
        outputs=[f("encoded", "float32", [1, ENCODER_DIM, frames]),
                 f("cache_channel_out", "float32", CHANNEL_SHAPE), f("cache_time_out", "float32", TIME_SHAPE),
                 f("cache_len_out", "int32", [1])],
        description="Stand-in English Nemotron streaming encoder"))
    write_steps(out, blank, False, False, ["decoder", "joint", "decoder_joint"], 4)
    sm.write_model(f"{out}/preprocessor.mlmodelc", Preprocessor(), sm.document(
        inputs=[f("audio_signal", "float32", [1, 16], ranges=[[1, 1], [1, -1]])],
        outputs=[f("mel", "float32", [1, 16], ranges=[[1, 1], [1, -1]])], description="Unused preprocessor"))
    write_text(f"{out}/metadata.json", json.dumps(metadata(chunk, pre, blank, 1024), indent=2))
    write_text(f"{out}/tokenizer.json", vocabulary(False))


def write_multilingual(out, chunk, stateful, half, models, k):
    f = sm.feature
    pre, frames, blank = 9, chunk // 8, 1040
    total = chunk + pre
    encoder_outputs = [f("encoded", "float32", [1, ENCODER_DIM, frames]),
                       f("encoder_proj", "float16" if half else "float32", [1, frames, PROJECTION]),
                       f("cache_len_out", "int32", [1])]
    if stateful:
        man = sm.document(
            inputs=[f("mel", "float32", [1, 128, total]), f("mel_length", "int32", [1]),
                    f("cache_len", "int32", [1]), f("prompt_id", "int32", [1])],
            outputs=encoder_outputs,
            states=[f("cache_channel", "float32", CHANNEL_SHAPE), f("cache_time", "float32", TIME_SHAPE)],
            description="Stand-in multilingual Nemotron encoder, caches in model state")
        sm.write_model(f"{out}/encoder.mlmodelc", StatefulEncoder(pre, frames, half), man)
    else:
        man = sm.document(
            inputs=[f("mel", "float32", [1, 128, total]), f("mel_length", "int32", [1]),
                    f("cache_channel", "float32", CHANNEL_SHAPE), f("cache_time", "float32", TIME_SHAPE),
                    f("cache_len", "int32", [1]), f("prompt_id", "int32", [1])],
            outputs=encoder_outputs + [f("cache_channel_out", "float32", CHANNEL_SHAPE),
                                       f("cache_time_out", "float32", TIME_SHAPE)],
            description="Stand-in multilingual Nemotron encoder")
        sm.write_model(f"{out}/encoder.mlmodelc", Encoder(pre, frames, half), man)
    write_steps(out, blank, True, half, models, k)
    meta = metadata(chunk, pre, blank, 1040)
    meta.update({"num_prompts": 5, "default_prompt_id": 0,
                 "prompt_dictionary": {"auto": 0, "en": 1, "de": 2, "fr": 3, "ja": 4},
                 "lang_tag_token_ids": [1024, 1025, 1026, 1027]})
    write_text(f"{out}/metadata.json", json.dumps(meta, indent=2))
    write_text(f"{out}/tokenizer.json", vocabulary(True))


def register(subparsers):
    e = subparsers.add_parser("nemotron-en", help="an English Nemotron streaming model set")
    e.add_argument("--out", required=True)
    e.add_argument("--chunk-mel-frames", type=int, default=112)
    m = subparsers.add_parser("nemotron-multilingual", help="a multilingual Nemotron streaming variant")
    m.add_argument("--out", required=True)
    m.add_argument("--chunk-mel-frames", type=int, default=112)
    m.add_argument("--stateful", action="store_true", help="keep the encoder caches in the model state")
    m.add_argument("--half", action="store_true", help="float16 projection and logits")
    m.add_argument("--models", default="decoder,joint",
                   help="comma-separated step models: decoder, joint, decoder_joint, decoder_joint_argmax, "
                        "decoder_joint_noencproj, joint_noencproj_batched")
    m.add_argument("--k", type=int, default=4, help="frames of the batched joint")
    return {
        "nemotron-en": lambda a: write_english(a.out, a.chunk_mel_frames),
        "nemotron-multilingual": lambda a: write_multilingual(a.out, a.chunk_mel_frames, a.stateful, a.half,
                                                              a.models.split(","), a.k),
    }
