"""Stand-ins of the streaming Parakeet models: the end-of-utterance set (one
per chunk size) and the Unified set (streaming and offline encoders, the
prediction network and the single-step joint), with the published names,
element types and shapes.

Their answers encode the audio, so that synthetic recordings transcribe to a
known script:

  End of utterance: a word is a tone at the centre frequency of one mel band b
          (token b); the encoder reads the log-mel frame in the middle of each
          decoded frame and answers its loudest band (-2 for silence, below
          -5; -3 for the marker band 120, the end-of-utterance token 1024).
          It passes the channel and time caches through, counts chunks in the
          length cache and keeps the chunk's last mel frames as the pre-encode
          cache.
  Unified: the mel bins are normalised over each window, so a word is told by
          its length: a run of k active encoder frames (eight mel frames each,
          active when most of them hold a value above 0.5) is token 100 + k on
          its first frame (-1 on the others, -2 for silence).

Both prediction networks echo the fed token in "decoder" channel 0 and count
their runs in h[0]; both joints emit a frame's word only when it differs from
the fed token, else the blank (1026 for end of utterance, 1024 for Unified).
"""

import json
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

MELS = 128
EOU_BLANK = 1026
EOU_END = 1024
EOU_MARKER_BAND = 120
UNIFIED_BLANK = 1024
UNIFIED_TOKEN_BASE = 100

# chunk size: (mel frames, pre-encode cache, decoded frames, mel frames per decoded frame)
EOU_SIZES = {"160ms": (17, 16, 2, 4), "320ms": (64, 9, 4, 8), "1280ms": (129, 16, 16, 8)}


def vocabulary(folder, count=1024):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(i): "\u2581w" + str(i) for i in range(count)}, f)


class EouEncoder(torch.nn.Module):
    def __init__(self, hop: int):
        super().__init__()
        self.hop = hop

    def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
                cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
        n = audio_signal.shape[2]
        valid = int(audio_length[0].item())
        frames = (n + self.hop - 1) // self.hop + 1
        encoded = torch.full((1, 4, frames), -2.0)
        for f in range(frames):
            m = f * self.hop + self.hop // 2
            if m < valid and m < n:
                column = audio_signal[0, :, m]
                best = int(torch.argmax(column).item())
                if float(column[best].item()) > -5.0:
                    encoded[0, 0, f] = -3.0 if best == 120 else float(best)  # the marker band
        p = pre_cache.shape[2]
        next_pre = torch.zeros(1, audio_signal.shape[1], p)
        take = min(p, n)
        next_pre[:, :, p - take:] = audio_signal[:, :, n - take:]
        return {"encoded_output": encoded, "new_pre_cache": next_pre,
                "new_cache_last_channel": cache_last_channel.clone(),
                "new_cache_last_time": cache_last_time.clone(),
                "new_cache_last_channel_len": cache_last_channel_len + 1}


class EchoDecoder(torch.nn.Module):
    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        out = torch.zeros(1, 640, 1)
        out[0, 0, 0] = targets[0, 0].to(torch.float32)
        h = h_in.clone()
        h[0, 0, 0] = h[0, 0, 0] + 1.0
        return {"decoder": out, "h_out": h, "c_out": c_in.clone()}


class StreamJoint(torch.nn.Module):
    def __init__(self, blank: int, end: int):
        super().__init__()
        self.blank = blank
        self.end = end

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
        word = float(encoder_step[0, 0, 0].item())
        fed = float(decoder_step[0, 0, 0].item())
        token = self.blank
        if word == -3.0 and self.end >= 0:
            token = self.end
        elif word >= 0.0 and int(round(word)) != int(round(fed)):
            token = int(round(word))
        return {"token_id": torch.tensor([token], dtype=torch.int32),
                "token_prob": torch.tensor([0.9], dtype=torch.float32)}


class EouFused(torch.nn.Module):
    def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Dict[str, Tensor]:
        word = float(encoder_step[0, 0, 0].item())
        fed = float(targets[0, 0].item())
        token = 1026  # the blank
        if word == -3.0:
            token = 1024  # the end of an utterance
        elif word >= 0.0 and int(round(word)) != int(round(fed)):
            token = int(round(word))
        h = h_in.clone()
        h[0, 0, 0] = h[0, 0, 0] + 1.0
        return {"token_id": torch.tensor([token], dtype=torch.int32), "h_out": h, "c_out": c_in.clone()}


def write_eou(out, size, fused):
    mel_frames, pre, valid, hop = EOU_SIZES[size]
    frames = (mel_frames + hop - 1) // hop + 1
    f = sm.feature
    folder = os.path.join(out, size)
    state = [f("h_in", "float32", [1, 1, 640]), f("c_in", "float32", [1, 1, 640])]
    sm.write_model(os.path.join(folder, "streaming_encoder.mlmodelc"), EouEncoder(hop), sm.document(
        inputs=[f("audio_signal", "float32", [1, MELS, mel_frames]), f("audio_length", "int32", [1]),
                f("pre_cache", "float32", [1, MELS, pre]), f("cache_last_channel", "float32", [17, 1, 70, 512]),
                f("cache_last_time", "float32", [17, 1, 512, 8]), f("cache_last_channel_len", "int32", [1])],
        outputs=[f("encoded_output", "float32", [1, 4, frames]), f("new_pre_cache", "float32", [1, MELS, pre]),
                 f("new_cache_last_channel", "float32", [17, 1, 70, 512]),
                 f("new_cache_last_time", "float32", [17, 1, 512, 8]),
                 f("new_cache_last_channel_len", "int32", [1])],
        description="Stand-in end-of-utterance streaming encoder (" + size + ")"))
    sm.write_model(os.path.join(folder, "decoder.mlmodelc"), EchoDecoder(), sm.document(
        inputs=[f("targets", "int32", [1, 1]), f("target_length", "int32", [1])] + state,
        outputs=[f("decoder", "float32", [1, 640, 1]), f("h_out", "float32", [1, 1, 640]),
                 f("c_out", "float32", [1, 1, 640])],
        description="Stand-in prediction network (echo)"))
    sm.write_model(os.path.join(folder, "joint_decision.mlmodelc"), StreamJoint(EOU_BLANK, EOU_END), sm.document(
        inputs=[f("encoder_step", "float32", [1, 4, 1]), f("decoder_step", "float32", [1, 640, 1])],
        outputs=[f("token_id", "int32", [1]), f("token_prob", "float32", [1])],
        description="Stand-in joint decision"))
    if fused:
        sm.write_model(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"), EouFused(), sm.document(
            inputs=[f("targets", "int32", [1, 1])] + state + [f("encoder_step", "float32", [1, 4, 1])],
            outputs=[f("token_id", "int32", [1]), f("h_out", "float32", [1, 1, 640]),
                     f("c_out", "float32", [1, 1, 640])],
            description="Stand-in fused decoder and joint"))
    vocabulary(folder)


class UnifiedEncoder(torch.nn.Module):
    def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
        n = mel.shape[2]
        frames = n // 8
        valid = min(n, int(mel_length[0].item())) // 8
        loudest = mel[0].max(dim=0).values
        encoded = torch.full((1, 4, frames), -2.0)
        active = torch.zeros(frames, dtype=torch.bool)
        for t in range(valid):
            votes = int((loudest[8 * t: 8 * t + 8] > 0.5).sum().item())
            active[t] = votes >= 4
        t = 0
        while t < valid:
            if not bool(active[t].item()):
                t += 1
                continue
            end = t
            while end < valid and bool(active[end].item()):
                end += 1
            encoded[0, 0, t] = float(100 + end - t)
            if end > t + 1:
                encoded[0, 0, t + 1:end] = -1.0
            t = end
        return {"encoder": encoded, "encoder_length": torch.tensor([valid], dtype=torch.int32)}


def write_unified(out, context):
    left, chunk, right = (int(x) for x in context.split("_"))
    f = sm.feature
    window = (left + chunk + right) * 1280

    def encoder(name, samples):
        mel_frames = samples // 160 + 1
        sm.write_model(os.path.join(out, name), UnifiedEncoder(), sm.document(
            inputs=[f("mel", "float32", [1, MELS, mel_frames]), f("mel_length", "int32", [1])],
            outputs=[f("encoder", "float32", [1, 4, mel_frames // 8]), f("encoder_length", "int32", [1])],
            description="Stand-in Unified encoder (run lengths)"))

    encoder("parakeet_unified_encoder_streaming_" + context + "_int8.mlmodelc", window)
    encoder("parakeet_unified_encoder_streaming_" + context + ".mlmodelc", window)
    encoder("parakeet_unified_encoder_int8.mlmodelc", 240000)
    encoder("parakeet_unified_encoder.mlmodelc", 240000)
    state = [f("h_in", "float32", [2, 1, 640]), f("c_in", "float32", [2, 1, 640])]
    sm.write_model(os.path.join(out, "parakeet_unified_decoder.mlmodelc"), EchoDecoder(), sm.document(
        inputs=[f("targets", "int32", [1, 1]), f("target_length", "int32", [1])] + state,
        outputs=[f("decoder", "float32", [1, 640, 1]), f("h_out", "float32", [2, 1, 640]),
                 f("c_out", "float32", [2, 1, 640])],
        description="Stand-in Unified prediction network (echo)"))
    sm.write_model(os.path.join(out, "parakeet_unified_joint_decision_single_step.mlmodelc"),
                   StreamJoint(UNIFIED_BLANK, -1), sm.document(
                       inputs=[f("encoder_step", "float32", [1, 4, 1]), f("decoder_step", "float32", [1, 640, 1])],
                       outputs=[f("token_id", "int32", [1]), f("token_prob", "float32", [1])],
                       description="Stand-in Unified joint decision"))
    vocabulary(out)
    with open(os.path.join(out, "metadata.json"), "w", encoding="utf-8") as fh:
        json.dump({"model": "parakeet-unified stand-in", "context": context}, fh)


def register(subparsers):
    e = subparsers.add_parser("parakeet-eou", help="one end-of-utterance model set into OUT/<size>")
    e.add_argument("--out", required=True)
    e.add_argument("--chunk-size", choices=sorted(EOU_SIZES), default="160ms")
    e.add_argument("--fused", action="store_true", help="also the fused decoder and joint")
    u = subparsers.add_parser("parakeet-unified", help="the Unified model set for one streaming context")
    u.add_argument("--out", required=True)
    u.add_argument("--context", default="70_13_13", help="left_chunk_right in encoder frames")
    return {
        "parakeet-eou": lambda a: write_eou(a.out, a.chunk_size, a.fused),
        "parakeet-unified": lambda a: write_unified(a.out, a.context),
    }
