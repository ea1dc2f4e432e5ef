"""Readers and spellings of the Mandarin data sources: Unihan's readings
(Debian's unicode-data), the phrase list of the npm package "pinyin", and the
conversion of a tone-mark pinyin syllable into the bopomofo label form of the
polyphone catalog (zhuyin letters with a trailing tone mark)."""

import bz2
import re
import unicodedata

UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"

# Modern readings first: the everyday reading, then readings by frequency of
# use, then the two modern dictionaries. kHanyuPinyin (which also holds
# historical readings) only serves characters none of these cover.
MODERN_FIELDS = ("kMandarin", "kHanyuPinlu", "kXHC1983", "kTGHZ2013")
READING = re.compile(r"[a-zü\u0300-\u036f]+", re.UNICODE)

TONE_MARKS = {"\u0304": 1, "\u0301": 2, "\u030c": 3, "\u0300": 4}


def _readings(field, value):
    if field == "kHanyuPinlu":
        return [r.split("(")[0] for r in value.split()]
    if field in ("kXHC1983", "kTGHZ2013", "kHanyuPinyin"):
        out = []
        for part in value.split():
            out += part.split(":", 1)[1].split(",")
        return out
    return value.split()


def unihan_readings(path=UNIHAN):
    """code point -> (readings in order, [XHC1983 readings])."""
    fields = {}
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            cp, field, value = line.rstrip("\n").split("\t", 2)
            if field in MODERN_FIELDS or field == "kHanyuPinyin":
                fields.setdefault(int(cp[2:], 16), {})[field] = _readings(field, value)
    out = {}
    for cp, by_field in fields.items():
        readings = []
        for field in MODERN_FIELDS:
            for r in by_field.get(field, []):
                r = unicodedata.normalize("NFC", r)
                if r not in readings:
                    readings.append(r)
        if not readings:
            readings = [unicodedata.normalize("NFC", r) for r in dict.fromkeys(by_field.get("kHanyuPinyin", []))]
        xhc = [unicodedata.normalize("NFC", r) for r in dict.fromkeys(by_field.get("kXHC1983", []))]
        if readings:
            out[cp] = (readings, xhc)
    return out


PHRASE_LINE = re.compile(r'^"([^"]+)":\s*(\[.*\]),?\s*$')
PHRASE_READING = re.compile(r'\[([^\[\]]*)\]')


def npm_phrases(path):
    """phrase -> first reading of each character, from the npm package's
    data/phrases-dict.js (one `"phrase": [["a"], ["b"]],` entry a line)."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = PHRASE_LINE.match(line.strip())
            if not m:
                continue
            phrase = m.group(1)
            readings = []
            for group in PHRASE_READING.findall(m.group(2)):
                first = group.split(",")[0].strip().strip('"')
                readings.append(unicodedata.normalize("NFC", first))
            if len(readings) == len(phrase) and all(0x3400 <= ord(c) for c in phrase):
                out[phrase] = readings
    return out


def split_tone(syllable):
    """Tone-mark pinyin -> (plain letters with ü as v, tone 1-5)."""
    tone = 5
    plain = ""
    for c in unicodedata.normalize("NFD", syllable):
        if c in TONE_MARKS:
            tone = TONE_MARKS[c]
        elif c == "\u0308":
            plain = plain[:-1] + "v" if plain.endswith("u") else plain
        else:
            plain += c
    return plain.replace("ü", "v"), tone


INITIALS = [("zh", "ㄓ"), ("ch", "ㄔ"), ("sh", "ㄕ"), ("b", "ㄅ"), ("p", "ㄆ"), ("m", "ㄇ"), ("f", "ㄈ"),
            ("d", "ㄉ"), ("t", "ㄊ"), ("n", "ㄋ"), ("l", "ㄌ"), ("g", "ㄍ"), ("k", "ㄎ"), ("h", "ㄏ"),
            ("j", "ㄐ"), ("q", "ㄑ"), ("x", "ㄒ"), ("r", "ㄖ"), ("z", "ㄗ"), ("c", "ㄘ"), ("s", "ㄙ")]
# Zhuyin letters of the finals, composed from the medial and the rhyme.
MEDIALS = {"i": "ㄧ", "u": "ㄨ", "v": "ㄩ"}
RHYMES = {"a": "ㄚ", "o": "ㄛ", "e": "ㄜ", "ai": "ㄞ", "ei": "ㄟ", "ao": "ㄠ", "ou": "ㄡ", "an": "ㄢ",
          "en": "ㄣ", "ang": "ㄤ", "eng": "ㄥ", "er": "ㄦ"}
WHOLE = {"yi": "i", "ya": "ia", "ye": "ie", "yao": "iao", "you": "iou", "yan": "ian", "yin": "in",
         "yang": "iang", "ying": "ing", "yong": "iong", "wu": "u", "wa": "ua", "wo": "uo", "wai": "uai",
         "wei": "uei", "wan": "uan", "wen": "uen", "wang": "uang", "weng": "ueng", "yu": "v", "yue": "ve",
         "yuan": "van", "yun": "vn", "yo": "io"}
TONE_LETTERS = {1: "", 2: "ˊ", 3: "ˇ", 4: "ˋ", 5: "˙"}


def final_zhuyin(final):
    if final in ("in", "ing"):
        return "ㄧ" + {"in": "ㄣ", "ing": "ㄥ"}[final]
    if final == "vn":
        return "ㄩㄣ"
    if final == "ong":
        return "ㄨㄥ"
    if final == "iong":
        return "ㄩㄥ"
    if final == "ve":
        return "ㄩㄝ"
    if final == "ie":
        return "ㄧㄝ"
    if final in RHYMES:
        return RHYMES[final]
    if final and final[0] in MEDIALS:
        rest = final[1:]
        if not rest:
            return MEDIALS[final[0]]
        rest = {"ou": "ou", "ei": "ei", "en": "en"}.get(rest, rest)
        if rest in RHYMES:
            return MEDIALS[final[0]] + RHYMES[rest]
        if rest == "e" and final[0] == "v":
            return "ㄩㄝ"
    return None


def zhuyin(syllable):
    """Tone-mark pinyin -> zhuyin with a trailing tone mark, or None."""
    plain, tone = split_tone(syllable)
    plain = WHOLE.get(plain, plain)
    initial, letters = "", ""
    for p, z in INITIALS:
        if plain.startswith(p):
            initial, letters = p, z
            break
    final = plain[len(initial):]
    if initial in ("j", "q", "x") and final.startswith("u"):
        final = "v" + final[1:]
    if initial:
        final = {"ui": "uei", "un": "uen", "iu": "iou"}.get(final, final)
    if final == "i" and initial in ("zh", "ch", "sh", "r", "z", "c", "s"):
        body = letters
    else:
        f = final_zhuyin(final)
        if f is None:
            return None
        body = letters + f
    if not body:
        return None
    return body + TONE_LETTERS[tone]
