"""Stand-in of the Kokoro Mandarin front end's polyphone model, with the
published contract:

  g2pw      "g2pw.mlmodelc" beside "vocab.txt" and "POLYPHONIC_CHARS.txt"
            (copied from the Mandarin asset folder the build makes): four
            int32 inputs "input_ids", "attention_mask", "token_type_ids"
            [1, L] and "target_position" [1], one float32 output "logits"
            [1, labels] over the catalog's labels in code point order. It
            scores the last reading the catalog lists for the character at the
            target position highest (so its choice differs from the
            dictionary's everyday reading), and every label 0 for other
            characters.
"""

import os
import shutil
from typing import Dict

import torch
from torch import Tensor

import standin_models as sm


class G2pwStandIn(torch.nn.Module):
    def __init__(self, preferred, labels: int):
        super().__init__()
        self.register_buffer("preferred", torch.tensor(preferred, dtype=torch.long))
        self.labels = labels

    def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor,
                target_position: Tensor) -> Dict[str, Tensor]:
        position = target_position.to(torch.long)[0]
        token = input_ids[0, position].to(torch.long)
        choice = self.preferred[torch.clamp(token, 0, self.preferred.shape[0] - 1)]
        logits = torch.nn.functional.one_hot(torch.clamp(choice, min=0), self.labels).to(torch.float32)
        logits = torch.where(choice >= 0, logits, torch.zeros_like(logits))
        unused = 0.0 * (attention_mask.sum() + token_type_ids.sum()).to(torch.float32)
        return {"logits": logits.unsqueeze(0) + unused}


def read_catalog(path):
    readings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            char, reading = line.split(None, 1)
            readings.setdefault(char, []).append(reading.strip())
    labels = sorted({r for rs in readings.values() for r in rs})
    return readings, labels


def write_g2pw(out, assets):
    catalog = os.path.join(assets, "POLYPHONIC_CHARS.txt")
    vocab_path = os.path.join(assets, "vocab.txt")
    readings, labels = read_catalog(catalog)
    index = {label: i for i, label in enumerate(labels)}
    with open(vocab_path, encoding="utf-8") as f:
        vocab = f.read().split("\n")
    preferred = [index[readings[t][-1]] if t in readings else -1 for t in vocab]
    os.makedirs(out, exist_ok=True)
    f = sm.feature
    length = [[1, 1], [1, 512]]
    sm.write_model(os.path.join(out, "g2pw.mlmodelc"), G2pwStandIn(preferred, len(labels)), sm.document(
        inputs=[f("input_ids", "int32", [1, 512], ranges=length),
                f("attention_mask", "int32", [1, 512], ranges=length),
                f("token_type_ids", "int32", [1, 512], ranges=length),
                f("target_position", "int32", [1])],
        outputs=[f("logits", "float32", [1, len(labels)])],
        description="Stand-in g2pW polyphone classifier (last catalog reading)"))
    shutil.copy(catalog, os.path.join(out, "POLYPHONIC_CHARS.txt"))
    shutil.copy(vocab_path, os.path.join(out, "vocab.txt"))


def register(subparsers):
    g = subparsers.add_parser("g2pw", help="the Mandarin polyphone classifier with its vocabulary and catalog")
    g.add_argument("--out", required=True)
    g.add_argument("--assets", required=True, help="the Mandarin asset folder (tools/kokoro/make_zh_data.py)")
    return {"g2pw": lambda a: write_g2pw(a.out, a.assets)}
