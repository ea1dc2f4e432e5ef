#!/usr/bin/python3
"""Writes the Kokoro lexicon files ({"lower": {word: [tokens]},
"caseSensitive": {...}, "hAspire": [...]}) from open data:

  us_lexicon_cache.json  the CMU pronouncing dictionary (npm package
                         "cmu-pronouncing-dictionary") in the Kokoro English
                         symbols: ARPAbet vowels to single symbols (EY A, AY I,
                         OW O, AW W, OY Y, ...), stress as "ˈ"/"ˌ" directly
                         before the stressed vowel, letter names "A" to "Z" in
                         "caseSensitive".
  fr_lexicon_cache.json  espeak-ng's French IPA (the Kokoro French voices
                         follow eSpeak's conventions) for the words of the
                         given French texts; "hAspire" lists the words in h
                         that espeak-ng makes no liaison before.
  es_lexicon_cache.json  espeak-ng's Spanish IPA for the words of the Spanish
                         texts.

Every pronunciation is cut into single Unicode scalars, the tokens the
vocabularies hold; espeak-ng's word-joining marks are dropped.

Usage: make_kokoro_lexicons.py --out DIR --npm NPM_CACHE --fr-text F --es-text F
"""

import argparse
import json
import os
import re
import subprocess
import sys

VOWELS = {"AA": "ɑ", "AE": "æ", "AO": "ɔ", "AW": "W", "AY": "I", "EH": "ɛ", "EY": "A", "IH": "ɪ", "IY": "i",
          "OW": "O", "OY": "Y", "UH": "ʊ", "UW": "u"}
CONSONANTS = {"B": "b", "CH": "ʧ", "D": "d", "DH": "ð", "F": "f", "G": "ɡ", "HH": "h", "JH": "ʤ", "K": "k",
              "L": "l", "M": "m", "N": "n", "NG": "ŋ", "P": "p", "R": "ɹ", "S": "s", "SH": "ʃ", "T": "t",
              "TH": "θ", "V": "v", "W": "w", "Y": "j", "Z": "z", "ZH": "ʒ"}
STRESS = {"1": "ˈ", "2": "ˌ", "0": ""}
ENTRY = re.compile(r'^\s*"([^"]+)":\s*"([^"]+)",?\s*$')
WORD = re.compile(r"[^\W\d_]+(?:['’-][^\W\d_]+)*", re.UNICODE)


def arpabet_tokens(pron):
    out = []
    for p in pron.split("#")[0].split():
        base, stress = (p[:-1], p[-1]) if p[-1].isdigit() else (p, "")
        if base == "AH":
            out += [STRESS.get(stress, "")] + (["ʌ"] if stress in ("1", "2") else ["ə"])
        elif base == "ER":
            out += [STRESS.get(stress, "")] + (["ɜ", "ɹ"] if stress in ("1", "2") else ["ə", "ɹ"])
        elif base in VOWELS:
            out += [STRESS.get(stress, ""), VOWELS[base]]
        elif base in CONSONANTS:
            out.append(CONSONANTS[base])
        else:
            raise ValueError("unknown ARPAbet symbol %r" % p)
    return [t for t in out if t]


def cmu_variants(npm):
    """The CMU dictionary as {word: [ARPAbet pronunciation, ...]}, variants in
    the dictionary's order (the LuxTts data tool reads it the same way)."""
    path = os.path.join(npm, "cmu-pronouncing-dictionary-3.0.0", "index.js")
    if not os.path.exists(path):
        sys.exit("missing %s: run scripts/fetch-kokoro-data" % path)
    variants = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ENTRY.match(line)
            if m:
                word = re.sub(r"\(\d+\)$", "", m.group(1))
                variants.setdefault(word, []).append(m.group(2))
    return variants


def english(npm):
    variants = cmu_variants(npm)
    lower = {w: arpabet_tokens(v[0]) for w, v in variants.items()}
    letters = {}
    for c in "abcdefghijklmnopqrstuvwxyz":
        stressed = [v for v in variants.get(c, []) if "1" in v]
        letters[c.upper()] = arpabet_tokens((stressed or variants[c])[0])
    return {"lower": lower, "caseSensitive": letters}


def espeak(words, voice):
    if not words:
        return []
    text = "".join(w + ".\n" for w in words)
    out = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", voice], input=text.encode("utf-8"),
                         stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    if len(lines) != len(words):
        lines = []
        for w in words:
            one = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", voice, w + "."], stdout=subprocess.PIPE,
                                 check=True).stdout.decode("utf-8")
            lines.append(" ".join(one.split()))
    return lines


def tokens(ipa):
    return [c for c in ipa if not c.isspace() and c not in "-‿\u200d_"]


def words_of(paths, extra):
    words = set(extra)
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for w in WORD.findall(f.read()):
                w = w.lower().replace("’", "'")
                words.add(w)
                # The parts of elided and hyphenated forms are looked up alone.
                words.update(p for p in re.split(r"['-]", w) if p)
    return sorted(words)


WHOLE_ELIDED = {"aujourd'hui", "presqu'île", "quelqu'un"}


def french(paths):
    # The words the tests speak beyond the texts.
    extra = ["le", "chat", "les", "amis", "homme", "classes", "parlent", "six", "neuf", "trop", "héros", "hibou",
             "haricot", "hache", "heure", "hiver", "onze", "être", "il", "a", "monde", "ami", "enfant", "on"]
    # Words written with an apostrophe that are words of their own stay whole.
    words = [w for w in words_of(paths, extra) if ("'" not in w or w in WHOLE_ELIDED) and "-" not in w]
    ipa = espeak(words, "fr")
    lower = {w: tokens(t) for w, t in zip(words, ipa)}
    h_words = [w for w in words if w.startswith("h")]
    probes = espeak(["les " + w for w in h_words], "fr")
    h_aspire = [w for w, p in zip(h_words, probes) if not p.replace("-", "").startswith("lez")]
    return {"lower": lower, "caseSensitive": {}, "hAspire": h_aspire}


def spanish(paths):
    extra = ["boca", "casa", "gato", "hola", "para", "perro", "tal", "beso"]
    words = words_of(paths, extra)
    ipa = espeak(words, "es")
    return {"lower": {w: tokens(t) for w, t in zip(words, ipa)}, "caseSensitive": {}}


def write(path, doc):
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, sort_keys=True)
    os.replace(tmp, path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--npm", required=True)
    p.add_argument("--fr-text", action="append", default=[])
    p.add_argument("--es-text", action="append", default=[])
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    en = english(a.npm)
    write(os.path.join(a.out, "us_lexicon_cache.json"), en)
    fr = french(a.fr_text)
    write(os.path.join(a.out, "fr_lexicon_cache.json"), fr)
    es = spanish(a.es_text)
    write(os.path.join(a.out, "es_lexicon_cache.json"), es)
    print("Kokoro lexicons: %d English, %d French (%d h aspiré), %d Spanish words -> %s"
          % (len(en["lower"]), len(fr["lower"]), len(fr["hAspire"]), len(es["lower"]), a.out))


if __name__ == "__main__":
    sys.exit(main())
