"""Stand-ins of the Kokoro engine's models, with the published contracts:

  kokoro    the repository "Voxworks/kokoro-82m-coreml" below DIR: for each of
            "ANE", "ANE-zh" and "ANE-ja" the seven stage bundles (feature
            names, element types and flexible shapes of the real chain, each
            with a "model.mil" carrying the flexible-shape marker), a
            "vocab.json", raw voice packs ("<voice>.bin", or "voices/<voice>.bin"
            for ANE-zh and ANE-ja) and, at the top, the JSON-only voice pack
            "voices/af_bella.json". Beside the repository, "reference/<sub>.json"
            holds what the chain must give for a few phoneme strings, computed
            here with the same element-type conversions between the stages, so
            a wrong stage order, style row or half-precision conversion shows.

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

import json
import math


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


# ---------------------------------------------------------------------------
# The seven-stage synthesis chain

HIDDEN = 16
SAMPLES_PER_HALF_FRAME = 300  # 600 samples (25 ms at 24 kHz) per acoustic frame


def seeded(shape, seed, scale=1.0):
    g = torch.Generator().manual_seed(seed)
    return torch.nn.Parameter(torch.randn(*shape, generator=g) * scale, requires_grad=False)


class Albert(torch.nn.Module):
    def __init__(self, seed: int):
        super().__init__()
        self.freq = seeded([HIDDEN], seed, 0.3)
        self.phase = seeded([HIDDEN], seed + 1)

    def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
        ids = input_ids.to(torch.float32).unsqueeze(-1)
        bert = torch.sin(ids * self.freq + self.phase) * attention_mask.to(torch.float32).unsqueeze(-1)
        return {"bert_dur": bert}


class PostAlbert(torch.nn.Module):
    def __init__(self, seed: int):
        super().__init__()
        self.ws = seeded([128, HIDDEN], seed, 0.2)
        self.wd = seeded([HIDDEN], seed + 1, 0.8)
        self.wdd = seeded([HIDDEN, HIDDEN], seed + 2, 0.4)
        self.wt = seeded([HIDDEN, HIDDEN], seed + 3, 0.4)

    def forward(self, bert_dur: Tensor, input_ids: Tensor, style_s: Tensor, speed: Tensor,
                attention_mask: Tensor) -> Dict[str, Tensor]:
        s = torch.matmul(style_s.to(torch.float32), self.ws)
        h = bert_dur.to(torch.float32) + s.unsqueeze(1)
        rate = speed.to(torch.float32)[0]
        duration = (1.0 + 2.5 * torch.sigmoid(torch.matmul(h, self.wd))) / rate
        duration = duration * attention_mask.to(torch.float32) + 0.0 * input_ids.to(torch.float32)
        d = torch.tanh(torch.matmul(h, self.wdd))
        t_en = torch.tanh(torch.matmul(h, self.wt)).transpose(1, 2)
        return {"duration": duration, "d": d, "t_en": t_en}


class Alignment(torch.nn.Module):
    def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:
        counts = pred_dur[0].to(torch.long)
        en = torch.repeat_interleave(d[0].to(torch.float32), counts, dim=0).transpose(0, 1).unsqueeze(0)
        asr = torch.repeat_interleave(t_en[0].to(torch.float32), counts, dim=1).unsqueeze(0)
        ramp = torch.arange(en.shape[2], dtype=torch.float32) / 64.0
        return {"en": en + ramp, "asr": asr}


class Prosody(torch.nn.Module):
    def __init__(self, seed: int):
        super().__init__()
        self.ws = seeded([128, HIDDEN], seed, 0.2)
        self.wf = seeded([HIDDEN], seed + 1, 0.5)
        self.wn = seeded([HIDDEN], seed + 2, 0.5)

    def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:
        e = en.to(torch.float32) + torch.matmul(style_s.to(torch.float32), self.ws).unsqueeze(-1)
        frames = e[0].transpose(0, 1)
        f0 = 100.0 + 60.0 * torch.tanh(torch.matmul(frames, self.wf))
        n = torch.tanh(torch.matmul(frames, self.wn))
        return {"F0": torch.repeat_interleave(f0, 2).unsqueeze(0), "N": torch.repeat_interleave(n, 2).unsqueeze(0)}


class Noise(torch.nn.Module):
    def __init__(self, seed: int):
        super().__init__()
        self.wt = seeded([128, 2], seed, 0.3)

    def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
        t = torch.matmul(style_timbre, self.wt)[0]
        f0 = F0_curve.to(torch.float32)
        source0 = torch.sin(torch.cumsum(f0, dim=1) / 400.0 + t[0])
        source1 = 0.5 * torch.cos(f0 / 25.0 + t[1])
        return {"x_source_0": source0, "x_source_1": source1}


class Vocoder(torch.nn.Module):
    def __init__(self, seed: int):
        super().__init__()
        self.wv = seeded([128, HIDDEN], seed, 0.3)

    def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, x_source_0: Tensor, x_source_1: Tensor,
                style_timbre: Tensor) -> Dict[str, Tensor]:
        a = torch.repeat_interleave(asr.to(torch.float32), 2, dim=2)
        g = torch.matmul(style_timbre.to(torch.float32), self.wv).unsqueeze(-1)
        h = torch.tanh(a + g)
        mix = (h.mean(1) + 0.3 * x_source_0.to(torch.float32) - 0.2 * x_source_1.to(torch.float32)
               + 0.1 * N_pred.to(torch.float32) + 0.002 * F0_curve.to(torch.float32))
        return {"x_pre": torch.stack([mix, h[:, 0, :]], dim=1)}


class Tail(torch.nn.Module):
    def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:
        x = x_pre.to(torch.float32)[0]
        envelope = torch.repeat_interleave(torch.tanh(x[0]), 300)
        detail = torch.repeat_interleave(x[1], 300)
        carrier = torch.sin(torch.arange(envelope.shape[0], dtype=torch.float32) * 0.05)
        return {"audio": (0.5 * envelope * carrier + 0.1 * detail).unsqueeze(0)}


# Per stage: bundle, module maker, inputs and outputs of the published chain.
def stage_documents():
    f = sm.feature
    n = [[1, 1], [1, 512]]
    t = [[1, 1], [1, 16], [1, 2000]]
    t2 = [[1, 1], [1, 4000]]
    return [
        ("KokoroAlbert", lambda s: Albert(s),
         [f("input_ids", "int32", [1, 16], ranges=n), f("attention_mask", "int32", [1, 16], ranges=n)],
         [f("bert_dur", "float16", [1, 16, HIDDEN])]),
        ("KokoroPostAlbert", lambda s: PostAlbert(s + 10),
         [f("bert_dur", "float16", [1, 16, HIDDEN], ranges=[[1, 1], [1, 512], [HIDDEN, HIDDEN]]),
          f("input_ids", "int32", [1, 16], ranges=n), f("style_s", "float16", [1, 128]),
          f("speed", "float16", [1]), f("attention_mask", "int32", [1, 16], ranges=n)],
         [f("duration", "float32", [1, 16]), f("d", "float32", [1, 16, HIDDEN]),
          f("t_en", "float32", [1, HIDDEN, 16])]),
        ("KokoroAlignment", lambda s: Alignment(),
         [f("pred_dur", "int32", [1, 16], ranges=n),
          f("d", "float16", [1, 16, HIDDEN], ranges=[[1, 1], [1, 512], [HIDDEN, HIDDEN]]),
          f("t_en", "float16", [1, HIDDEN, 16], ranges=[[1, 1], [HIDDEN, HIDDEN], [1, 512]])],
         [f("en", "float16", [1, HIDDEN, 32]), f("asr", "float32", [1, HIDDEN, 32])]),
        ("KokoroProsody", lambda s: Prosody(s + 20),
         [f("en", "float16", [1, HIDDEN, 32], ranges=t), f("style_s", "float16", [1, 128])],
         [f("F0", "float16", [1, 64]), f("N", "float32", [1, 64])]),
        ("KokoroNoise_v2", lambda s: Noise(s + 30),
         [f("F0_curve", "float32", [1, 64], ranges=t2), f("style_timbre", "float32", [1, 128])],
         [f("x_source_0", "float32", [1, 64]), f("x_source_1", "float32", [1, 64])]),
        ("KokoroVocoder", lambda s: Vocoder(s + 40),
         [f("asr", "float16", [1, HIDDEN, 32], ranges=t), f("F0_curve", "float16", [1, 64], ranges=t2),
          f("N_pred", "float16", [1, 64], ranges=t2), f("x_source_0", "float16", [1, 64], ranges=t2),
          f("x_source_1", "float16", [1, 64], ranges=t2), f("style_timbre", "float16", [1, 128])],
         [f("x_pre", "float16", [1, 2, 64])]),
        ("KokoroTail_v2", lambda s: Tail(),
         [f("x_pre", "float32", [1, 2, 64], ranges=[[1, 1], [2, 2], [1, 4000]])],
         [f("audio", "float32", [1, 64 * SAMPLES_PER_HALF_FRAME])]),
    ]


DTYPES = {"float16": torch.float16, "float32": torch.float32, "int32": torch.int32}


def declared(doc_outputs, name, tensor):
    for o in doc_outputs:
        if o["name"] == name:
            return tensor.to(DTYPES[o["dataType"]])
    raise KeyError(name)


def reference_chain(stages, ids, style_s, style_timbre, speed):
    """What the engine's synthesizer must give: the stages in chain order with
    its conversions between them (halves round to nearest even)."""
    mods = {name: (module, outs) for name, module, outs in stages}

    def run(name, *args):
        module, outs = mods[name]
        result = module(*args)
        return {k: declared(outs, k, v) for k, v in result.items()}

    ids_t = torch.tensor([ids], dtype=torch.int32)
    mask = torch.ones_like(ids_t)
    s16 = torch.tensor([style_s], dtype=torch.float32).to(torch.float16)
    t32 = torch.tensor([style_timbre], dtype=torch.float32)
    t16 = t32.to(torch.float16)
    speed16 = torch.tensor([speed], dtype=torch.float32).to(torch.float16)
    albert = run("KokoroAlbert", ids_t, mask)
    post = run("KokoroPostAlbert", albert["bert_dur"].to(torch.float16), ids_t, s16, speed16, mask)
    counts = []
    for v in post["duration"].to(torch.float32).reshape(-1).tolist():
        r = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)
        counts.append(1 if r <= 1 else min(r, 2000))
    pred = torch.tensor([counts], dtype=torch.int32)
    align = run("KokoroAlignment", pred, post["d"].to(torch.float16), post["t_en"].to(torch.float16))
    prosody = run("KokoroProsody", align["en"].to(torch.float16), s16)
    noise = run("KokoroNoise_v2", prosody["F0"].to(torch.float32), t32)
    voc = run("KokoroVocoder", align["asr"].to(torch.float16), prosody["F0"].to(torch.float16),
              prosody["N"].to(torch.float16), noise["x_source_0"].to(torch.float16),
              noise["x_source_1"].to(torch.float16), t16)
    tail = run("KokoroTail_v2", voc["x_pre"].to(torch.float32))
    return counts, tail["audio"].to(torch.float32).reshape(-1).tolist()


MARKER_PROGRAM = ('program(1.3)\n[buildInfo = dict<string, string>({{"coremltools-version", "8.0"}})]\n'
                  '{ func main<ios18>(...) [FlexibleShapeInformation = tuple<...>(...)] { } }\n')

SYMBOLS = ("!',-.:;? " + "abcdefghijklmnopqrstuvwxyz" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
           + "æçðøŋœɐɑɒɔɕɖəɚɛɜɟɡɣɤɥɦɨɪɭɯɰɲɳɴɸɹɻɽɾʁʂʃʈʊʋʌʎʏʑʒʔʝʲˈˌːʰʤʧʦʨᵝθχβ“”«»—…")
ZH_SYMBOLS = "12345" + "".join(chr(c) for c in range(0x3105, 0x312A)) + "为应又万王外中"

REPOS = {"ANE": (1000, ["af_heart", "ef_dora", "ff_siwis"]),
         "ANE-zh": (2000, ["voices/zf_001"]),
         "ANE-ja": (3000, ["voices/jf_alpha"])}
JSON_ONLY_VOICE = "af_bella"
CASES = {"ANE": [("həlˈO wˈɜɹld!", "af_heart", 1.0), ("həlˈO wˈɜɹld!", JSON_ONLY_VOICE, 1.0),
                 ("ðə kwˈɪk bɹˈWn fˈɑks", "af_heart", 1.25)],
         "ANE-zh": [("ㄋㄧ3ㄏㄠ3", "zf_001", 1.0)],
         "ANE-ja": [("koɲɲiʨiwa", "jf_alpha", 1.0)]}


def voice_values(name):
    g = torch.Generator().manual_seed(sum(ord(c) * (i + 1) for i, c in enumerate(name)))
    return (torch.randn(510, 256, generator=g) * 0.6).to(torch.float32)


def write_kokoro(out):
    repo_dir = os.path.join(out, "repo")
    for sub, (seed, voices) in REPOS.items():
        folder = os.path.join(repo_dir, sub)
        stages = []
        for bundle, make, inputs, outputs in stage_documents():
            module = make(seed)
            path = os.path.join(folder, bundle + ".mlmodelc")
            sm.write_model(path, module, sm.document(inputs=inputs, outputs=outputs,
                                                     description="Stand-in Kokoro stage " + bundle))
            with open(os.path.join(path, "model.mil"), "w", encoding="utf-8") as f:
                f.write(MARKER_PROGRAM)
            stages.append((bundle, module, outputs))
        symbols = SYMBOLS + (ZH_SYMBOLS if sub == "ANE-zh" else "")
        vocab = {c: i + 1 for i, c in enumerate(dict.fromkeys(symbols))}
        with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
            json.dump(vocab, f, ensure_ascii=False, sort_keys=True)
        packs = {}
        for voice in voices:
            values = voice_values(os.path.basename(voice))
            packs[os.path.basename(voice)] = values
            os.makedirs(os.path.dirname(os.path.join(folder, voice + ".bin")), exist_ok=True)
            with open(os.path.join(folder, voice + ".bin"), "wb") as f:
                f.write(values.numpy().astype("<f4").tobytes())
        if sub == "ANE":
            values = voice_values(JSON_ONLY_VOICE)
            packs[JSON_ONLY_VOICE] = values
            os.makedirs(os.path.join(repo_dir, "voices"), exist_ok=True)
            rows = {str(r + 1): [float(v) for v in values[r].tolist()] for r in range(510)}
            with open(os.path.join(repo_dir, "voices", JSON_ONLY_VOICE + ".json"), "w") as f:
                json.dump(rows, f)
        cases = []
        with torch.no_grad():
            for phonemes, voice, speed in CASES[sub]:
                ids = [0] + [vocab[c] for c in phonemes if c in vocab] + [0]
                row = packs[voice][max(0, min(len(phonemes) - 1, 509))]
                counts, audio = reference_chain(stages, ids, row[128:].tolist(), row[:128].tolist(), speed)
                cases.append({"phonemes": phonemes, "voice": voice, "speed": speed, "inputIds": ids,
                              "durations": counts, "samples": audio})
        os.makedirs(os.path.join(out, "reference"), exist_ok=True)
        with open(os.path.join(out, "reference", sub + ".json"), "w", encoding="utf-8") as f:
            json.dump({"cases": cases}, f, ensure_ascii=False)


def register(subparsers):
    g = subparsers.add_parser("g2pw", help="the Mandarin polyphone classifier with its vocabulary and catalog")
    g.add_argument("--out", required=True)
    g.add_argument("--assets", required=True, help="the Mandarin asset folder (tools/kokoro/make_zh_data.py)")
    k = subparsers.add_parser("kokoro", help="the seven-stage synthesis chain, vocabularies and voice packs")
    k.add_argument("--out", required=True)
    return {"g2pw": lambda a: write_g2pw(a.out, a.assets), "kokoro": lambda a: write_kokoro(a.out)}
