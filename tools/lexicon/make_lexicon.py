#!/usr/bin/python3
"""Writes a pronunciation lexicon in the synthesis front end's cache format
("us_lexicon_cache.json": {"lower": {word: [phoneme, ...]}, "caseSensitive":
{word: [phoneme, ...]}}) from espeak-ng's American English IPA output, so
that tests and benchmarks look words up in real pronunciation data.

The words come from text files (every run of letters and apostrophes) and
from --words. "lower" holds each word in lower case; "caseSensitive" holds
the letter names "A" to "Z" and each word that is written with a capital in
the texts. A pronunciation is cut into single Unicode scalars, the tokens the
engines' symbol tables hold; espeak-ng's zero-width joiners are dropped.

Usage:
  make_lexicon.py --out FILE [--text FILE ...] [--words w1,w2,...]
"""

import argparse
import json
import re
import subprocess
import sys

WORD = re.compile(r"[A-Za-z][A-Za-z']*")


def ipa(words):
    """espeak-ng's IPA for each word, one clause per line."""
    if not words:
        return []
    text = "".join(w + ".\n" for w in words)
    out = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-us"], input=text.encode("utf-8"),
                         stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    if len(lines) != len(words):
        # A word espeak-ng split or joined: ask one word at a time.
        lines = []
        for w in words:
            one = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-us", w + "."],
                                 stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
            lines.append(" ".join(one.split()))
    return lines


def tokens(pronunciation):
    return [c for c in pronunciation.replace("\u200d", "") if not c.isspace()]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--text", action="append", default=[])
    p.add_argument("--words", default="")
    a = p.parse_args()
    written = []
    for path in a.text:
        with open(path, encoding="utf-8") as f:
            written += WORD.findall(f.read())
    written += [w for w in a.words.split(",") if w]
    lower = sorted({w.lower() for w in written})
    capitalised = sorted({w for w in written if w != w.lower()})
    letters = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    lower_ipa = ipa(lower)
    case_ipa = ipa(letters + capitalised)
    doc = {
        "lower": {w: tokens(t) for w, t in zip(lower, lower_ipa)},
        "caseSensitive": {w: tokens(t) for w, t in zip(letters + capitalised, case_ipa)},
    }
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, sort_keys=True)
    print("lexicon: %d words, %d case-sensitive entries -> %s" % (len(doc["lower"]), len(doc["caseSensitive"]), a.out))


if __name__ == "__main__":
    sys.exit(main())
