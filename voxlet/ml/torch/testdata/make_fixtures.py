#!/usr/bin/python3
"""Writes the TorchScript model folders the backend's tests load: a few tiny
modules that exercise one runtime behaviour each, and the engines' stand-in
models made by tools/standin_models.

Usage: make_fixtures.py OUT_DIR
"""

import json
import os
import sys
from typing import Dict

import torch
from torch import Tensor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "standin_models"))
import standin_models as sm  # noqa: E402


class Affine(torch.nn.Module):
    def forward(self, x: Tensor, scale: Tensor) -> Dict[str, Tensor]:
        scaled = x * scale
        # A count computed as int64 that the document declares as int32.
        count = torch.tensor([x.numel()], dtype=torch.int64)
        return {"y": scaled + 1.0, "half": scaled.to(torch.float16), "count": count}


class Identity(torch.nn.Module):
    def forward(self, x: Tensor) -> Dict[str, Tensor]:
        return {"y": x}


class Transpose(torch.nn.Module):
    def forward(self, x: Tensor) -> Dict[str, Tensor]:
        return {"y": x.t()}


class Accumulator(torch.nn.Module):
    """Keeps a float16 running total updated in place and a call count that is
    handed back as an output named like its state."""

    def forward(self, x: Tensor, total: Tensor, calls: Tensor) -> Dict[str, Tensor]:
        total.add_(x.to(torch.float16))
        return {"y": total.to(torch.float32) * 2.0, "calls": calls + 1.0}


class Failing(torch.nn.Module):
    def forward(self, x: Tensor) -> Dict[str, Tensor]:
        if bool(x.sum() < 0):
            raise RuntimeError("negative input")
        return {"y": x}


def main(out: str) -> int:
    torch.set_num_threads(1)
    f = sm.feature
    sm.write_model(
        os.path.join(out, "Affine.mlmodelc"), Affine(),
        sm.document(
            inputs=[f("x", "float32", [2, 3], ranges=[[1, 4], [3, 3]]), f("scale", "float32", [1])],
            outputs=[f("y", "float32", [2, 3]), f("half", "float16", [2, 3]), f("count", "int32", [1])],
            creator_defined={"config": json.dumps({"hidden": 3, "name": "affine"})},
            description="Scales, offsets and counts"))
    sm.write_model(os.path.join(out, "Identity.mlmodelc"), Identity(),
                   sm.document([f("x", "float32", [4])], [f("y", "float32", [4])],
                               creator_defined={"origin": "module"}))
    # The same model whose document leaves the metadata to the module.
    sm.write_model(os.path.join(out, "IdentityModuleMetadata.mlmodelc"), Identity(),
                   sm.document([f("x", "float32", [4])], [f("y", "float32", [4])],
                               creator_defined={"origin": "module"}))
    path = os.path.join(out, "IdentityModuleMetadata.mlmodelc", "metadata.json")
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    del doc["metadata"]
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(doc, fh, indent=2)
    sm.write_model(os.path.join(out, "Transpose.mlmodelc"), Transpose(),
                   sm.document([f("x", "float32", [3, 3])], [f("y", "float32", [3, 3])]))
    sm.write_model(os.path.join(out, "Accumulator.mlmodelc"), Accumulator(),
                   sm.document([f("x", "float32", [4])], [f("y", "float32", [4])],
                               states=[f("total", "float16", [4]), f("calls", "float32", [1])]))
    sm.write_model(os.path.join(out, "Failing.mlmodelc"), Failing(),
                   sm.document([f("x", "float32", [4])], [f("y", "float32", [4])]))

    standins = os.path.join(out, "standins")
    sm.write_sortformer(os.path.join(standins, "sortformer"), "balancedV2_1", "fp16", False, True)
    sm.write_sortformer(os.path.join(standins, "sortformer"), "fastV2_1", "fp16", True, False)
    sm.write_sortformer_offline(os.path.join(standins, "sortformer"), "fp16")
    sm.write_parakeet(os.path.join(standins, "parakeet-v2"), "v2", "int8")
    sm.write_parakeet(os.path.join(standins, "parakeet-v3"), "v3", "int8")
    sm.write_parakeet(os.path.join(standins, "parakeet-tdt-ctc-110m"), "tdtCtc110m", "int8")
    sm.write_offline_diarizer(os.path.join(standins, "speaker-diarization"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
