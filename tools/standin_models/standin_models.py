#!/usr/bin/python3
"""Writes small stand-in TorchScript models with the feature contracts of
Voxlet's engines, so that the libtorch road (load, describe, predict, read the
outputs) runs on the same names, element types and shapes as the published
models, which cannot be had on this machine.

Every model is a folder named like the published compiled model
("Encoder.mlmodelc") holding:

  metadata.json  the model document the runtime reads: backend
                 "torchscript", inputs, outputs, states and metadata
  coremldata.bin an empty marker that tells a complete compiled model folder
  model.pt       a scripted module whose forward takes the inputs (then the
                 states) in document order, by the same names, and returns
                 Dict[str, Tensor]; the metadata is also carried in its extra
                 file "metadata.json"

The networks are tiny seeded projections: their values are deterministic and
shaped like the real outputs, but mean nothing.

Usage:
  standin_models.py sortformer --out DIR [--variant balancedV2_1]
                    [--precision fp16] [--plain-names] [--half-embeddings]
  standin_models.py sortformer-offline --out DIR [--precision fp16]
  standin_models.py parakeet --out DIR [--version v2|v3|tdtCtc110m|tdtJa]
                    [--encoder-precision int8|int8-v2|int4]
  standin_models.py offline-diarizer --out DIR
  standin_models.py <command of an engine_*.py module> --out DIR ...

DIR is a repository folder: files land at the paths the hub repository holds
them under (for example DIR/v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc).
"""

import argparse
import base64
import json
import os
import struct
import sys
from typing import Dict, List

import torch
from torch import Tensor

# ---------------------------------------------------------------------------
# Writing a model folder


def feature(name, dtype, shape, ranges=None, enumerated=None):
    """One multi-array input, output or state of a model document. `shape` is
    the default shape; `ranges` gives [lower, upper] per dimension (upper -1:
    unbounded) and `enumerated` the other shapes the model accepts."""
    f = {"name": name, "type": "multiArray", "dataType": dtype, "shape": list(shape)}
    if ranges is not None:
        f["shapeRange"] = [list(r) for r in ranges]
    if enumerated is not None:
        f["enumeratedShapes"] = [list(s) for s in enumerated]
    return f


def document(inputs, outputs, states=(), creator_defined=None, description=""):
    m = {
        "backend": "torchscript",
        "inputs": list(inputs),
        "outputs": list(outputs),
    }
    if states:
        m["states"] = list(states)
    metadata = {"author": "Voxlet stand-in models", "description": description,
                "version": "1", "license": "", "creatorDefined": creator_defined or {}}
    m["metadata"] = metadata
    return m


def write_model(folder, module, man):
    """Scripts `module` and writes it with its model document into `folder`."""
    os.makedirs(folder, exist_ok=True)
    scripted = torch.jit.script(module)
    extra = {"metadata.json": json.dumps(man["metadata"], sort_keys=True)}
    scripted.save(os.path.join(folder, "model.pt"), _extra_files=extra)
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(man, f, indent=2, sort_keys=True)
        f.write("\n")
    open(os.path.join(folder, "coremldata.bin"), "wb").close()


def low_rank(out_dim, in_dim, rank, seed, scale=1.0):
    """A seeded out_dim x in_dim projection stored as two thin factors, so that
    wide layers stay a few kilobytes on disk."""
    g = torch.Generator().manual_seed(seed)
    a = torch.randn(out_dim, rank, generator=g) * (scale / (rank ** 0.5))
    b = torch.randn(rank, in_dim, generator=g) * (1.0 / (in_dim ** 0.5))
    return torch.nn.Parameter(a, requires_grad=False), torch.nn.Parameter(b, requires_grad=False)


# ---------------------------------------------------------------------------
# Sortformer (streaming and offline)

SORTFORMER_VARIANTS = {
    # case: (bundle name, chunkLen, chunkRightContext, fifoLen)
    "fastV2": ("Sortformer_v2", 6, 7, 40),
    "fastV2_1": ("Sortformer_v2.1", 6, 7, 40),
    "balancedV2": ("SortformerNvidiaLow_v2", 6, 7, 188),
    "balancedV2_1": ("SortformerNvidiaLow_v2.1", 6, 7, 188),
    "highContextV2": ("SortformerNvidiaHigh_v2", 340, 40, 40),
    "highContextV2_1": ("SortformerNvidiaHigh_v2.1", 340, 40, 40),
    "efficientV2_1": ("SortformerEfficient_v2.1", 25, 7, 40),
}
SORTFORMER_LEFT_CONTEXT = 1
SORTFORMER_SPKCACHE = 188
SORTFORMER_SUBSAMPLING = 8
SORTFORMER_MELS = 128
SORTFORMER_DIMS = 512
SORTFORMER_SPEAKERS = 4


class SortformerStreaming(torch.nn.Module):
    def __init__(self, preds_name: str, lengths_name: str, embs_name: str, half_embs: bool):
        super().__init__()
        self.preds_name = preds_name
        self.lengths_name = lengths_name
        self.embs_name = embs_name
        self.half_embs = half_embs
        self.pa, self.pb = low_rank(SORTFORMER_DIMS, SORTFORMER_MELS, 8, 61)
        self.sa, self.sb = low_rank(SORTFORMER_SPEAKERS, SORTFORMER_DIMS, 4, 62, scale=4.0)

    def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor,
                spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
        frames = chunk.shape[1] // 8
        pooled = chunk[:, : frames * 8, :].reshape(1, frames, 8, chunk.shape[2]).mean(2)
        embs = torch.matmul(torch.matmul(pooled, self.pb.t()), self.pa.t())
        memory = torch.cat([spkcache, fifo, embs], dim=1)
        logits = torch.matmul(torch.matmul(memory, self.sb.t()), self.sa.t())
        preds = torch.sigmoid(logits)
        lengths = torch.div(chunk_lengths + 7, 8, rounding_mode="floor").to(torch.int32)
        out: Dict[str, Tensor] = {}
        out[self.preds_name] = preds
        out[self.lengths_name] = lengths
        if self.half_embs:
            out[self.embs_name] = embs.to(torch.float16)
        else:
            out[self.embs_name] = embs
        return out


def write_sortformer(out, variant, precision, plain_names, half_embeddings):
    bundle, chunk_len, right, fifo_len = SORTFORMER_VARIANTS[variant]
    mel_frames = (chunk_len + SORTFORMER_LEFT_CONTEXT + right) * SORTFORMER_SUBSAMPLING
    chunk_frames = mel_frames // SORTFORMER_SUBSAMPLING
    suffix = "" if plain_names else "_out"
    if half_embeddings and plain_names:
        raise SystemExit("half-precision embeddings are only offered under chunk_pre_encoder_embs_out")
    names = ("speaker_preds" + suffix, "chunk_pre_encoder_lengths" + suffix,
             "chunk_pre_encoder_embs" + suffix)
    man = document(
        inputs=[
            feature("chunk", "float32", [1, mel_frames, SORTFORMER_MELS]),
            feature("chunk_lengths", "int32", [1]),
            feature("spkcache", "float32", [1, SORTFORMER_SPKCACHE, SORTFORMER_DIMS]),
            feature("spkcache_lengths", "int32", [1]),
            feature("fifo", "float32", [1, fifo_len, SORTFORMER_DIMS]),
            feature("fifo_lengths", "int32", [1]),
        ],
        outputs=[
            feature(names[0], "float32",
                    [1, SORTFORMER_SPKCACHE + fifo_len + chunk_frames, SORTFORMER_SPEAKERS]),
            feature(names[1], "int32", [1]),
            feature(names[2], "float16" if half_embeddings else "float32",
                    [1, chunk_frames, SORTFORMER_DIMS]),
        ],
        creator_defined={
            "chunk_len": str(chunk_len),
            "chunk_left_context": str(SORTFORMER_LEFT_CONTEXT),
            "chunk_right_context": str(right),
            "fifo_len": str(fifo_len),
            "spkcache_len": str(SORTFORMER_SPKCACHE),
        },
        description="Stand-in streaming Sortformer " + variant,
    )
    folder = os.path.join(out, "v3", precision, bundle + ".mlmodelc")
    write_model(folder, SortformerStreaming(names[0], names[1], names[2], half_embeddings), man)
    return folder


class SortformerOffline(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a, self.b = low_rank(SORTFORMER_SPEAKERS, SORTFORMER_MELS, 4, 63, scale=4.0)

    def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
        frames = mel.shape[2] // 8
        pooled = mel[:, :, : frames * 8].reshape(1, mel.shape[1], frames, 8).mean(3)
        logits = torch.matmul(torch.matmul(pooled.transpose(1, 2), self.b.t()), self.a.t())
        return {"speaker_preds": torch.sigmoid(logits)}


def write_sortformer_offline(out, precision):
    man = document(
        inputs=[feature("mel", "float32", [1, SORTFORMER_MELS, 3072]),
                feature("mel_length", "int32", [1])],
        outputs=[feature("speaker_preds", "float32", [1, 384, SORTFORMER_SPEAKERS])],
        description="Stand-in offline Sortformer",
    )
    folder = os.path.join(out, "v3", precision, "SortformerOffline_v2.1.mlmodelc")
    write_model(folder, SortformerOffline(), man)
    return folder


# ---------------------------------------------------------------------------
# Parakeet TDT

PARAKEET_VERSIONS = {
    # version: (blank id, decoder layers, encoder hidden, fused, decoder file, joint file, vocab file)
    "v2": (1024, 2, 1024, False, "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"),
    "v3": (8192, 2, 1024, False, "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"),
    "tdtCtc110m": (1024, 1, 512, True, "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"),
    "tdtJa": (3072, 2, 1024, False, "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"),
}
PARAKEET_ENCODER_FILES = {"int8": "Encoder.mlmodelc", "int8-v2": "Encoder_v2.mlmodelc",
                          "int4": "EncoderInt4.mlmodelc"}
PARAKEET_WINDOW = 240000
PARAKEET_HOP = 160
PARAKEET_MELS = 128
PARAKEET_MEL_FRAMES = PARAKEET_WINDOW // PARAKEET_HOP + 1  # 1501
PARAKEET_ENCODER_FRAMES = (PARAKEET_MEL_FRAMES + 7) // 8  # 188
PARAKEET_DECODER = 640
PARAKEET_DURATIONS = 5
PARAKEET_TOP_K = 8


def mel_frames(audio: Tensor, basis: Tensor) -> Tensor:
    """[1, N] samples to [1, mels, N // 160 + 1] log band energies over 400-sample
    frames with a fixed cosine basis (zero-padded at the end)."""
    n = audio.shape[1]
    frames = n // 160 + 1
    padded = torch.nn.functional.pad(audio, (0, frames * 160 + 240 - n))
    windows = padded.unfold(1, 400, 160)[:, :frames, :]
    energy = torch.matmul(windows, basis.t())
    return torch.log(energy * energy + 1e-6).transpose(1, 2)


def cosine_basis(bands: int, width: int) -> Tensor:
    k = torch.arange(bands, dtype=torch.float32).unsqueeze(1) + 1.0
    t = torch.arange(width, dtype=torch.float32).unsqueeze(0)
    return torch.cos(3.14159265 * k * (t + 0.5) / width) / (width ** 0.5)


class ParakeetPreprocessor(torch.nn.Module):
    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
        mel = mel_frames(audio_signal, cosine_basis(128, 400))
        length = (torch.div(audio_length, 160, rounding_mode="floor") + 1).to(torch.int32)
        return {"mel": mel, "mel_length": length}


class ParakeetEncoder(torch.nn.Module):
    def __init__(self, hidden: int, seed: int):
        super().__init__()
        self.a, self.b = low_rank(hidden, PARAKEET_MELS, 8, seed)

    def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
        frames = (mel.shape[2] + 7) // 8
        padded = torch.nn.functional.pad(mel, (0, frames * 8 - mel.shape[2]))
        pooled = padded.reshape(1, mel.shape[1], frames, 8).mean(3)
        enc = torch.tanh(torch.matmul(self.a, torch.matmul(self.b, pooled)))
        length = torch.div(mel_length + 7, 8, rounding_mode="floor").to(torch.int32)
        return {"encoder": enc, "encoder_length": length}


class ParakeetFusedPreprocessor(torch.nn.Module):
    """Audio straight to encoder frames, as the fused front end delivers them."""

    def __init__(self, hidden: int):
        super().__init__()
        self.a, self.b = low_rank(hidden, PARAKEET_MELS, 8, 71)

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
        mel = mel_frames(audio_signal, cosine_basis(128, 400))
        frames = (mel.shape[2] + 7) // 8
        padded = torch.nn.functional.pad(mel, (0, frames * 8 - mel.shape[2]))
        pooled = padded.reshape(1, mel.shape[1], frames, 8).mean(3)
        enc = torch.tanh(torch.matmul(self.a, torch.matmul(self.b, pooled)))
        mel_length = torch.div(audio_length, 160, rounding_mode="floor") + 1
        length = torch.div(mel_length + 7, 8, rounding_mode="floor").to(torch.int32)
        return {"encoder": enc, "encoder_length": length}


class ParakeetDecoder(torch.nn.Module):
    def __init__(self, vocab: int, layers: int):
        super().__init__()
        g = torch.Generator().manual_seed(81)
        self.embed = torch.nn.Parameter(torch.randn(vocab + 1, 4, generator=g), requires_grad=False)
        self.a, self.b = low_rank(PARAKEET_DECODER, 4, 4, 82)
        self.layers = layers

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor,
                c_in: Tensor) -> Dict[str, Tensor]:
        token = targets.reshape(-1)[0].long().clamp(0, self.embed.shape[0] - 1)
        x = torch.matmul(self.a, torch.matmul(self.b, self.embed[token]))
        h = torch.tanh(0.5 * h_in + x.reshape(1, 1, -1))
        c = 0.9 * c_in + 0.1 * h
        decoder = h[h.shape[0] - 1].reshape(1, -1, 1)
        return {"decoder": decoder, "h_out": h, "c_out": c}


class ParakeetJoint(torch.nn.Module):
    def __init__(self, hidden: int, vocab: int, top_k: bool):
        super().__init__()
        self.ea, self.eb = low_rank(vocab + 1, hidden, 4, 91)
        self.da, self.db = low_rank(vocab + 1, PARAKEET_DECODER, 4, 92)
        self.ra, self.rb = low_rank(PARAKEET_DURATIONS, hidden, 4, 93)
        self.blank = vocab
        self.top_k = top_k

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
        e = encoder_step.reshape(-1)
        d = decoder_step.reshape(-1)
        logits = torch.matmul(self.ea, torch.matmul(self.eb, e)) + torch.matmul(
            self.da, torch.matmul(self.db, d))
        probs = torch.softmax(logits, 0)
        best = torch.argmax(logits)
        duration = torch.argmax(torch.matmul(self.ra, torch.matmul(self.rb, e)))
        out: Dict[str, Tensor] = {
            "token_id": best.reshape(1, 1, 1).to(torch.int32),
            "token_prob": probs[best].reshape(1, 1, 1),
            "duration": duration.reshape(1, 1, 1).to(torch.int32),
        }
        if self.top_k:
            values, ids = torch.topk(logits, 8)
            out["top_k_ids"] = ids.reshape(1, 1, 1, 8).to(torch.int32)
            out["top_k_logits"] = values.reshape(1, 1, 1, 8)
        return out


def write_parakeet(out, version, encoder_precision):
    blank, layers, hidden, fused, decoder_file, joint_file, vocab_file = PARAKEET_VERSIONS[version]
    vocab = blank  # ids 0 ..< blank are pieces; the blank is the last logit
    audio_in = [
        feature("audio_signal", "float32", [1, PARAKEET_WINDOW], ranges=[[1, 1], [1, PARAKEET_WINDOW]]),
        feature("audio_length", "int32", [1]),
    ]
    enc_out = [feature("encoder", "float32", [1, hidden, PARAKEET_ENCODER_FRAMES]),
               feature("encoder_length", "int32", [1])]
    written = []
    if fused:
        man = document(audio_in, enc_out, description="Stand-in Parakeet fused preprocessor")
        write_model(os.path.join(out, "Preprocessor.mlmodelc"), ParakeetFusedPreprocessor(hidden), man)
    else:
        mel_out = [feature("mel", "float32", [1, PARAKEET_MELS, PARAKEET_MEL_FRAMES],
                           ranges=[[1, 1], [PARAKEET_MELS, PARAKEET_MELS], [1, PARAKEET_MEL_FRAMES]]),
                   feature("mel_length", "int32", [1])]
        man = document(audio_in, mel_out, description="Stand-in Parakeet preprocessor")
        write_model(os.path.join(out, "Preprocessor.mlmodelc"), ParakeetPreprocessor(), man)
        encoder_file = PARAKEET_ENCODER_FILES[encoder_precision] if version == "v3" else "Encoder.mlmodelc"
        man = document(mel_out, enc_out, description="Stand-in Parakeet encoder")
        write_model(os.path.join(out, encoder_file), ParakeetEncoder(hidden, 72), man)
        written.append(encoder_file)
    written.append("Preprocessor.mlmodelc")

    state = [layers, 1, PARAKEET_DECODER]
    man = document(
        inputs=[feature("targets", "int32", [1, 1]), feature("target_length", "int32", [1]),
                feature("h_in", "float32", state), feature("c_in", "float32", state)],
        outputs=[feature("decoder", "float32", [1, PARAKEET_DECODER, 1]),
                 feature("h_out", "float32", state), feature("c_out", "float32", state)],
        description="Stand-in Parakeet decoder",
    )
    write_model(os.path.join(out, decoder_file), ParakeetDecoder(vocab, layers), man)
    written.append(decoder_file)

    top_k = version == "v3"
    outputs = [feature("token_id", "int32", [1, 1, 1]), feature("token_prob", "float32", [1, 1, 1]),
               feature("duration", "int32", [1, 1, 1])]
    if top_k:
        outputs += [feature("top_k_ids", "int32", [1, 1, 1, PARAKEET_TOP_K]),
                    feature("top_k_logits", "float32", [1, 1, 1, PARAKEET_TOP_K])]
    man = document(
        inputs=[feature("encoder_step", "float32", [1, hidden, 1]),
                feature("decoder_step", "float32", [1, PARAKEET_DECODER, 1])],
        outputs=outputs,
        description="Stand-in Parakeet joint decision",
    )
    write_model(os.path.join(out, joint_file), ParakeetJoint(hidden, vocab, top_k), man)
    written.append(joint_file)

    pieces = [("\u2581w%d" % i) if i % 3 == 0 else ("p%d" % i) for i in range(vocab)]
    with open(os.path.join(out, vocab_file), "w", encoding="utf-8") as f:
        json.dump({str(i): p for i, p in enumerate(pieces)}, f, ensure_ascii=False)
    written.append(vocab_file)
    return written


# ---------------------------------------------------------------------------
# Offline diarizer (segmentation, filterbank, embedding, PLDA)

SEG_WINDOW = 160000
SEG_FRAMES = 589
SEG_CLASSES = 7
SEG_MAX_BATCH = 32
FBANK_FRAMES = 998
FBANK_BINS = 80
EMBEDDING_DIMS = 256
RHO_DIMS = 128


class Segmentation(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a, self.b = low_rank(SEG_CLASSES, 3, 3, 101, scale=3.0)
        self.bias = torch.nn.Parameter(torch.tensor([2.0, 0.5, 0.0, -0.5, -1.0, -1.5, -2.0]),
                                       requires_grad=False)

    def forward(self, audio: Tensor) -> Dict[str, Tensor]:
        b = audio.shape[0]
        frames = audio[:, 0, : 589 * 270].reshape(b, 589, 270)
        energy = torch.log(frames.pow(2).mean(2) + 1e-6)
        feats = torch.stack([energy, frames.mean(2) * 10.0, frames.abs().amax(2)], dim=2)
        logits = torch.matmul(torch.matmul(feats, self.b.t()), self.a.t()) + self.bias
        return {"segments": torch.log_softmax(logits, dim=2)}


class FBank(torch.nn.Module):
    def forward(self, audio: Tensor) -> Dict[str, Tensor]:
        windows = audio[0, 0].unfold(0, 400, 160)[:998]
        energy = torch.matmul(windows, cosine_basis(80, 400).t())
        return {"fbank_features": torch.log(energy * energy + 1e-6).unsqueeze(0)}


class Embedding(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a, self.b = low_rank(EMBEDDING_DIMS, FBANK_BINS, 8, 111)

    def forward(self, fbank_features: Tensor, weights: Tensor) -> Dict[str, Tensor]:
        frames = fbank_features.shape[1]
        idx = torch.div(torch.arange(frames) * weights.shape[1], frames, rounding_mode="floor")
        w = weights.reshape(-1)[idx]
        pooled = (fbank_features[0] * w.unsqueeze(1)).sum(0) / (w.sum() + 1e-6)
        emb = torch.matmul(self.a, torch.matmul(self.b, pooled))
        return {"embedding": emb.reshape(1, emb.shape[0])}


class PldaRho(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a, self.b = low_rank(RHO_DIMS, EMBEDDING_DIMS, 16, 121)

    def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
        return {"rho": torch.matmul(torch.matmul(embeddings, self.b.t()), self.a.t())}


def write_offline_diarizer(out):
    man = document(
        inputs=[feature("audio", "float32", [1, 1, SEG_WINDOW],
                        ranges=[[1, SEG_MAX_BATCH], [1, 1], [SEG_WINDOW, SEG_WINDOW]])],
        outputs=[feature("segments", "float32", [1, SEG_FRAMES, SEG_CLASSES],
                         ranges=[[1, SEG_MAX_BATCH], [SEG_FRAMES, SEG_FRAMES], [SEG_CLASSES, SEG_CLASSES]])],
        description="Stand-in segmentation",
    )
    write_model(os.path.join(out, "Segmentation.mlmodelc"), Segmentation(), man)
    man = document(
        inputs=[feature("audio", "float32", [1, 1, SEG_WINDOW])],
        outputs=[feature("fbank_features", "float32", [1, FBANK_FRAMES, FBANK_BINS])],
        description="Stand-in filterbank",
    )
    write_model(os.path.join(out, "FBank.mlmodelc"), FBank(), man)
    man = document(
        inputs=[feature("fbank_features", "float32", [1, FBANK_FRAMES, FBANK_BINS]),
                feature("weights", "float32", [1, SEG_FRAMES])],
        outputs=[feature("embedding", "float32", [1, EMBEDDING_DIMS])],
        description="Stand-in speaker embedding",
    )
    write_model(os.path.join(out, "Embedding.mlmodelc"), Embedding(), man)
    man = document(
        inputs=[feature("embeddings", "float32", [1, EMBEDDING_DIMS],
                        ranges=[[1, SEG_MAX_BATCH], [EMBEDDING_DIMS, EMBEDDING_DIMS]])],
        outputs=[feature("rho", "float32", [1, RHO_DIMS],
                         ranges=[[1, SEG_MAX_BATCH], [RHO_DIMS, RHO_DIMS]])],
        description="Stand-in PLDA rho projection",
    )
    write_model(os.path.join(out, "PldaRho.mlmodelc"), PldaRho(), man)
    psi = [1.0 + 0.01 * i for i in range(RHO_DIMS)]
    data = base64.b64encode(struct.pack("<%df" % len(psi), *psi)).decode("ascii")
    with open(os.path.join(out, "plda-parameters.json"), "w", encoding="utf-8") as f:
        json.dump({"tensors": {"psi": {"data_base64": data, "shape": [RHO_DIMS],
                                       "dtype": "float32"}}}, f)
    return ["Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
            "plda-parameters.json"]


# ---------------------------------------------------------------------------


def engine_modules():
    """The engine_*.py modules of this folder, in name order. Each defines
    register(subparsers) -> {command: writer(args)} and may import this module
    for feature(), document() and write_model()."""
    import importlib
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    names = sorted(f[:-3] for f in os.listdir(here)
                   if f.startswith("engine_") and f.endswith(".py"))
    return [importlib.import_module(n) for n in names]


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="engine", required=True)
    s = sub.add_parser("sortformer")
    s.add_argument("--out", required=True)
    s.add_argument("--variant", default="balancedV2_1", choices=sorted(SORTFORMER_VARIANTS))
    s.add_argument("--precision", default="fp16", choices=["fp16", "palettized"])
    s.add_argument("--plain-names", action="store_true",
                   help="name the outputs without the _out suffix")
    s.add_argument("--half-embeddings", action="store_true",
                   help="give chunk_pre_encoder_embs_out as float16")
    so = sub.add_parser("sortformer-offline")
    so.add_argument("--out", required=True)
    so.add_argument("--precision", default="fp16", choices=["fp16", "palettized"])
    p = sub.add_parser("parakeet")
    p.add_argument("--out", required=True)
    p.add_argument("--version", default="v2", choices=sorted(PARAKEET_VERSIONS))
    p.add_argument("--encoder-precision", default="int8", choices=sorted(PARAKEET_ENCODER_FILES))
    d = sub.add_parser("offline-diarizer")
    d.add_argument("--out", required=True)
    # Each engine module beside this file adds its own commands, so engines
    # grow side by side without editing this list.
    writers = {}
    for module in engine_modules():
        writers.update(module.register(sub))
    args = parser.parse_args(argv)

    torch.set_num_threads(1)
    if args.engine in writers:
        writers[args.engine](args)
    elif args.engine == "sortformer":
        write_sortformer(args.out, args.variant, args.precision, args.plain_names, args.half_embeddings)
    elif args.engine == "sortformer-offline":
        write_sortformer_offline(args.out, args.precision)
    elif args.engine == "parakeet":
        write_parakeet(args.out, args.version, args.encoder_precision)
    else:
        write_offline_diarizer(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
