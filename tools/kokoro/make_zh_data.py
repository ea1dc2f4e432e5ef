#!/usr/bin/python3
"""Writes the Mandarin front end's asset files from open data:

  pinyin_single.bin     Unihan's readings (Debian's unicode-data): every Han
                        character with its tone-mark readings, the everyday
                        reading first.
  pinyin_phrases.bin    the phrase list of the npm package "pinyin": each
                        phrase with one reading per character.
  jieba_hmm_start.bin,  python3-jieba's HMM (finalseg) start, transition and
  jieba_hmm_trans.bin,  emission log probabilities as little-endian floats in
  jieba_hmm_emit.bin    the state order begin, middle, end, single.
  POLYPHONIC_CHARS.txt  the characters with more than one reading in the
                        modern dictionary of Unihan (kXHC1983), one
                        "<char>\t<zhuyin with tone mark>" line per reading.
  vocab.txt             a BERT vocabulary over those characters for the
                        polyphone model's stand-in.

Usage: make_zh_data.py --out DIR --npm NPM_CACHE
"""

import argparse
import importlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinyin_data  # noqa: E402

FLOOR = -3.14e38
STATES = "BMES"


def put_reading(out, text):
    b = text.encode("utf-8")
    out += struct.pack("<B", len(b)) + b


def clamp(v):
    return max(v, FLOOR)


def write_jieba(out_dir):
    start = importlib.import_module("jieba.finalseg.prob_start").P
    trans = importlib.import_module("jieba.finalseg.prob_trans").P
    emit = importlib.import_module("jieba.finalseg.prob_emit").P
    with open(os.path.join(out_dir, "jieba_hmm_start.bin"), "wb") as f:
        f.write(struct.pack("<4f", *[clamp(start[s]) for s in STATES]))
    with open(os.path.join(out_dir, "jieba_hmm_trans.bin"), "wb") as f:
        for a in STATES:
            f.write(struct.pack("<4f", *[clamp(trans[a].get(b, FLOOR)) for b in STATES]))
    chars = sorted(set().union(*[emit[s].keys() for s in STATES]), key=ord)
    with open(os.path.join(out_dir, "jieba_hmm_emit.bin"), "wb") as f:
        for c in chars:
            f.write(struct.pack("<I4f", ord(c), *[clamp(emit[s].get(c, FLOOR)) for s in STATES]))
    return len(chars)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--npm", required=True)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)

    readings = pinyin_data.unihan_readings()
    singles = bytearray()
    for cp in sorted(readings):
        rs = readings[cp][0][:255]
        singles += struct.pack("<IB", cp, len(rs))
        for r in rs:
            put_reading(singles, r)
    with open(os.path.join(a.out, "pinyin_single.bin"), "wb") as f:
        f.write(singles)

    phrases_js = os.path.join(a.npm, "pinyin-2.11.2", "data", "phrases-dict.js")
    if not os.path.exists(phrases_js):
        sys.exit("missing %s: run scripts/fetch-kokoro-data" % phrases_js)
    phrases = pinyin_data.npm_phrases(phrases_js)
    blob = bytearray()
    for phrase in sorted(phrases):
        b = phrase.encode("utf-8")
        blob += struct.pack("<H", len(b)) + b + struct.pack("<B", len(phrases[phrase]))
        for r in phrases[phrase]:
            put_reading(blob, r)
    with open(os.path.join(a.out, "pinyin_phrases.bin"), "wb") as f:
        f.write(blob)

    emit_count = write_jieba(a.out)

    lines = []
    for cp in sorted(readings):
        xhc = readings[cp][1]
        labels = [z for z in dict.fromkeys(pinyin_data.zhuyin(r) for r in xhc) if z]
        if len(labels) > 1:
            lines += ["%s\t%s" % (chr(cp), z) for z in labels]
    with open(os.path.join(a.out, "POLYPHONIC_CHARS.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")

    vocab = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"] + [chr(cp) for cp in sorted(readings) if cp <= 0xFFFF]
    vocab += list("，。！？、；：“”（）")
    with open(os.path.join(a.out, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(vocab) + "\n")
    print("Mandarin data: %d characters, %d phrases, %d jieba emissions, %d polyphone lines -> %s"
          % (len(readings), len(phrases), emit_count, len(lines), a.out))


if __name__ == "__main__":
    sys.exit(main())
