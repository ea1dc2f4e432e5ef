#!/usr/bin/python3
"""Compiles the Japanese front end's dictionary from Debian's mecab-ipadic
sources with Debian's mecab-dict-index: "sys.dic", "unk.dic", "char.bin" and
"matrix.bin" in MeCab's binary format, plus "ja_words.txt" and a "dicrc" so
that the `mecab` command reads the same files (the tests use it as an
oracle).

The front end reads only three feature fields, so each entry's feature is
rewritten to "<part of speech>,<pronunciation>,<reading>" ("*" where IPADIC
has none); that keeps sys.dic small and puts the pronunciation second and the
reading third, where the tokenizer looks. Costs and context ids are IPADIC's.

"ja_words.txt" lists the proper nouns of IPADIC (Noun.proper.csv), the words
the front end keeps together when the tokenizer splits them.

Usage: make_ja_dict.py --out DIR [--ipadic /usr/share/mecab/dic/ipadic]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

DICT_INDEX = "/usr/lib/mecab/mecab-dict-index"


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("euc-jp")


def field(value):
    return value if value else "*"


def rewrite_csv(text):
    out = []
    for line in text.splitlines():
        if not line.strip():
            continue
        cols = line.split(",")
        surface, left, right, cost = cols[:4]
        pos = cols[4]
        reading = cols[11] if len(cols) > 11 else "*"
        pron = cols[12] if len(cols) > 12 else "*"
        out.append(",".join([surface, left, right, cost, pos, field(pron), field(reading)]))
    return "\n".join(out) + "\n"


def rewrite_unk(text):
    out = []
    for line in text.splitlines():
        if not line.strip():
            continue
        cols = line.split(",")
        out.append(",".join(cols[:5] + ["*", "*"]))
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--ipadic", default="/usr/share/mecab/dic/ipadic")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    words = set()
    with tempfile.TemporaryDirectory() as src:
        for path in sorted(glob.glob(os.path.join(a.ipadic, "*.csv"))):
            text = read(path)
            with open(os.path.join(src, os.path.basename(path)), "w", encoding="utf-8") as f:
                f.write(rewrite_csv(text))
            if os.path.basename(path) == "Noun.proper.csv":
                words.update(line.split(",")[0] for line in text.splitlines() if line.strip())
        with open(os.path.join(src, "unk.def"), "w", encoding="utf-8") as f:
            f.write(rewrite_unk(read(os.path.join(a.ipadic, "unk.def"))))
        for name in ("char.def", "matrix.def", "left-id.def", "right-id.def", "rewrite.def"):
            with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                f.write(read(os.path.join(a.ipadic, name)))
        dicrc = "cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n"
        with open(os.path.join(src, "dicrc"), "w", encoding="utf-8") as f:
            f.write(dicrc)
        subprocess.run([DICT_INDEX, "-d", src, "-o", a.out, "-f", "UTF-8", "-t", "UTF-8"], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(src, "dicrc"), os.path.join(a.out, "dicrc"))
    with open(os.path.join(a.out, "ja_words.txt"), "w", encoding="utf-8") as f:
        f.write("".join(w + "\n" for w in sorted(words)))
    print("Japanese dictionary: %d listed words -> %s" % (len(words), a.out))


if __name__ == "__main__":
    sys.exit(main())
