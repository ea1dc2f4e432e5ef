// The clause phonemizer: text to the LuxTts phoneme string, through tokens,
// clauses, units, a homograph and pause pass and a right-to-left form pass.
#include <unicode/uchar.h>

#include <algorithm>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/luxtts/luxtts_english_normalizer.h"
#include "voxlet/tts/luxtts/luxtts_g2p.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

namespace text = kokoro::text;
using Item = LuxTtsG2p::Item;

// Spoken in place of a mark that stands between two entries without spaces, as the dot in
// "example.com". Both hold a primary stress mark, so they count as stressed in the form pass.
constexpr const char* kDotLiteral = "dˈɑːt";
constexpr const char* kExclamationLiteral = "ˈɛkskləmˌeɪʃən";

// One element of the text, either an item or a punctuation mark, never both. start and end are the
// token positions, which tell whether neighbours touch.
struct Entry {
  std::optional<Item> item;
  std::optional<std::string> punct;
  int64_t start = 0, end = 0;
};

// A stretch of clause items that gets one pronunciation. start and length index the clause's
// items, and length exceeds 1 only for phrases; phrase is set only for that kind, and key only for
// single words.
struct Unit {
  enum class Kind { phrase, word, hyph, literal };
  Kind kind;
  const LuxTtsG2p::PhraseEntry* phrase = nullptr;
  size_t start = 0, length = 1;
  std::optional<std::string> key;
  bool pause = false;
};

bool isAsciiLetter(char32_t c) { return c <= 127 && text::isLetterScalar(c); }

bool startsWithLetter(const std::string& token) { return text::isLetterScalar(text::first(token)); }

bool isClausePunct(const std::string& p) {
  return p == "," || p == "." || p == "!" || p == "?" || p == ";" || p == ":";
}

bool isIgnorableQuote(const std::string& p) {
  return p == "\"" || p == "'" || p == "(" || p == ")" || p == "[" || p == "]" || p == "«" || p == "»";
}

std::string lowerApostrophe(std::string_view word) {
  return text::replaceAll(text::lower(word), "’", "'");
}

// Moves the homograph context past one word. A word from one of the lists sets how long a verb,
// third person, past or noun form is expected; other words let the counts run down by one.
void updateCounters(const LuxTtsG2p& g, LuxTtsG2p::Counters& c, const std::string& word) {
  const std::string w = lowerApostrophe(word);
  auto decrement = [&c] {
    for (int* v : {&c.verb, &c.thirdPerson, &c.noun, &c.past})
      if (*v > 0) --*v;
  };
  // A lower-case "i" is not looked up in the lists and only uses up one step; the pronoun "I" goes
  // on.
  if (w == "i" && word != "I") {
    decrement();
    return;
  }
  std::string base;
  // These three come before the "n't" rule because cutting three characters would leave "wo", "ca"
  // and "sha".
  if (w == "won't")
    base = "will";
  else if (w == "can't")
    base = "can";
  else if (w == "shan't")
    base = "shall";
  else if (text::endsWith(w, "n't"))
    base = w.substr(0, w.size() - 3);
  else if (text::endsWith(w, "'ll"))
    base = "will";
  else if (text::endsWith(w, "'ve"))
    base = "have";
  else if (text::endsWith(w, "'s"))
    base = "is";
  else
    base = w;
  // The first list that holds the word wins. The decrement below usually applies to this same
  // word, so past = 3 becomes 2 and reaches the next two words, while the counts of 2 become 1 and
  // reach one.
  if (g.pastf.contains(base)) {
    c.past = 3, c.noun = 0, c.verb = 0;
  } else if (g.verbf.contains(base)) {
    c.verb = 2, c.noun = 0, c.thirdPerson = 0;
  } else if (g.verbsf.contains(base)) {
    c.thirdPerson = 2, c.past = 0, c.noun = 0, c.verb = 0;
  } else if (g.nounf.contains(base)) {
    c.noun = 2, c.past = 0, c.thirdPerson = 0, c.verb = 0;
  }
  // A word in verbextend does not use up a step, so the expectation carries over to the word after
  // it.
  if (!g.verbextend.contains(base)) decrement();
}

}  // namespace

// Several counters can be above zero, so the order decides. An expected third person applies only
// to a token ending in "s"; any other token goes on to the past and noun checks.
std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const {
  if (verb > 0) return "verb";
  if (thirdPerson > 0 && text::endsWith(text::lower(token), "s")) return "verb";
  if (past > 0) return "past";
  if (noun > 0) return "noun";
  return std::nullopt;
}

// Splits text into runs of ASCII letters and apostrophes, runs of digits, and single other
// characters; whitespace separates and is dropped. Positions count Unicode scalars, not bytes, and
// a token that ends where the next starts had no space between them. A letter beyond ASCII becomes
// a token of its own.
std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view input) {
  const auto s = text::scalars(input);
  std::vector<RawToken> out;
  size_t i = 0;
  while (i < s.size()) {
    const char32_t c = s[i];
    if (text::isWhitespaceScalar(c)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (isAsciiLetter(c)) {
      while (j < s.size() && (isAsciiLetter(s[j]) || s[j] == U'\'')) ++j;
    } else if (text::isDecimalDigitScalar(c)) {
      while (j < s.size() && text::isDecimalDigitScalar(s[j])) ++j;
    }
    out.push_back({text::fromScalars(s, i, j - i), static_cast<int64_t>(i), static_cast<int64_t>(j)});
    i = j;
  }
  return out;
}

std::string LuxTtsG2p::phonemize(std::string_view input) const {
  return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(input));
}

// Expects text that is already normalized. Tokens become entries, entries are gathered into
// clauses, and each clause is phonemized as a whole when a mark or the end of the text closes it.
std::string LuxTtsG2p::phonemizeNormalized(std::string_view input) const {
  const auto tokens = rawTokens(input);
  std::vector<Entry> entries;
  for (size_t i = 0; i < tokens.size();) {
    const auto& t = tokens[i];
    // True when token h is a hyphen with no space on either side and a letter follows. h must be
    // at least 1, since the token before it is read.
    auto touchingHyphen = [&](size_t h) {
      return h + 1 < tokens.size() && tokens[h].text == "-" && tokens[h].start == tokens[h - 1].end &&
             tokens[h + 1].start == tokens[h].end && startsWithLetter(tokens[h + 1].text);
    };
    if (startsWithLetter(t.text) && i + 2 < tokens.size() && touchingHyphen(i + 1)) {
      std::vector<std::string> parts{t.text, tokens[i + 2].text};
      size_t last = i + 2;
      // Each round takes one more hyphen and part, so "mother-in-law" becomes one item with three
      // parts. "3-year" is not joined because it starts with a digit; its hyphen becomes a mark
      // that the clause loop drops.
      while (touchingHyphen(last + 1)) {
        parts.push_back(tokens[last + 2].text);
        last += 2;
      }
      entries.push_back({Item::hyph(std::move(parts)), std::nullopt, t.start, tokens[last].end});
      i = last + 1;
      continue;
    }
    const char32_t first = text::first(t.text);
    if (text::isLetterScalar(first) || text::isDecimalDigitScalar(first))
      entries.push_back({Item::word(t.text), std::nullopt, t.start, t.end});
    else
      entries.push_back({std::nullopt, t.text, t.start, t.end});
    ++i;
  }

  std::string out;
  std::vector<Item> clause;
  std::vector<bool> breaks;
  bool pendingBreak = false;
  // Writes the clause gathered so far and empties it. Units with no pronunciation are skipped so
  // that they leave no extra space, and an empty clause writes nothing.
  auto endClause = [&] {
    if (!clause.empty()) {
      std::string joined;
      for (const auto& pron : phonemizeClause(clause, true, breaks)) {
        if (pron.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += pron;
      }
      out += joined;
    }
    clause.clear();
    breaks.clear();
  };
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    if (e.item) {
      clause.push_back(*e.item);
      // breaks runs parallel to clause: every push to one needs a push to the other, or later
      // breaks would shift to the wrong item.
      breaks.push_back(pendingBreak);
      pendingBreak = false;
      continue;
    }
    std::string p = *e.punct;
    if (p == "—" || p == "–") p = ";";
    // True when the mark touches the entries on both sides with no space, inside something like
    // "example.com" rather than at the end of a clause.
    const bool attached = k > 0 && e.start == entries[k - 1].end && k + 1 < entries.size() &&
                          e.end == entries[k + 1].start;
    if (isClausePunct(p) || p == "…") {
      if (attached) {
        if (p == "." || p == "!") {
          clause.push_back(Item::literal(p == "." ? kDotLiteral : kExclamationLiteral));
          breaks.push_back(false);
          continue;
        }
        // Between touching entries a comma vanishes and the clause runs on, while a question mark
        // ends the clause without being written.
        if (p == ",") continue;
        if (p == "?") {
          endClause();
          pendingBreak = false;
          continue;
        }
      }
      endClause();
      // An ellipsis ends the clause but leaves no mark. Only the comma, semicolon and colon are
      // followed by a space.
      if (p != "…") {
        out += p;
        if (p == "," || p == ";" || p == ":") out += ' ';
      }
      pendingBreak = false;
      continue;
    }
    // A quote or bracket inside a clause is not written, but marks a break before the next item.
    // At the start of a clause there is nothing to break from. Marks that reach this point and are
    // not in the list are dropped.
    if (isIgnorableQuote(p) && !clause.empty()) pendingBreak = true;
  }
  endClause();

  size_t at;
  while ((at = out.find("  ")) != std::string::npos) out.erase(at, 1);
  return trimSpacesAndTabs(out);
}

// Works in three passes over the clause: grouping items into units, finding homograph context and
// pauses from left to right, then choosing forms from right to left. The result has one entry per
// unit, in text order, and an entry may be empty.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
  const size_t n = items.size();
  auto breakAt = [&](size_t i) { return i < breakBefore.size() && breakBefore[i]; };

  // Units: phrases longest first, else single items.
  std::vector<Unit> units;
  for (size_t i = 0; i < n;) {
    if (items[i].kind != Item::Kind::word) {
      units.push_back({items[i].kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, i, 1, std::nullopt, false});
      ++i;
      continue;
    }
    const size_t L = std::min(n - i, static_cast<size_t>(std::max(maxPhraseLength, 1)));
    const PhraseEntry* found = nullptr;
    size_t foundLength = 0;
    // The longest match wins and its items are used up, so a phrase starting inside it is not
    // tried. Nothing is tried below two words.
    for (size_t l = L; l >= 2 && !found; --l) {
      bool ok = true;
      std::string key;
      for (size_t j = i; j < i + l && ok; ++j) {
        // A phrase may not run across a break or take in a compound or literal, though a break
        // before its first word does no harm.
        if (items[j].kind != Item::Kind::word || (j > i && breakAt(j))) ok = false;
        else key += (j > i ? " " : "") + text::lower(items[j].text);
      }
      if (!ok) continue;
      auto it = phrases.find(key);
      if (it == phrases.end()) continue;
      const PhraseEntry& e = it->second;
      const bool atEnd = i + l == n;
      const bool atStart = clauseInitial && i == 0;
      // An entry with any of these four forms is accepted wherever it stands. One with only a
      // final form needs the clause end, and one with only start forms the clause start.
      bool accepted = e.mid || e.midcap || e.vowel || e.rvar;
      if (!accepted && ((atEnd && e.final) || (atStart && (e.start || e.startcap))))
        accepted = !e.atEndOnly || atEnd;
      if (accepted) {
        found = &e;
        foundLength = l;
      }
    }
    if (found) {
      units.push_back({Unit::Kind::phrase, found, i, foundLength, std::nullopt, false});
      i += foundLength;
    } else {
      units.push_back({Unit::Kind::word, nullptr, i, 1, std::nullopt, false});
      ++i;
    }
  }

  // Homograph context and pauses, left to right.
  Counters counters;
  int sinceBreak = 0;
  for (auto& u : units) {
    if (breakAt(u.start)) sinceBreak = 0;
    if (u.kind == Unit::Kind::word) {
      const std::string& word = items[u.start].text;
      // The key is read before the word updates the counters, so a word affects the ones after it,
      // not itself.
      u.key = counters.homographKey(word);
      // A pause needs at least two items since the last break and may not fall on the last item.
      // With no other breaks, a pause word at index 2 pauses, and the next one can do so at index
      // 5 at the earliest, as the pausing word itself is not counted.
      if (pauseWords.contains(text::lower(word)) && sinceBreak >= 2 && u.start + 1 != n) {
        u.pause = true;
        sinceBreak = 0;
      }
    }
    for (size_t j = u.start; j < u.start + u.length; ++j) {
      if (items[j].kind == Item::Kind::word) updateCounters(*this, counters, items[j].text);
      if (!u.pause) ++sinceBreak;
    }
  }

  // Forms, right to left, each seeing what follows it.
  std::vector<std::string> result(units.size());
  std::optional<std::string> nextPhone;
  bool breakFollows = false, clauseStress = false, wordStress = false;
  // Going backwards, the pronunciation to the right is already known, so a form can depend on the
  // phone that follows. nextPhone starts empty, so nothing links across the end of a clause.
  for (size_t k = units.size(); k-- > 0;) {
    const Unit& u = units[k];
    const size_t s = u.start, e = s + u.length;
    const bool atEnd = e == n;
    const bool atStart = clauseInitial && s == 0;
    std::string pron;
    switch (u.kind) {
      case Unit::Kind::phrase: {
        const PhraseEntry& p = *u.phrase;
        const auto firstChar = text::first(items[s].text);
        const bool cap = u_isupper(static_cast<UChar32>(firstChar));
        // The order is the priority: start forms, the final form, the forms before "ɹ" and before
        // a vowel, then the middle forms. A break or pause after the phrase rules out both linking
        // forms.
        if (atStart && cap && p.startcap) {
          pron = *p.startcap;
        } else if (atStart && p.start) {
          pron = *p.start;
        } else if (atEnd && p.final) {
          pron = *p.final;
        } else if (nextPhone && !atEnd && !breakFollows && *nextPhone == "ɹ" && p.rvar) {
          pron = *p.rvar;
        } else if (nextPhone && !atEnd && !breakFollows && isVowelPhone(nextPhone) && p.vowel) {
          pron = *p.vowel;
        } else if (cap && !atEnd && p.midcap) {
          pron = *p.midcap;
        } else if (!atEnd && p.mid) {
          pron = *p.mid;
        } else {
          // Reached when the entry was accepted for a form that does not fit, for example only a
          // startcap form but a lower-case first letter. The words are then pronounced one by one,
          // with the final form only for the last word of the clause.
          for (size_t j = s; j < e; ++j) {
            const std::string& w = items[j].text;
            std::string one;
            if (const Row* row = lookup(w))
              one = (atEnd && j + 1 == e) ? row->final.value_or(row->mid) : row->mid;
            else
              one = oovPron(w);
            pron += (j > s ? " " : "") + one;
          }
        }
        break;
      }
      case Unit::Kind::word: {
        auto form = selectWord(items[s].text, u.key, atEnd, atStart, nextPhone, breakFollows, wordStress);
        pron = std::move(form.pron);
        // Must come before the stress check after the switch, which sets the flag again if the
        // chosen form carries a primary stress.
        if (form.fromUnstressed) wordStress = false;
        break;
      }
      case Unit::Kind::hyph: {
        const bool clauseBefore = clauseStress;
        pron = selectHyph(items[s].parts, u.key, atEnd, atStart, nextPhone, breakFollows, clauseStress);
        // If the compound has no primary stress of its own, wordStress goes back to what
        // clauseStress held before the call.
        wordStress = clauseBefore;
        break;
      }
      case Unit::Kind::literal:
        pron = items[s].text;
        break;
    }
    nextPhone = firstPhone(pron);
    // This is the view of the unit to the left, handled next. A pause is never written into the
    // phonemes; it acts only by stopping that unit from linking to this one.
    breakFollows = u.pause || breakAt(s);
    if (pron.find("ˈ") != std::string::npos) clauseStress = wordStress = true;
    result[k] = std::move(pron);
  }
  return result;
}

}  // namespace voxlet::tts
