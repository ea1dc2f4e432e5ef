"""Stand-ins of the CAM++ speaker embedder's two graphs, with the published
names and tensors:

  CamPlusPreprocessor.mlmodelc  "waveform" [1, N] (N >= 400) -> "features" [1, T, 80]
  CamPlusPlus.mlmodelc          "feats" [1, T, 80] -> "embedding" [1, 192]

The preprocessor is no stand-in: it names the package's own filterbank front
end (the "campplus-fbank" kernel of the model runtime), which computes the
features the published graph computes. The network is a seeded projection of
the features' mean and standard deviation over time: deterministic and
shaped like the real output, but it means nothing.
"""

import json
import os
from typing import Dict, List

import torch
from torch import Tensor

import standin_models as sm

BANDS = 80
EMBEDDING = 192


class CamPlusPlus(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a, self.b = sm.low_rank(EMBEDDING, 2 * BANDS, 16, 141)

    def forward(self, feats: Tensor) -> Dict[str, Tensor]:
        frames = feats[0]
        pooled = torch.cat([frames.mean(0), frames.std(0, unbiased=False)])
        return {"embedding": torch.matmul(self.a, torch.matmul(self.b, pooled)).unsqueeze(0)}


def write_campplus(out: str) -> List[str]:
    f = sm.feature
    waveform = f("waveform", "float32", [1, 16000], ranges=[[1, 1], [400, -1]])
    features = f("features", "float32", [1, 98, BANDS], ranges=[[1, 1], [1, -1], [BANDS, BANDS]])
    folder = os.path.join(out, "CamPlusPreprocessor.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    document = {"backend": "kernel", "kernel": "campplus-fbank", "inputs": [waveform], "outputs": [features],
                "metadata": {"author": "Voxlet stand-in models", "description": "CAM++ filterbank front end",
                             "version": "1", "license": "", "creatorDefined": {}}}
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as fh:
        json.dump(document, fh, indent=2, sort_keys=True)
        fh.write("\n")
    open(os.path.join(folder, "coremldata.bin"), "wb").close()

    feats = f("feats", "float32", [1, 98, BANDS], ranges=[[1, 1], [1, -1], [BANDS, BANDS]])
    sm.write_model(os.path.join(out, "CamPlusPlus.mlmodelc"), CamPlusPlus(),
                   sm.document([feats], [f("embedding", "float32", [1, EMBEDDING])],
                               description="Stand-in CAM++ network"))
    return ["CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"]


def register(subparsers):
    p = subparsers.add_parser("campplus", help="CamPlusPreprocessor and CamPlusPlus stand-ins")
    p.add_argument("--out", required=True)
    return {"campplus": lambda args: write_campplus(args.out)}
