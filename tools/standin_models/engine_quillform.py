"""Stand-in of the Quillform multiple-choice model
("quillform_fp16_options32.mlmodelc") with its published tensors.

Its choice follows byte overlap: the logit of a real option is the share of
its bytes that also occur in the context (0 to 1), so the option that repeats
the context's letters wins. Empty slots get the logit -30 and a probability
of exactly zero; "probabilities" is the softmax over the real options.
"""

from typing import Dict

import torch
from torch import Tensor

import standin_models as sm

BUNDLE = "quillform_fp16_options32.mlmodelc"


class QuillformStandIn(torch.nn.Module):
    def forward(self, context_ids: Tensor, option_ids: Tensor, option_mask: Tensor) -> Dict[str, Tensor]:
        present = torch.zeros(257)
        present[context_ids[0].long()] = 1.0
        present[0] = 0.0
        ids = option_ids[0].long()  # [32, 96]
        real = (ids > 0).float()
        hits = (present[ids] * real).sum(dim=1)
        share = hits / real.sum(dim=1).clamp(min=1.0)
        mask = option_mask[0].float()
        logits = share * mask - 30.0 * (1.0 - mask)
        weights = torch.exp(logits - logits.max()) * mask
        probabilities = weights / weights.sum()
        return {"logits": logits.reshape(1, 32), "probabilities": probabilities.reshape(1, 32)}


def write_quillform(out):
    f = sm.feature
    man = sm.document(
        inputs=[f("context_ids", "int32", [1, 224]), f("option_ids", "int32", [1, 32, 96]),
                f("option_mask", "int32", [1, 32])],
        outputs=[f("logits", "float32", [1, 32]), f("probabilities", "float32", [1, 32])],
        description="Stand-in Quillform (byte overlap)")
    sm.write_model(f"{out}/{BUNDLE}", QuillformStandIn(), man)


def register(subparsers):
    q = subparsers.add_parser("quillform", help="the multiple-choice scorer's model")
    q.add_argument("--out", required=True)
    return {"quillform": lambda a: write_quillform(a.out)}
