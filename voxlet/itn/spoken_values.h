// The values a reading says, checked against the numbers of the written
// shape (written_shapes.h) with ICU's rule-based spell-out as the oracle:
// every number of a case must be said, in its order, in one of the forms
// ICU gives it for its role (a cardinal of any gender or case, a year, an
// ordinal, digit by digit), as whole words that go on with no further number
// word ("vingt" is no reading of 20 where "vingt et un" is said). A reading
// that says another value, splits a number in two, leaves a dash between
// the ends of a range or reads the digits after a decimal mark the way the
// language does not is caught, whatever words the grammar used.
//
// Test code only; header-only. A `SpokenValues` is built once per language
// (its ICU formatters and word sets) and then only read.
#pragma once

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/text.h"
#include "voxlet/itn/written_shapes.h"

namespace voxlet::itn::shapes {

inline void replace_every(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
}

inline bool is_wordish(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return u_isalnum(static_cast<UChar32>(c)) || t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK;
}

class SpokenValues {
 public:
  explicit SpokenValues(const std::string& lang) : lang_(lang), spaced_(lang != "ja" && lang != "zh") {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat probe(icu::URBNF_SPELLOUT, icu::Locale(lang.c_str()), status);
    for (int i = 0; U_SUCCESS(status) && i < probe.getNumberOfRuleSetNames(); ++i) {
      std::string name;
      probe.getRuleSetName(i).toUTF8String(name);
      // Financial numerals (壹贰) and the Latin digits of a year are no words a reader says.
      if (name.find("financial") != std::string::npos || name.find("latn") != std::string::npos) continue;
      Set set = name.find("ordinal") != std::string::npos ? Set::Ordinal
                : name.find("year") != std::string::npos  ? Set::Year
                : name.find("alternate") != std::string::npos || name.find("days") != std::string::npos
                    ? Set::Counting
                    : Set::Cardinal;
      auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(lang.c_str()), status);
      f->setDefaultRuleSet(icu::UnicodeString::fromUTF8(name), status);
      formats_.push_back({set, std::move(f)});
    }
    learn_words();
  }

  // The reading brought to the spelling its candidates are compared in.
  std::string normal(const std::string& s) const {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale(lang_.c_str()));
    std::string out;
    u.toUTF8String(out);
    // Spellings that differ by convention only.
    for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
             {"\u00AD", ""}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"},
             // ICU's French ordinals join 81, 91 and 101 with "et" as 21 is.
             {"quatre-vingt-et-", "quatre-vingt-"}, {"cent-et-", "cent "}, {"mille-et-", "mille "}, {"-et-", " et "},
             {"vingts", "vingt"}, {"cents", "cent"}, {"一千", "千"}, {"〇", "零"}, {"亿零", "亿"},
             {"億零", "億"}, {"万零", "万"}, {"兆零", "兆"}, {"京零", "京"}, {"亿一十", "亿十"}, {"億一十", "億十"},
             {"万一十", "万十"}, {"兆一十", "兆十"}, {"京一十", "京十"},
             {"decimoprimer", "undécim"}, {"decimosegund", "duodécim"}, {"octingésim", "octingentésim"}}) {
      replace_every(out, theirs, ours);
    }
    if (lang_ == "en") {
      replace_every(out, "-", " ");
      replace_every(out, ",", "");
    }
    std::string squeezed;
    for (char c : out)
      if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    return squeezed;
  }

  // What is wrong with `reading` as a reading of `c`; empty when it says
  // every number of the case as its role wants.
  std::string fault(const Case& c, const std::string& reading) const {
    std::string r = normal(reading + " ");
    if (!r.empty() && r.back() == ' ') r.pop_back();
    std::size_t cursor = 0, last_end = std::string::npos;
    for (std::size_t i = 0; i < c.said.size(); ++i) {
      const Said& s = c.said[i];
      const std::vector<Form> forms = candidates(s);
      if (forms.empty()) continue;
      // The hours go on with their minutes ("catorce y treinta"), cents with
      // their unit ("cinquante-neuf cents"), a whole number with its fraction
      // ("vingt et trois onzièmes"), and a number before its scale word with
      // that word ("drei Millionen").
      const bool whole = s.role != Role::Hours && s.role != Role::Cents && s.role != Role::Whole &&
                         !(c.scaled && i + 1 == c.said.size());
      const Match m = find(r, c.any_order ? 0 : cursor, forms, whole);
      if (m.start == std::string::npos) return "value not said: " + std::string(role_name(s.role)) + " " + s.digits;
      if (c.word_between && last_end != std::string::npos && !holds_word(r, last_end, m.start))
        return "no word between two numbers";
      cursor = m.end;
      last_end = m.end;
    }
    return "";
  }

  // A way a number is said: its words in normal(), and whether they are the
  // last groups of a longer number, after that number's scale word.
  struct Form {
    std::string text;
    bool tail = false;
    bool operator<(const Form& o) const { return text < o.text || (text == o.text && tail < o.tail); }
  };

  // The ways the number `digits` is said in `role`.
  std::vector<Form> candidates(const Said& s) const {
    std::set<Form> out;
    const auto add = [&](const std::vector<Form>& v) { out.insert(v.begin(), v.end()); };
    const auto add_words = [&](const std::vector<std::string>& v) {
      for (const std::string& w : v) out.insert({w, false});
    };
    const std::string& d = s.digits;
    switch (s.role) {
      case Role::Count: add(cardinal(d, true)); break;
      case Role::Pure:
      case Role::Whole: add(cardinal(d, false)); break;
      case Role::Amount:
        add(cardinal(d, true));
        out.insert({spelled(d), false});
        break;
      case Role::Year:
        add_words(formats(d, {Set::Year}));
        add(cardinal(d, false));
        out.insert({spelled(d), false});
        // Hindi says a year in its hundreds ("उन्नीस सौ इकतालीस").
        if (lang_ == "hi" && d.size() == 4) {
          const std::vector<std::string> hundreds = formats(d.substr(0, 2), {Set::Cardinal});
          const std::vector<std::string> rest = formats(std::to_string(std::stoi(d.substr(2))), {Set::Cardinal});
          if (!hundreds.empty() && !rest.empty())
            out.insert({hundreds.front() + " सौ" + (d.substr(2) == "00" ? "" : " " + rest.front()), false});
        }
        break;
      case Role::Ordinal:
      case Role::Day:
        add_words(ordinals(d));
        // A day is a cardinal in much of Europe; in Japanese and Chinese the
        // counter (第, 番目, 日) stands apart from its number.
        if (s.role == Role::Day || !spaced_) add(cardinal(d, false));
        break;
      case Role::Hours: {
        add(cardinal(d, true));
        const int h = std::stoi(d);
        if (h == 0 || h > 12) add(cardinal(std::to_string(h == 0 ? 12 : h - 12), true));
        break;
      }
      case Role::Minutes:
        if (d == "00") break;
        add(cardinal(std::to_string(std::stoi(d)), false));
        // "oh five", "零五分": the leading zero said.
        if (d[0] == '0') out.insert({spelled(d), false});
        break;
      case Role::Fraction: out.insert({fraction(d), false}); break;
      case Role::Cents:
        if (d == "00") break;
        add(cardinal(std::to_string(std::stoi(d)), false));
        out.insert({fraction(d), false});
        // Chinese yuan: 角 for the tenths, 分 for the hundredths ("三角九分").
        if (lang_ == "zh") {
          const std::string jiao = d[0] == '0' ? "" : spelled(d.substr(0, 1)) + "角";
          const std::string fen = d[1] == '0' ? "" : spelled(d.substr(1)) + "分";
          out.insert({jiao + fen, false});
        }
        break;
      case Role::Spelled: out.insert({spelled(d), false}); break;
    }
    out.erase({"", false});
    return {out.begin(), out.end()};
  }

  static const char* role_name(Role r) {
    static const char* const kNames[] = {"count", "number", "whole", "amount", "year",  "ordinal", "day",
                                         "hours", "minutes", "decimals", "cents", "digits"};
    return kNames[static_cast<int>(r)];
  }

 private:
  enum class Set { Cardinal, Counting, Year, Ordinal };
  struct Format {
    Set set;
    std::unique_ptr<icu::RuleBasedNumberFormat> f;
  };
  struct Match {
    std::size_t start = std::string::npos, end = std::string::npos;
  };

  // ICU's words for `digits` in the rule sets named; none where ICU has no
  // words for it (it then writes digits).
  std::vector<std::string> formats(const std::string& digits, std::initializer_list<Set> sets) const {
    std::vector<std::string> out;
    if (digits.size() > 18) return out;
    const int64_t v = std::stoll(digits);
    for (const Format& f : formats_) {
      bool wanted = false;
      for (Set s : sets) wanted = wanted || s == f.set;
      if (!wanted) continue;
      icu::UnicodeString u;
      f.f->format(v, u);
      std::string s;
      u.toUTF8String(s);
      if (s.find_first_of("0123456789") != std::string::npos) continue;
      // A spelling that differs by convention only before a space ("quatre-
      // vingts virgule") is brought to one with the space after it.
      std::string n = normal(s + " ");
      if (!n.empty() && n.back() == ' ') n.pop_back();
      out.push_back(n);
    }
    return out;
  }

  // A cardinal; `counting` also takes the forms a counted noun asks for
  // (Chinese 两). Numbers longer than ICU says are checked by their last
  // groups, which every language says as ICU says that smaller number, after
  // the scale word of its largest group; longer than any language reads
  // whole, they are said digit by digit.
  std::vector<Form> cardinal(const std::string& digits, bool counting) const {
    if (digits.size() > kLongestNumber) return {{spelled(digits), false}};
    std::vector<Form> out;
    std::vector<std::string> words =
        counting ? formats(digits, {Set::Cardinal, Set::Counting}) : formats(digits, {Set::Cardinal});
    for (const std::string& w : words) out.push_back({w, false});
    // A Chinese count says 两 for the 2 that leads it before a scale ("两万
    // 二千"), where ICU's two sets say 二 throughout or 两 throughout.
    if (counting && lang_ == "zh")
      for (const std::string& w : formats(digits, {Set::Cardinal}))
        for (const char* scale : {"二千", "二万", "二亿", "二兆", "二京"})
          if (w.rfind(scale, 0) == 0) out.push_back({"两" + w.substr(std::string("二").size()), false});
    if (!out.empty() || lang_ == "hi") return out;
    // Japanese and Chinese group by four digits (京 is ten to the sixteenth).
    const std::size_t tail = spaced_ ? 18 : 16;
    if (digits.size() <= tail) return out;
    std::string low = digits.substr(digits.size() - tail);
    low.erase(0, std::min(low.find_first_not_of('0'), low.size()));
    if (low.empty()) return out;
    words = counting ? formats(low, {Set::Cardinal, Set::Counting}) : formats(low, {Set::Cardinal});
    for (const std::string& w : words) out.push_back({w, true});
    return out;
  }

  // ICU's ordinals, with the Hindi forms ICU leaves out: the oblique ending
  // ("ग्यारहवें", "पहले") and the nasal of the feminine ("ग्यारहवीं").
  std::vector<std::string> ordinals(const std::string& digits) const {
    std::vector<std::string> out = formats(digits, {Set::Ordinal});
    if (lang_ != "hi") return out;
    const auto ends = [](const std::string& w, const std::string& e) {
      return w.size() >= e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0;
    };
    for (std::size_t i = 0, n = out.size(); i < n; ++i) {
      const std::string w = out[i];
      if (ends(w, "वाँ")) out.push_back(w.substr(0, w.size() - std::string("वाँ").size()) + "वें");
      if (ends(w, "वी")) out.push_back(w + "ं");
      if (ends(w, "ा")) out.push_back(w.substr(0, w.size() - std::string("ा").size()) + "े");
    }
    return out;
  }

  std::string spelled(const std::string& digits) const {
    std::string out;
    for (char c : digits) {
      const std::vector<std::string> w = formats(std::string(1, c), {Set::Cardinal});
      if (w.empty()) return "";
      if (!out.empty() && spaced_) out += ' ';
      out += w.front();
    }
    return out;
  }

  // The digits after a decimal mark: Spanish and French say up to three of
  // them as a number after its leading zeros ("cuatro coma quince", "trois
  // virgule zéro cinq"); every other language says them one by one.
  std::string fraction(const std::string& digits) const {
    if ((lang_ != "es" && lang_ != "fr") || digits.size() > 3) return spelled(digits);
    const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
    if (zeros == digits.size()) return spelled(digits);
    std::string out = spelled(digits.substr(0, zeros));
    const std::vector<std::string> rest = formats(digits.substr(zeros), {Set::Cardinal});
    if (rest.empty()) return "";
    return out + (out.empty() ? "" : " ") + rest.front();
  }

  std::u32string chars(const std::string& s) const {
    std::u32string out;
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) out.push_back(text::decode_at(s, i, &len));
    return out;
  }

  // The number words of the language and the words that go on with a number
  // ("et" in "vingt et un", "mil", "Millionen", "hundred"), from ICU.
  void learn_words() {
    std::vector<int64_t> sample;
    for (int64_t v = 0; v <= 100; ++v) sample.push_back(v);
    // The powers of ten to 10^18 and their doubles, the last that fit.
    for (int64_t p = 100;; p *= 10) {
      sample.push_back(p);
      sample.push_back(2 * p);
      if (p == 1000000000000000000) break;
    }
    for (int64_t v : sample) {
      for (const std::string& s : formats(std::to_string(v), {Set::Cardinal, Set::Counting})) {
        if (!spaced_) {
          for (char32_t c : chars(s)) number_chars_.insert(c);
          continue;
        }
        const std::vector<std::string> words = words_of(s);
        number_words_.insert(words.begin(), words.end());
        if (!words.empty()) last_words_.insert(words.back());
      }
    }
    number_chars_.insert(U'两');
    for (int64_t n = 1; n <= 99; ++n) {
      std::vector<int64_t> longer = {n * 100, n * 1000, n * 1000000, n * 1000000000, n * 1000000000000};
      if (n >= 20 && n % 10 == 0)
        for (int64_t k = 1; k <= 9; ++k) longer.push_back(n + k);
      for (const std::string& s : formats(std::to_string(n), {Set::Cardinal, Set::Counting})) {
        for (int64_t m : longer) {
          for (const std::string& t : formats(std::to_string(m), {Set::Cardinal, Set::Counting})) {
            if (t.size() <= s.size() + 1 || t.compare(0, s.size() + 1, s + " ") != 0) continue;
            const std::vector<std::string> rest = words_of(t.substr(s.size() + 1));
            const std::vector<std::string> own = words_of(s);
            if (!rest.empty() && !own.empty()) continuations_.insert({own.back(), rest.front()});
          }
        }
      }
    }
  }

  static std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : s + " ") {
      if (c == ' ' || c == '-') {
        if (!w.empty()) out.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    return out;
  }

  // The word of `r` that begins at or after `at`, past spaces and hyphens.
  static std::string word_at(const std::string& r, std::size_t at, std::size_t* end) {
    while (at < r.size() && (r[at] == ' ' || r[at] == '-')) ++at;
    std::size_t e = at;
    while (e < r.size() && r[e] != ' ' && r[e] != '-' && r[e] != ',' && r[e] != '.') ++e;
    *end = e;
    return r.substr(at, e - at);
  }

  // Whether the match [start, end) is whole words (in Japanese and Chinese:
  // no numeral touches it); the last groups of a longer number follow its
  // scale word.
  bool bounded(const std::string& r, std::size_t start, std::size_t end, bool tail) const {
    std::size_t len = 0;
    if (!spaced_) {
      if (start > 0 && !tail) {
        std::size_t b = start - 1;
        while (b > 0 && (static_cast<unsigned char>(r[b]) & 0xC0) == 0x80) --b;
        if (number_chars_.count(text::decode_at(r, b, &len)) != 0) return false;
      }
      return end >= r.size() || number_chars_.count(text::decode_at(r, end, &len)) == 0;
    }
    const auto wordish_before = [&](std::size_t at) {
      if (at == 0) return false;
      std::size_t b = at - 1;
      while (b > 0 && (static_cast<unsigned char>(r[b]) & 0xC0) == 0x80) --b;
      return is_wordish(text::decode_at(r, b, &len));
    };
    if (wordish_before(start)) return false;
    if (start > 0 && r[start - 1] == '-' && wordish_before(start - 1)) return false;
    if (end < r.size() && is_wordish(text::decode_at(r, end, &len))) return false;
    if (end + 1 < r.size() && r[end] == '-' && is_wordish(text::decode_at(r, end + 1, &len))) return false;
    return true;
  }

  // Whether a number word goes on after the words of `r` that end at `end`
  // (the number read there is longer than the one matched): a word that
  // follows the last word of a number in some longer number ("vingt" "et",
  // "twenty" "one", "drei" "Millionen").
  bool goes_on(const std::string& r, std::size_t start, std::size_t end) const {
    if (!spaced_) return false;  // bounded() already looked at the next character
    const std::vector<std::string> own = words_of(r.substr(start, end - start));
    if (own.empty()) return false;
    std::size_t e = 0;
    const std::string next = word_at(r, end, &e);
    if (continuations_.count({own.back(), next}) == 0) return false;
    // A joiner ("et", "y", "and": it never ends a number) goes on with a
    // number only before another number word ("deux et demi" is no longer
    // number).
    if (last_words_.count(next) != 0) return true;
    std::size_t e2 = 0;
    return number_words_.count(word_at(r, e, &e2)) != 0;
  }

  Match find(const std::string& r, std::size_t from, const std::vector<Form>& forms, bool whole) const {
    Match best;
    for (const Form& form : forms) {
      const std::string& f = form.text;
      for (std::size_t at = r.find(f, from); at != std::string::npos; at = r.find(f, at + 1)) {
        const std::size_t end = at + f.size();
        if (!bounded(r, at, end, form.tail) || (whole && goes_on(r, at, end))) continue;
        if (at < best.start || (at == best.start && end > best.end)) best = {at, end};
        break;
      }
    }
    return best;
  }

  bool holds_word(const std::string& r, std::size_t from, std::size_t to) const {
    if (to <= from) return false;
    for (char32_t c : chars(r.substr(from, to - from)))
      if (is_wordish(c)) return true;
    return false;
  }

  std::string lang_;
  bool spaced_;
  std::vector<Format> formats_;
  std::set<std::string> number_words_, last_words_;
  std::set<std::pair<std::string, std::string>> continuations_;
  std::set<char32_t> number_chars_;
};

}  // namespace voxlet::itn::shapes
