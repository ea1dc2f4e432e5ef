#!/usr/bin/python3
"""Writes the LuxTts English front end's two resource files from open data:

  luxtts_en_us_lexicon.tsv.zz  one raw DEFLATE stream (no zlib header) of UTF-8
                               lines "word<TAB>mid<TAB>final<TAB>unstr<TAB>
                               vowel<TAB>pause<TAB>start<TAB>rvar", optional
                               fields left empty.
  luxtts_en_us_g2p_aux.json    {"phrases", "homographs", "flag_sets", "letters"}.

Pronunciations are American English IPA in espeak-ng's en-us symbols with the
stress mark directly before the stressed vowel ("həlˈoʊ"):

  * every word of the CMU pronouncing dictionary (npm package
    "cmu-pronouncing-dictionary@3.0.0", read as tools/kokoro reads it), its
    first variant converted from ARPAbet: stressed ER as "ɜː", unstressed as
    "ɚ", a t between a vowel and an unstressed vowel flapped to "ɾ";
  * the words the dictionary lacks that the engine's own text normalizer writes
    ("misess", "cetera") and the words of the given texts, from espeak-ng;
  * the context forms: a word ending in a vowel and "t" flaps before a vowel
    (the "vowel" column); the small function words carry their reduced,
    clause-final and before-vowel forms from the table below;
  * the letter names are the dictionary's stressed entries of "a" to "z".

Usage: make_luxtts_data.py --out DIR --npm NPM_CACHE [--text FILE ...]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kokoro"))
from make_kokoro_lexicons import cmu_variants  # noqa: E402

VOWELS = {"AA": "ɑː", "AE": "æ", "AO": "ɔː", "AW": "aʊ", "AY": "aɪ", "EH": "ɛ", "EY": "eɪ", "IH": "ɪ",
          "OW": "oʊ", "OY": "ɔɪ", "UH": "ʊ", "UW": "uː"}
CONSONANTS = {"B": "b", "CH": "tʃ", "D": "d", "DH": "ð", "F": "f", "G": "ɡ", "HH": "h", "JH": "dʒ", "K": "k",
              "L": "l", "M": "m", "N": "n", "NG": "ŋ", "P": "p", "R": "ɹ", "S": "s", "SH": "ʃ", "T": "t",
              "TH": "θ", "V": "v", "W": "w", "Y": "j", "Z": "z", "ZH": "ʒ"}
STRESS = {"1": "ˈ", "2": "ˌ", "0": ""}
VOWEL_CHARS = set("aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ")


def ipa(arpabet):
    phones = arpabet.split("#")[0].split()
    out = []
    for i, p in enumerate(phones):
        base, stress = (p[:-1], p[-1]) if p[-1].isdigit() else (p, "")
        if base == "AH":
            out.append(STRESS[stress] + ("ʌ" if stress in ("1", "2") else "ə"))
        elif base == "ER":
            out.append(STRESS[stress] + ("ɜː" if stress in ("1", "2") else "ɚ"))
        elif base == "IY":
            out.append(STRESS[stress] + ("i" if stress == "0" else "iː"))
        elif base in VOWELS:
            out.append(STRESS[stress] + VOWELS[base])
        elif base == "T" and 0 < i < len(phones) - 1 and phones[i - 1][-1].isdigit() \
                and phones[i + 1][-1] == "0":
            out.append("ɾ")  # American flap: "city", "butter"
        elif base in CONSONANTS:
            out.append(CONSONANTS[base])
        else:
            raise ValueError("unknown ARPAbet symbol %r" % p)
    return "".join(out)


# Function words: (mid, final, unstr, vowel). Reduced in running speech, full
# and stressed at the end of a clause; object pronouns reduce further where no
# stressed word follows ("tell him").
FUNCTION_WORDS = {
    "a": ("ɐ", "ˈeɪ", None, None),
    "the": ("ðə", "ðˈiː", None, "ðɪ"),
    "to": ("tə", "tˈuː", None, "tʊ"),
    "of": ("əv", "ˈʌv", None, None),
    "and": ("ænd", "ˈænd", None, None),
    "for": ("fɔːɹ", "fˈɔːɹ", None, None),
    "at": ("æt", "ˈæt", None, "æɾ"),
    "can": ("kæn", "kˈæn", None, None),
    "was": ("wʌz", "wˈʌz", None, None),
    "are": ("ɑːɹ", "ˈɑːɹ", None, None),
    "from": ("fɹʌm", "fɹˈʌm", None, None),
    "have": ("hæv", "hˈæv", None, None),
    "has": ("hæz", "hˈæz", None, None),
    "as": ("æz", "ˈæz", None, None),
    "but": ("bʌt", "bˈʌt", None, "bʌɾ"),
    "or": ("ɔːɹ", "ˈɔːɹ", None, None),
    "than": ("ðæn", "ðˈæn", None, None),
    "him": ("hɪm", "hˈɪm", "ɪm", None),
    "her": ("hɜː", "hˈɜː", "ɚ", "hɜːɹ"),
    "them": ("ðɛm", "ðˈɛm", "ðəm", None),
    "you": ("juː", "jˈuː", "jə", None),
    "it": ("ɪt", "ˈɪt", None, "ɪɾ"),
    "that": ("ðæt", "ðˈæt", None, "ðæɾ"),
    "what": ("wʌt", "wˈʌt", None, "wʌɾ"),
}

# Homographs by grammatical context, in ARPAbet.
HOMOGRAPHS = {
    "read": {"verb": "R IY1 D", "past": "R EH1 D", "noun": "R IY1 D"},
    "lead": {"verb": "L IY1 D", "noun": "L EH1 D", "past": "L EH1 D"},
    "live": {"verb": "L IH1 V", "noun": "L AY1 V"},
    "lives": {"verb": "L IH1 V Z", "noun": "L AY1 V Z"},
    "use": {"verb": "Y UW1 Z", "noun": "Y UW1 S"},
    "close": {"verb": "K L OW1 Z", "noun": "K L OW1 S"},
    "record": {"verb": "R IH0 K AO1 R D", "noun": "R EH1 K ER0 D"},
    "records": {"verb": "R IH0 K AO1 R D Z", "noun": "R EH1 K ER0 D Z"},
    "present": {"verb": "P R IY0 Z EH1 N T", "noun": "P R EH1 Z AH0 N T"},
    "object": {"verb": "AH0 B JH EH1 K T", "noun": "AA1 B JH EH0 K T"},
    "project": {"verb": "P R AH0 JH EH1 K T", "noun": "P R AA1 JH EH0 K T"},
    "permit": {"verb": "P ER0 M IH1 T", "noun": "P ER1 M IH2 T"},
    "produce": {"verb": "P R AH0 D UW1 S", "noun": "P R OW1 D UW0 S"},
    "content": {"verb": "K AH0 N T EH1 N T", "noun": "K AA1 N T EH0 N T"},
    "desert": {"verb": "D IH0 Z ER1 T", "noun": "D EH1 Z ER0 T"},
    "wind": {"verb": "W AY1 N D", "noun": "W IH1 N D"},
    "tear": {"verb": "T EH1 R", "noun": "T IH1 R"},
    "wound": {"verb": "W AW1 N D", "past": "W AW1 N D", "noun": "W UW1 N D"},
}

# Multi-word phrases read as one unit, in ARPAbet (word by word).
PHRASES = {
    "of course": {"mid": "AH0 V . K AO1 R S"},
    "at least": {"mid": "AE0 T . L IY1 S T", "vowel": "AE0 T . L IY1 S T"},
    "a lot": {"mid": "AH0 . L AA1 T", "vowel": "AH0 . L AA1 D"},
    "in front of": {"mid": "IH0 N . F R AH1 N T . AH0 V"},
    "kind of": {"mid": "K AY1 N D . AH0 V"},
    "as well": {"final": "AE0 Z . W EH1 L", "flags": ["$atend"]},
    "united states": {"mid": "Y UW0 N AY1 T IH0 D . S T EY1 T S",
                      "midcap": "Y UW0 N AY1 T IH0 D . S T EY1 T S",
                      "startcap": "Y UW0 N AY1 T IH0 D . S T EY1 T S"},
    "new york": {"mid": "N UW2 . Y AO1 R K", "midcap": "N UW2 . Y AO1 R K",
                 "startcap": "N UW2 . Y AO1 R K"},
    "each other": {"mid": "IY1 CH . AH2 DH ER0"},
}

FLAG_SETS = {
    "verbf": ["to", "will", "would", "can", "could", "should", "must", "might", "may", "shall", "do", "does",
              "did", "i", "you", "we", "they", "let's", "please"],
    "verbsf": ["he", "she", "it", "who", "which", "that"],
    "nounf": ["the", "a", "an", "my", "your", "his", "her", "our", "their", "its", "this", "these", "those",
              "some", "no", "every", "each"],
    "pastf": ["have", "has", "had", "having", "was", "were", "been", "is", "are", "be"],
    "verbextend": ["not", "also", "never", "always", "just", "really", "often", "then", "still", "already",
                   "even", "only", "soon"],
    "pause": ["and", "but", "or", "because", "although", "though", "while", "which", "when", "where", "whereas",
              "unless", "until"],
    "brk": ["so", "then", "however", "therefore"],
    "allcaps": ["nasa", "nato", "unesco", "unicef", "fifa", "laser", "radar", "scuba", "covid", "aids", "opec",
                "ikea", "lol", "us", "it", "ok", "no", "yes", "stop", "warning", "note", "new", "free", "now"],
    "abbrev": ["us", "it", "ok"],
}


def espeak(words):
    if not words:
        return {}
    out = {}
    for w in words:
        one = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-us", w], stdout=subprocess.PIPE,
                             check=True).stdout.decode("utf-8")
        out[w] = "".join(one.split()).replace("-", "").replace("‿", "")
    return out


def flap_vowel_form(mid):
    """The before-vowel form of a word ending in a vowel and "t", or None."""
    if len(mid) >= 2 and mid.endswith("t") and mid[-2] in VOWEL_CHARS | {"ː", "ɹ"}:
        return mid[:-1] + "ɾ"
    return None


def words_of(paths):
    words = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for w in re.findall(r"[A-Za-z]+(?:'[A-Za-z]+)*", f.read()):
                words.add(w.lower())
    return words


def phrase_form(arpabet):
    return " ".join(ipa(part) for part in arpabet.split(" . "))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--npm", required=True)
    p.add_argument("--text", action="append", default=[])
    a = p.parse_args()
    variants = cmu_variants(a.npm)
    rows = {}
    for word, prons in variants.items():
        if not re.fullmatch(r"[a-z][a-z'.-]*", word):
            continue
        mid = ipa(prons[0])
        rows[word] = [mid, None, None, flap_vowel_form(mid), None, None, None]
    lacking = sorted(w for w in words_of(a.text) | {"misess", "cetera"} if w not in rows)
    for word, pron in espeak(lacking).items():
        rows[word] = [pron, None, None, flap_vowel_form(pron), None, None, None]
    for word, (mid, final, unstr, vowel) in FUNCTION_WORDS.items():
        rows[word] = [mid, final, unstr, vowel, None, None, None]

    lines = []
    for word in sorted(rows):
        fields = [word] + [f or "" for f in rows[word]]
        while len(fields) > 2 and not fields[-1]:
            fields.pop()
        lines.append("\t".join(fields))
    text = ("\n".join(lines) + "\n").encode("utf-8")
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = compressor.compress(text) + compressor.flush()

    letters = {}
    for c in "abcdefghijklmnopqrstuvwxyz":
        stressed = [v for v in variants.get(c, []) if "1" in v]
        letters[c] = ipa((stressed or variants[c])[0])
    phrases = {}
    for key, forms in PHRASES.items():
        entry = {k: phrase_form(v) for k, v in forms.items() if k != "flags"}
        entry["flags"] = forms.get("flags", [])
        phrases[key] = entry
    homographs = {w: {k: ipa(v) for k, v in forms.items()} for w, forms in HOMOGRAPHS.items()}
    aux = {"phrases": phrases, "homographs": homographs, "flag_sets": FLAG_SETS, "letters": letters}

    os.makedirs(a.out, exist_ok=True)
    for name, data in (("luxtts_en_us_lexicon.tsv.zz", raw),
                       ("luxtts_en_us_g2p_aux.json",
                        json.dumps(aux, ensure_ascii=False, sort_keys=True, indent=1).encode("utf-8"))):
        tmp = os.path.join(a.out, name + ".part")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(a.out, name))
    print("LuxTts data: %d words (%d from espeak-ng), %d phrases, %d homographs -> %s"
          % (len(rows), len(lacking), len(phrases), len(homographs), a.out))


if __name__ == "__main__":
    sys.exit(main())
