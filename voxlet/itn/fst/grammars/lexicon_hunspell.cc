// The French nouns' genders from the classical French Hunspell dictionary:
// its words tagged as nouns, expanded by the affix file's suffixes.
#include <sstream>
#include <string>
#include <utility>

#include "voxlet/itn/fst/grammars/lexicon.h"
#include "voxlet/itn/fst/grammars/lexicon_text.h"

namespace voxlet::itn::fst::grammars {

namespace {

using lexicon_text::ends_with;
using lexicon_text::made_of;
using lexicon_text::starts_with;

// One suffix rule. `strip` and `add` are UTF-8 byte strings, while `condition` is compared by code
// point; a `gender` of 0 means the rule names none and the dictionary entry's own gender applies.
struct Affix {
  std::string strip, add;
  std::vector<std::u32string> condition;  // one set per character, '^' first for a negated set, "" for any
  char gender = 0;                        // from the rule's own "is:mas" / "is:fem"
};

// Turns "[^eu]r" into the two sets "^eu" and "r". A lone "." gives an empty list, which
// condition_holds accepts for any word.
std::vector<std::u32string> parse_condition(const std::string& cond) {
  std::vector<std::u32string> out;
  const std::u32string c = lexicon_text::utf32(cond);
  if (c == U".") return out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == U'[') {
      const std::size_t end = c.find(U']', i);
      if (end == std::u32string::npos) throw LexiconError("bad affix condition " + cond);
      out.push_back(c.substr(i + 1, end - i - 1));
      // Resumes at the closing bracket, so the loop's increment moves past it.
      i = end;
    } else if (c[i] == U'.') {
      out.push_back(U"");
    } else {
      out.push_back(std::u32string(1, c[i]));
    }
  }
  return out;
}

// The sets are aligned with the end of the word as it stands before stripping: for "cheval" and
// two sets, `at` is 4 and they are tested against "a" and "l". A word shorter than the condition
// fails, which also keeps the subtraction from wrapping.
bool condition_holds(const std::vector<std::u32string>& cond, const std::u32string& word) {
  if (cond.size() > word.size()) return false;
  const std::size_t at = word.size() - cond.size();
  for (std::size_t k = 0; k < cond.size(); ++k) {
    const std::u32string& set = cond[k];
    const char32_t ch = word[at + k];
    if (set.empty()) continue;
    if (set[0] == U'^') {
      if (set.find(ch, 1) != std::u32string::npos) return false;
    } else if (set.find(ch) == std::u32string::npos) {
      return false;
    }
  }
  return true;
}

// "is:epi" is tested first, so it wins when several tags are present; 0 means no gender tag.
char morph_gender(const std::string& morph) {
  if (morph.find("is:epi") != std::string::npos) return 'e';
  if (morph.find("is:mas") != std::string::npos) return 'm';
  if (morph.find("is:fem") != std::string::npos) return 'f';
  return 0;
}

const std::u32string& fr_letters() {
  static const std::u32string s = U"abcdefghijklmnopqrstuvwxyzàâçéèêëîïôûùüÿœæ";
  return s;
}

}  // namespace

NounGenders read_hunspell_nouns(const std::string& dic, const std::string& aff) {
  std::map<std::string, std::vector<Affix>> suffixes;  // by flag
  {
    std::ifstream in = lexicon_text::open_or_throw(aff);
    std::string line;
    while (std::getline(in, line)) {
      if (!starts_with(line, "SFX ")) continue;
      std::istringstream fields(line);
      std::string kw, flag, strip, add, cond;
      fields >> kw >> flag >> strip >> add;
      if (add == "Y" || add == "N") continue;  // the block's header
      fields >> cond;
      std::string morph, m;
      while (fields >> m) morph += " " + m;
      Affix a;
      a.strip = strip == "0" ? "" : strip;
      // Anything after a slash in the added text is cut off, so a suffixed form is not expanded a
      // second time. The cut comes before the test for "0", so "0/x" also ends up adding nothing.
      a.add = add.substr(0, add.find('/'));
      if (a.add == "0") a.add.clear();
      a.condition = parse_condition(cond);
      a.gender = morph_gender(morph);
      suffixes[flag].push_back(std::move(a));
    }
  }
  if (suffixes.empty()) throw LexiconError("the affix file " + aff + " holds no suffixes");
  std::ifstream in = lexicon_text::open_or_throw(dic);
  std::string line;
  std::getline(in, line);  // the count
  lexicon_text::Tally tally;
  // Forms without a gender, or with characters outside fr_letters, are dropped silently.
  const auto add = [&](const std::string& form, char g) {
    if (!made_of(form, fr_letters())) return;
    if (g == 'e') {  // either gender: the noun's article says which
      tally.add(form, 'm');
      tally.add(form, 'f');
    } else if (g != 0) {
      tally.add(form, g);
    }
  };
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string morph = line.substr(space);
    if (morph.find("po:nom") == std::string::npos) continue;
    const std::string entry = line.substr(0, space);
    const std::size_t slash = entry.find('/');
    const std::string word = entry.substr(0, slash);
    const std::string flags = slash == std::string::npos ? "" : entry.substr(slash + 1);
    const char gender = morph_gender(morph);
    const std::u32string w = lexicon_text::utf32(word);
    bool expanded = false;
    // Flags are two bytes each, so "abcd" is looked up as "ab" and "cd", and an odd last byte is
    // ignored. Flags with no suffix rules are skipped.
    for (std::size_t i = 0; i + 2 <= flags.size(); i += 2) {
      const auto it = suffixes.find(flags.substr(i, 2));
      if (it == suffixes.end()) continue;
      for (const Affix& a : it->second) {
        // The ends_with test must come first in effect: it guarantees that the byte subtraction
        // below cannot wrap.
        if (!ends_with(word, a.strip) || !condition_holds(a.condition, w)) continue;
        expanded = true;
        // With strip "al" and add "aux", "cheval" keeps its first 6 - 2 = 4 bytes and becomes
        // "chevaux". A gender on the rule overrides the entry's.
        add(word.substr(0, word.size() - a.strip.size()) + a.add, a.gender != 0 ? a.gender : gender);
      }
    }
    // The bare word is added only when no rule applied; otherwise it counts only if a rule
    // produces it unchanged.
    if (!expanded) add(word, gender);
  }
  NounGenders out = tally.genders();
  if (out.size() == 0) throw LexiconError("the dictionary " + dic + " holds no nouns");
  return out;
}

}  // namespace voxlet::itn::fst::grammars
