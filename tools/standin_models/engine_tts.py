"""Stand-ins of the synthesis front end's and the Doveruv engine's models,
with the published names, element types and shapes:

  g2p          "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and
               "g2p_vocab.json": the decoder reads the word letter by letter
               (position i predicts the phoneme of input character i + 1, a
               fixed IPA symbol per lower-case letter) and ends with the end id.
  g2p-multi    "MultilingualG2PEncoder.mlmodelc" and
               "MultilingualG2PDecoder.mlmodelc": the decoder copies the bytes
               of the word that follow the language tag's ": ", then ends.
  doveruv      "encoder.mlmodelc" and "synthesizer_f<N>.mlmodelc" for the eight
               frame buckets of one variant. The encoder gives token j the
               log-duration ln(1 + id mod 3) (the blank 0 lasts one frame),
               means 0.3 sin(0.37 id + 0.11 k) and log-scales -2. Each decoder
               turns frame t into 256 samples of a 220 Hz tone whose amplitude
               is tanh of the channel mean of z_p at t, zero past y_mask.
"""

import json
import math
import os
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

LETTER_IPA = {
    "a": "æ", "b": "b", "c": "k", "d": "d", "e": "ɛ", "f": "f", "g": "ɡ", "h": "h", "i": "ɪ", "j": "ʤ",
    "k": "k", "l": "l", "m": "m", "n": "n", "o": "ɑ", "p": "p", "q": "k", "r": "ɹ", "s": "s", "t": "t",
    "u": "ʌ", "v": "v", "w": "w", "x": "ks", "y": "j", "z": "z",
}
G2P_BOS, G2P_EOS, G2P_UNK = 1, 2, 3
G2P_FIRST_LETTER = 4
G2P_PHONEME_OFFSET = 30
G2P_VOCAB = 64
BUCKETS = [256, 384, 512, 640, 768, 896, 1024, 2048]
CHANNELS = {"micro": 192, "nano": 128}


class G2PEncoder(torch.nn.Module):
    def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
        return {"encoder_hidden_states": input_ids.to(torch.float32).unsqueeze(2)}


class G2PDecoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        table = torch.arange(G2P_VOCAB)
        for i in range(26):
            table[G2P_FIRST_LETTER + i] = G2P_PHONEME_OFFSET + i
        self.register_buffer("table", table)

    def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor,
                causal_mask: Tensor) -> Dict[str, Tensor]:
        n = decoder_input_ids.shape[1]
        src = encoder_hidden_states[0, :, 0].to(torch.long)
        length = src.shape[0]
        idx = torch.clamp(torch.arange(n) + 1, max=length - 1)
        ids = self.table[torch.clamp(src[idx], 0, 63)]
        ids = torch.where(torch.arange(n) + 1 < length, ids, torch.full_like(ids, 2))
        logits = torch.nn.functional.one_hot(ids, 64).to(torch.float32).unsqueeze(0)
        return {"logits": logits + 0.0 * (position_ids.sum() + causal_mask.sum())}


def write_g2p(out):
    f = sm.feature
    os.makedirs(out, exist_ok=True)
    sm.write_model(os.path.join(out, "G2PEncoder.mlmodelc"), G2PEncoder(), sm.document(
        inputs=[f("input_ids", "int32", [1, 8], ranges=[[1, 1], [1, -1]])],
        outputs=[f("encoder_hidden_states", "float32", [1, 8, 1], ranges=[[1, 1], [1, -1], [1, 1]])],
        description="Stand-in English G2P encoder (ids as states)"))
    sm.write_model(os.path.join(out, "G2PDecoder.mlmodelc"), G2PDecoder(), sm.document(
        inputs=[f("decoder_input_ids", "int32", [1, 1], ranges=[[1, 1], [1, -1]]),
                f("encoder_hidden_states", "float32", [1, 8, 1], ranges=[[1, 1], [1, -1], [1, 1]]),
                f("position_ids", "int32", [1, 1], ranges=[[1, 1], [1, -1]]),
                f("causal_mask", "float32", [1, 1, 1], ranges=[[1, 1], [1, -1], [1, -1]])],
        outputs=[f("logits", "float32", [1, 1, G2P_VOCAB], ranges=[[1, 1], [1, -1], [G2P_VOCAB, G2P_VOCAB]])],
        description="Stand-in English G2P decoder (letter by letter)"))
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = {
        "grapheme_to_id": {c: G2P_FIRST_LETTER + i for i, c in enumerate(letters)},
        "id_to_phoneme": {str(G2P_PHONEME_OFFSET + i): LETTER_IPA[c] for i, c in enumerate(letters)},
        "bos_token_id": G2P_BOS, "eos_token_id": G2P_EOS, "unk_token_id": G2P_UNK,
    }
    with open(os.path.join(out, "g2p_vocab.json"), "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


MULTI_VOCAB = 262


class MultiEncoder(torch.nn.Module):
    def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
        return {"last_hidden_state": (input_ids * attention_mask).to(torch.float32).unsqueeze(2)}


class MultiDecoder(torch.nn.Module):
    def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor,
                encoder_attention_mask: Tensor) -> Dict[str, Tensor]:
        n = decoder_input_ids.shape[1]
        src = encoder_hidden_states[0, :, 0].to(torch.long)
        length = src.shape[0]
        spaces = torch.nonzero(src == 35)
        start = int(spaces[0, 0]) + 1 if spaces.shape[0] > 0 else length
        idx = torch.arange(n) + start
        ids = src[torch.clamp(idx, max=length - 1)]
        ids = torch.where(idx < length, ids, torch.ones_like(ids))
        logits = torch.nn.functional.one_hot(ids, 262).to(torch.float32).unsqueeze(0)
        return {"logits": logits + 0.0 * encoder_attention_mask.sum()}


def write_g2p_multi(out):
    f = sm.feature
    os.makedirs(out, exist_ok=True)
    sm.write_model(os.path.join(out, "MultilingualG2PEncoder.mlmodelc"), MultiEncoder(), sm.document(
        inputs=[f("input_ids", "int32", [1, 8], ranges=[[1, 1], [1, -1]]),
                f("attention_mask", "int32", [1, 8], ranges=[[1, 1], [1, -1]])],
        outputs=[f("last_hidden_state", "float32", [1, 8, 1], ranges=[[1, 1], [1, -1], [1, 1]])],
        description="Stand-in multilingual G2P encoder (bytes as states)"))
    sm.write_model(os.path.join(out, "MultilingualG2PDecoder.mlmodelc"), MultiDecoder(), sm.document(
        inputs=[f("decoder_input_ids", "int32", [1, 1], ranges=[[1, 1], [1, -1]]),
                f("encoder_hidden_states", "float32", [1, 8, 1], ranges=[[1, 1], [1, -1], [1, 1]]),
                f("encoder_attention_mask", "int32", [1, 8], ranges=[[1, 1], [1, -1]])],
        outputs=[f("logits", "float32", [1, 1, MULTI_VOCAB], ranges=[[1, 1], [1, -1], [MULTI_VOCAB, MULTI_VOCAB]])],
        description="Stand-in multilingual G2P decoder (copies the word)"))


class DoveruvEncoder(torch.nn.Module):
    def __init__(self, channels: int):
        super().__init__()
        self.channels = channels

    def forward(self, tokens: Tensor, x_mask: Tensor) -> Dict[str, Tensor]:
        ids = tokens.to(torch.float32)
        mask = x_mask[:, 0, :]
        k = torch.arange(self.channels, dtype=torch.float32).unsqueeze(1)
        m = 0.3 * torch.sin(0.37 * ids + 0.11 * k) * mask
        logs = -2.0 * mask.expand(self.channels, -1)
        logw = torch.log(1.0 + torch.remainder(tokens, 3).to(torch.float32)) * mask
        return {"m_p": m.unsqueeze(0), "logs_p": logs.unsqueeze(0), "logw": logw.unsqueeze(0)}


class DoveruvDecoder(torch.nn.Module):
    def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:
        frames = z_p.shape[2]
        level = torch.tanh(z_p[0].mean(dim=0)) * y_mask[0, 0]
        n = torch.arange(frames * 256, dtype=torch.float32)
        tone = torch.sin(2.0 * 3.14159265 * 220.0 * n / 24000.0)
        return {"audio": (level.repeat_interleave(256) * tone).unsqueeze(0)}


def write_doveruv(out, variant):
    f = sm.feature
    c = CHANNELS[variant]
    folder = os.path.join(out, variant)
    sm.write_model(os.path.join(folder, "encoder.mlmodelc"), DoveruvEncoder(c), sm.document(
        inputs=[f("tokens", "int32", [1, 512]), f("x_mask", "float32", [1, 1, 512])],
        outputs=[f("m_p", "float32", [1, c, 512]), f("logs_p", "float32", [1, c, 512]),
                 f("logw", "float32", [1, 1, 512])],
        description="Stand-in Doveruv encoder (%s)" % variant))
    for b in BUCKETS:
        sm.write_model(os.path.join(folder, "synthesizer_f%d.mlmodelc" % b), DoveruvDecoder(), sm.document(
            inputs=[f("z_p", "float32", [1, c, b]), f("y_mask", "float32", [1, 1, b])],
            outputs=[f("audio", "float32", [1, b * 256])],
            description="Stand-in Doveruv synthesizer bucket f%d (%s)" % (b, variant)))


def register(subparsers):
    g = subparsers.add_parser("g2p", help="the English grapheme-to-phoneme pair and its vocabulary")
    g.add_argument("--out", required=True)
    m = subparsers.add_parser("g2p-multi", help="the multilingual grapheme-to-phoneme pair")
    m.add_argument("--out", required=True)
    d = subparsers.add_parser("doveruv", help="the Doveruv encoder and its eight decoder buckets")
    d.add_argument("--out", required=True)
    d.add_argument("--variant", default="micro", choices=sorted(CHANNELS))
    return {
        "g2p": lambda a: write_g2p(a.out),
        "g2p-multi": lambda a: write_g2p_multi(a.out),
        "doveruv": lambda a: write_doveruv(a.out, a.variant),
    }
