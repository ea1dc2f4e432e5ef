"""Stand-ins of the NeuTts engine's three models, with the published feature
names, element types, shapes and state buffers, and a known next-token table:

  LM-Prefill-T768-M2048-fp16.mlmodelc   input_ids int32 [1, 768], input_len
                                        int32 [1] -> logits_last float16
                                        [1, 1, 1334] (top logit on TABLE[0]),
                                        kv_k, kv_v float32 [28, 4, 2048, 128]
                                        (element 0 of layer l holds
                                        input_len + l, element 1 holds 100 + l)
  LM-Decode-M2048-fp16-stateful.mlmodelc
                                        input_ids int32 [1, 1], cur_len int32
                                        [1]; states kv_k_<l>, kv_v_<l> float16
                                        [1, 4, 2048, 128] -> logits float16
                                        [1, 1, 1334]: the top logit of step s
                                        on TABLE[s], then on the end token
                                        (303). A state that was not seeded from
                                        the prefill's caches, or a cur_len that
                                        does not follow the steps (counted in
                                        element 2 of kv_v_0), gives logits of
                                        -inf only.
  NeuCodec-Decoder-fp16.mlmodelc        codes int32 [1, N] (1 <= N <= 2000) ->
                                        audio float32 [1, 1, N x 480]: code i
                                        at sample i x 480, zeros between

Token ids follow the tests' tokenizer (tts/testing/neutts_test_models.h):
speech code c is token 310 + c.

Usage: standin_models.py neutts --out DIR
"""

import os
import shutil
import sys
import tempfile
from typing import Dict, List

import torch
from torch import Tensor

import standin_models as sm

LAYERS = 28
KV_SHAPE = [4, 2048, 128]
VOCAB = 310 + 1024
END = 303
SPEECH = 310
TABLE = [SPEECH + 5, 259, SPEECH + 7, SPEECH + 9]


class Prefill(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.table = torch.tensor(TABLE, dtype=torch.int64)
        self.vocab = VOCAB
        self.layers = LAYERS

    def forward(self, input_ids: Tensor, input_len: Tensor) -> Dict[str, Tensor]:
        length = input_len.to(torch.float32)[0]
        logits = torch.zeros(1, 1, self.vocab)
        logits[0, 0, int(self.table[0])] = 10.0
        kv_k = torch.zeros(self.layers, 4, 2048, 128)
        kv_v = torch.zeros(self.layers, 4, 2048, 128)
        for layer in range(self.layers):
            kv_k[layer, 0, 0, 0] = length + layer
            kv_k[layer, 0, 0, 1] = 100.0 + layer
            kv_v[layer, 0, 0, 0] = length + layer
            kv_v[layer, 0, 0, 1] = 100.0 + layer
        return {"logits_last": logits.to(torch.float16), "kv_k": kv_k, "kv_v": kv_v}


class DecodeStep(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.table = torch.tensor(TABLE, dtype=torch.int64)
        self.vocab = VOCAB
        self.layers = LAYERS
        self.end = END

    def forward(self, input_ids: Tensor, cur_len: Tensor, ks: List[Tensor], vs: List[Tensor]) -> Dict[str, Tensor]:
        prompt = float(ks[0][0, 0, 0, 0])
        ok = True
        for layer in range(self.layers):
            for cache in [ks[layer], vs[layer]]:
                if float(cache[0, 0, 0, 0]) != prompt + layer or float(cache[0, 0, 0, 1]) != 100.0 + layer:
                    ok = False
        counter = float(vs[0][0, 0, 0, 2])
        if float(cur_len[0]) != prompt + counter:
            ok = False
        vs[0][0, 0, 0, 2] = counter + 1.0
        step = int(counter) + 1
        top = int(self.table[step]) if step < self.table.shape[0] else self.end
        logits = torch.zeros(1, 1, self.vocab)
        if ok:
            logits[0, 0, top] = 10.0
        else:
            logits.fill_(float("-inf"))
        return {"logits": logits.to(torch.float16)}


DECODE_SOURCE = '''
from typing import Dict
import torch
from torch import Tensor


class Decode(torch.nn.Module):
    def __init__(self, step):
        super().__init__()
        self.step = step

    def forward(self, input_ids: Tensor, cur_len: Tensor, %(states)s) -> Dict[str, Tensor]:
        return self.step(input_ids, cur_len, [%(keys)s], [%(values)s])
'''


def decode_module():
    """The decode model takes its 56 state buffers as named arguments, so its
    forward is written out for them."""
    names = ["kv_k_%d" % l for l in range(LAYERS)], ["kv_v_%d" % l for l in range(LAYERS)]
    states = ", ".join("%s: Tensor" % n for pair in zip(*names) for n in pair)
    source = DECODE_SOURCE % {"states": states, "keys": ", ".join(names[0]), "values": ", ".join(names[1])}
    folder = tempfile.mkdtemp(prefix="neutts-standin-")
    try:
        with open(os.path.join(folder, "neutts_decode_generated.py"), "w", encoding="utf-8") as f:
            f.write(source)
        sys.path.insert(0, folder)
        import neutts_decode_generated
        # Scripted while its source file is still there to be read.
        return torch.jit.script(neutts_decode_generated.Decode(DecodeStep()))
    finally:
        sys.path.remove(folder)
        shutil.rmtree(folder, ignore_errors=True)


class Codec(torch.nn.Module):
    def forward(self, codes: Tensor) -> Dict[str, Tensor]:
        n = codes.shape[1]
        audio = torch.zeros(1, 1, n * 480)
        audio[0, 0, 0::480] = codes[0].to(torch.float32)
        return {"audio": audio}


def write_neutts(out):
    f = sm.feature
    sm.write_model(os.path.join(out, "LM-Prefill-T768-M2048-fp16.mlmodelc"), Prefill(), sm.document(
        inputs=[f("input_ids", "int32", [1, 768]), f("input_len", "int32", [1])],
        outputs=[f("logits_last", "float16", [1, 1, VOCAB]), f("kv_k", "float32", [LAYERS] + KV_SHAPE),
                 f("kv_v", "float32", [LAYERS] + KV_SHAPE)],
        description="Stand-in NeuTts prefill language model"))
    states = []
    for layer in range(LAYERS):
        states.append(f("kv_k_%d" % layer, "float16", [1] + KV_SHAPE))
        states.append(f("kv_v_%d" % layer, "float16", [1] + KV_SHAPE))
    sm.write_model(os.path.join(out, "LM-Decode-M2048-fp16-stateful.mlmodelc"), decode_module(), sm.document(
        inputs=[f("input_ids", "int32", [1, 1]), f("cur_len", "int32", [1])],
        outputs=[f("logits", "float16", [1, 1, VOCAB])], states=states,
        description="Stand-in NeuTts stateful decode language model"))
    sm.write_model(os.path.join(out, "NeuCodec-Decoder-fp16.mlmodelc"), Codec(), sm.document(
        inputs=[f("codes", "int32", [1, 1], ranges=[[1, 1], [1, 2000]])],
        outputs=[f("audio", "float32", [1, 1, 480], ranges=[[1, 1], [1, 1], [1, -1]])],
        description="Stand-in NeuCodec decoder"))


def register(subparsers):
    p = subparsers.add_parser("neutts", help="the NeuTts prefill and stateful decode models and the NeuCodec decoder")
    p.add_argument("--out", required=True)
    return {"neutts": lambda a: write_neutts(a.out)}
