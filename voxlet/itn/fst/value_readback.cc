#include "voxlet/itn/fst/value_readback.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "voxlet/itn/text.h"

namespace voxlet::itn::fst::readback {

namespace {

// Numbers as the grammars write them, to 24 digits and past: a reading of
// 兆, 京 or 垓 is composed whole.
using Num = __int128;

constexpr Num ten_to(int n) { return n == 0 ? Num{1} : 10 * ten_to(n - 1); }
constexpr Num kTooLarge = ten_to(36);  // past it nothing is composed

// Spellings that differ by convention only, folded to one before the words
// are compared: the grammars write "两" and "〇" where ICU writes "二" and
// "零", and Hindi has two spellings of a few numbers.
constexpr std::pair<const char*, const char*> kConventions[] = {
    {"\u00AD", ""},        {"-", " "},          {"\u2010", " "},      {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"},
    {"पंचानबे", "पचानबे"}, {"两", "二"},          {"〇", "零"},          {"兩", "二"},
    {"零下", "负"},       {"幺", "一"},          {"百分之", " % "},
    {"pour cent", " % "}, {"por ciento", " % "}};

std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Lower case and white space to one space.
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t c = text::decode_at(s, i, &len);
    if (text::is_white_space(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    text::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  for (const auto& [from, to] : kConventions) out = text::replace_all(out, from, to);
  return std::string(text::trim(out));
}

std::vector<std::string> chars_of(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    text::decode_at(s, i, &len);
    out.emplace_back(s.substr(i, len));
  }
  return out;
}

bool is_word_char(char32_t c) {
  return u_isalnum(static_cast<UChar32>(c)) != 0 || u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK ||
         u_charType(static_cast<UChar32>(c)) == U_COMBINING_SPACING_MARK;
}

struct Entry {
  Num value = 0;
  bool scale = false;  // multiplies what stands before it
  bool month = false;  // a month's name, heard only in a date
  bool ordinal = false;  // the last word of a number: what follows starts another
};

// The words that say "for each" between a measure and its unit of time or
// place.
bool is_per_word(const std::string& w) {
  return w == "per" || w == "par" || w == "por" || w == "pro" || w == "\u092A\u094D\u0930\u0924\u093F";
}

// One language's number words, from ICU's spell-out rules.
class Reader {
 public:
  explicit Reader(std::string_view lang) : lang_(lang) {
    spaced_ = lang != "ja" && lang != "zh";
    // German writes a number as one word of many parts.
    compounds_ = lang == "de";
    UErrorCode status = U_ZERO_ERROR;
    format_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(std::string(lang).c_str()),
                                                            status);
    if (U_FAILURE(status)) {
      format_.reset();
      return;
    }
    std::vector<icu::UnicodeString> sets;
    for (int32_t i = 0; i < format_->getNumberOfRuleSetNames(); ++i) {
      const icu::UnicodeString name = format_->getRuleSetName(i);
      std::string n;
      name.toUTF8String(n);
      // Years have words of their own ("元年"); financial numerals are not
      // what anyone says; days are dates' own counting.
      if (n.find("year") != std::string::npos || n.find("financial") != std::string::npos ||
          n.find("days") != std::string::npos) {
        continue;
      }
      sets.push_back(name);
    }
    const auto say = [&](Num v, const icu::UnicodeString& set) {
      UErrorCode st = U_ZERO_ERROR;
      icu::UnicodeString out;
      icu::FieldPosition pos;
      format_->format(static_cast<int64_t>(v), set, out, pos, st);
      std::string s;
      out.toUTF8String(s);
      return U_SUCCESS(st) ? fold(s) : std::string();
    };
    std::size_t plain = 0;  // a cardinal or numbering rule set
    for (std::size_t i = 0; i < sets.size(); ++i) {
      std::string n;
      sets[i].toUTF8String(n);
      if (n.find("ordinal") == std::string::npos) {
        plain = i;
        break;
      }
    }
    for (const icu::UnicodeString& set : sets) {
      std::string set_name;
      set.toUTF8String(set_name);
      const bool ordinal = set_name.find("ordinal") != std::string::npos;
      adding_ordinal_ = ordinal;
      for (Num v = 0; v < 1000; ++v) {
        const std::string w = say(v, set);
        add(w, Entry{v, false});
        // Hindi adjectives end in -ा, and before a noun say -े or -ी.
        // and the nasal ending of "-वाँ" as "-वें", "-वीं".
        if (lang == "hi" && ordinal && w.size() > 3 && w.compare(w.size() - 3, 3, "\u093E") == 0) {
          add(w.substr(0, w.size() - 3) + "\u0947", Entry{v, false});
          add(w.substr(0, w.size() - 3) + "\u0940", Entry{v, false});
        }
        if (lang == "hi" && ordinal && w.size() > 6 && w.compare(w.size() - 6, 6, "\u093E\u0901") == 0) {
          add(w.substr(0, w.size() - 6) + "\u0947\u0902", Entry{v, false});
          add(w.substr(0, w.size() - 6) + "\u0940\u0902", Entry{v, false});
        }
        if (lang == "hi" && ordinal && w.size() > 3 && w.compare(w.size() - 3, 3, "\u0940") == 0) {
          add(w + "\u0902", Entry{v, false});
        }
      }
      if (ordinal && lang == "fr") {
        // The ordinal a number ends with after "et" ("vingt et unième",
        // "soixante et onzième"), said alone after other tens too
        // ("quatre-vingt-unième").
        for (Num v = 21; v < 100; ++v) {
          const std::string w = say(v, set);
          const std::size_t et = w.find(" et ");
          if (et != std::string::npos && entries_.count(w.substr(et + 4)) == 0) add(w.substr(et + 4), Entry{v % 10 == 1 ? 1 : 11, false});
        }
      }
      if (ordinal && spaced_) {
        // The ordinal a number ends with inside a larger one ("unième" in
        // "cent unième"), where it differs from the one it has alone
        // ("premier").
        const std::string hundred = say(100, sets[plain]);
        for (Num v = 1; v < 100 && !hundred.empty(); ++v) {
          const std::string w = say(100 + v, set);
          if (w.size() > hundred.size() + 1 && w.compare(0, hundred.size() + 1, hundred + " ") == 0) {
            const std::string tail = w.substr(hundred.size() + 1);
            if (entries_.count(tail) == 0) add(tail, Entry{v, false});
          }
        }
      }
      if (!ordinal) {
        // The form a number takes before the word for a thousand ("quatre-vingt
        // mille", "veintiún mil").
        const std::string thousand = say(1000, set);
        const std::string scale = thousand.find(' ') != std::string::npos ? thousand.substr(thousand.rfind(' ') + 1)
                                  : spaced_                               ? thousand
                                                                          : "";
        for (Num v = 2; v < 1000 && !scale.empty(); ++v) {
          const std::string w = say(v * 1000, set);
          if (w.size() > scale.size() + 1 && w.compare(w.size() - scale.size(), scale.size(), scale) == 0) {
            add(std::string(text::trim(std::string_view(w).substr(0, w.size() - scale.size()))), Entry{v, false});
          }
        }
      }
      for (Num p : {10LL, 100LL, 1000LL, 10'000LL, 100'000LL, 1'000'000LL, 10'000'000LL, 100'000'000LL,
                          1'000'000'000LL, 1'000'000'000'000LL, 1'000'000'000'000'000LL, 10'000'000'000'000'000LL,
                          1'000'000'000'000'000'000LL}) {
        for (Num k : {1LL, 2LL}) {
          // The scale word is what the spell-out of k·p says after k.
          const std::string whole = say(k * p, set);
          // An ordinal's scale follows the cardinal of k ("zwei" in
          // "zweitausendste", "dos" in "dosmilésimo").
          const std::string of_k = ordinal ? say(k, sets[plain]) : say(k, set);
          std::string word;
          if (!of_k.empty() && whole.size() > of_k.size() && whole.compare(0, of_k.size(), of_k) == 0) {
            word = std::string(text::trim(std::string_view(whole).substr(of_k.size())));
          } else if (whole.find(' ') != std::string::npos) {
            word = whole.substr(whole.rfind(' ') + 1);
          } else if (k == 1) {
            word = whole;
          }
          // Only a word of the scale alone ("thousand", "万"), never one
          // that holds other numbers.
          // Ten is a scale only where numbers are written without spaces
          // ("一十", "二十"); there a scale character is never a number alone.
          if (word.empty() || word.find(' ') != std::string::npos || (p == 10 && spaced_)) continue;
          if (entries_.count(word) == 0 || (!spaced_ && p <= 1000)) {
            entries_[word] = Entry{p, true, false, ordinal};
            add(word, Entry{p, true});
            // "hundreds", "thousands", "millions".
            if (spaced_ && lang != "de" && lang != "hi") add(word + "s", Entry{p, true});
          }
        }
      }
      adding_ordinal_ = false;
      if (ordinal && (lang == "en" || lang == "fr")) {
        // A share's parts ("seven twenty-sixths", "cinq vingt-sixièmes"): the
        // ordinal's plural, heard only where a fraction may stand, since
        // "seconds" there is a unit's word.
        for (Num v = 3; v < 1000; ++v) {
          const std::string w = say(v, set);
          if (!w.empty()) add(w + "s", Entry{v, false, true});
        }
      }
      if (&set == &sets.back()) add_months(lang);
      if (lang == "en" && !ordinal) {
        // Decades ("the nineties", "the twenty tens") are their tens.
        for (Num v = 10; v < 100; v += 10) {
          const std::string w = say(v, set);
          if (w.size() > 1 && w.back() == 'y') add(w.substr(0, w.size() - 1) + "ies", Entry{v, false});
          if (w.size() > 1 && w.back() != 'y') add(w + "s", Entry{v, false});
        }
      }
      if (minus_.empty()) {
        const std::string neg = say(-7, set), pos = say(7, set);
        if (neg.size() > pos.size() && neg.compare(neg.size() - pos.size(), pos.size(), pos) == 0) {
          minus_ = std::string(text::trim(std::string_view(neg).substr(0, neg.size() - pos.size())));
        }
      }
    }
  }

  bool ready() const { return format_ != nullptr; }

  // What the spell-out says before a number below zero, as it writes it.
  std::string minus_word() const {
    const std::string neg = spell(-7), pos = spell(7);
    if (neg.size() <= pos.size() || neg.compare(neg.size() - pos.size(), pos.size(), pos) != 0) return {};
    return std::string(text::trim(std::string_view(neg).substr(0, neg.size() - pos.size())));
  }

  // The word the spell-out says between a number and its decimals: what
  // 1.5 says between one and five ("point", "Komma", "virgule").
  std::string decimal_word() const {
    if (format_ == nullptr) return {};
    std::lock_guard<std::mutex> lock(format_mutex_);
    icu::UnicodeString whole, one, five;
    format_->format(1.5, whole);
    format_->format(static_cast<int64_t>(1), one);
    format_->format(static_cast<int64_t>(5), five);
    if (!whole.startsWith(one) || !whole.endsWith(five) || whole.length() <= one.length() + five.length()) return {};
    std::string out;
    whole.tempSubStringBetween(one.length(), whole.length() - five.length()).toUTF8String(out);
    return std::string(text::trim(out));
  }

 private:
  // Month names say a month's number ("March" for 3): a date's parts.
  void add_months(std::string_view lang) {
    UErrorCode st = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale(std::string(lang).c_str()), st);
    if (U_FAILURE(st)) return;
    for (auto context : {icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::STANDALONE}) {
      for (auto width : {icu::DateFormatSymbols::WIDE, icu::DateFormatSymbols::ABBREVIATED}) {
        int32_t n = 0;
        const icu::UnicodeString* months = symbols.getMonths(n, context, width);
        for (int32_t m = 0; m < n && m < 12; ++m) {
          std::string s;
          months[m].toUTF8String(s);
          s = fold(s);
          while (!s.empty() && s.back() == '.') s.pop_back();
          // Where a month is its number and a counter ("3月"), the number
          // is read as it is.
          if (s.empty() || entries_.count(s) != 0 || !spaced_) continue;
          add(s, Entry{m + 1, false, true});
        }
      }
    }
  }

 public:

  // The numbers said in `spoken`, each with its sign.
  std::vector<Num> read(std::string_view spoken, bool months) const {
    // A German number word is written small; capitalised it is a noun ("eine
    // Acht", "die Zwanzig") that counts nothing, but for the scales
    // ("Millionen").
    std::string marked;
    if (compounds_) {
      bool word_start = true;
      for (std::size_t i = 0, len = 0; i < spoken.size(); i += len) {
        const char32_t ch = text::decode_at(spoken, i, &len);
        if (word_start && u_isupper(static_cast<UChar32>(ch)) != 0 && i > 0) {
          std::size_t e = i, l2 = 0;
          while (e < spoken.size() && is_word_char(text::decode_at(spoken, e, &l2))) e += l2;
          const std::string w = fold(spoken.substr(i, e - i));
          const auto it = entries_.find(w);
          if (it == entries_.end() || !(it->second.scale || (months && it->second.month))) {
            marked += "\u00B7";  // ends any number, and is none
            i = e;
            len = 0;
            word_start = false;
            continue;
          }
        }
        marked.append(spoken.substr(i, len));
        word_start = !is_word_char(ch);
      }
      spoken = marked;
    }
    const std::string s = fold(spoken);
    std::vector<Num> out;
    Composer c(&out, spaced_, lang_ == "fr");
    bool minus_pending = false;
    if (spaced_) {
      // Words: letters and marks; anything else parts them.
      std::vector<std::string> words;
      std::string w;
      for (std::size_t i = 0, len = 0; i <= s.size(); i += len) {
        const char32_t ch = i < s.size() ? text::decode_at(s, i, &len) : U' ';
        if (i == s.size()) len = 1;
        if (is_word_char(ch)) {
          text::append_utf8(w, ch);
        } else {
          if (!w.empty()) words.push_back(w);
          w.clear();
          if (ch != U' ') words.push_back("");  // a mark ends a number
        }
      }
      // French "cent" and "cents" multiply a unit ("deux cents"); after "et"
      // (an amount's coins: "dollars et huit cents", "et un cent") or after
      // a number past nine ("soixante-sept cents") they are the coin.
      std::vector<bool> coin(words.size(), false);
      for (std::size_t k = 1; lang_ == "fr" && k < words.size(); ++k) {
        if (words[k] != "cents" && words[k] != "cent") continue;
        const auto unit = entries_.find(words[k - 1]);
        const auto tens = k > 1 ? entries_.find(words[k - 2]) : entries_.end();
        coin[k] = (k > 1 && words[k - 2] == "et") ||
                  (words[k] == "cents" &&
                   (unit == entries_.end() || unit->second.scale || unit->second.value < 2 || unit->second.value > 9 ||
                    (tens != entries_.end() && !tens->second.scale && tens->second.value >= 10 &&
                     tens->second.value < 100)));
      }
      for (std::size_t i = 0; i < words.size();) {
        // An ordinal's word after "per" names a unit ("meters per second",
        // "mètres par seconde"); a number there stays one ("per hundred").
        if (const auto per = i > 0 && is_per_word(words[i - 1]) ? entries_.find(words[i]) : entries_.end();
            per != entries_.end() && per->second.ordinal) {
          c.end();
          minus_pending = false;
          ++i;
          continue;
        }
        if (!minus_.empty() && words[i] == minus_) {
          c.end();
          minus_pending = true;
          ++i;
          continue;
        }
        if (coin[i]) {
          c.end();
          minus_pending = false;
          ++i;
          continue;
        }
        // The longest run of whole words that is one entry.
        std::size_t taken = 0;
        Entry e;
        std::string joined;
        for (std::size_t j = i; j < words.size() && j - i < longest_words_; ++j) {
          if (words[j].empty() || coin[j]) break;
          joined += (j > i ? " " : "") + words[j];
          if (auto it = entries_.find(joined); it != entries_.end() && (months || !it->second.month)) {
            taken = j - i + 1;
            e = it->second;
          }
        }
        if (taken > 0) {
          c.add(e, &minus_pending);
          if (e.ordinal) c.end();
          i += taken;
          continue;
        }
        std::vector<Entry> parts;
        if (compounds_ && !words[i].empty() && split(words[i], &parts)) {
          for (const Entry& p : parts) c.add(p, &minus_pending);
          if (parts.back().ordinal) c.end();
          ++i;
          continue;
        }
        c.end();
        minus_pending = false;
        ++i;
      }
    } else {
      const std::vector<std::string> chars = chars_of(s);
      for (std::size_t i = 0; i < chars.size();) {
        std::size_t taken = 0;
        Entry e;
        std::string joined;
        for (std::size_t j = i; j < chars.size() && j - i < longest_chars_; ++j) {
          joined += chars[j];
          if (auto it = entries_.find(joined); it != entries_.end()) {
            taken = j - i + 1;
            e = it->second;
          }
        }
        if (taken == 0 && !minus_.empty() && s.compare(byte_at(chars, i), minus_.size(), minus_) == 0) {
          c.end();
          minus_pending = true;
          i += chars_of(minus_).size();
          continue;
        }
        if (taken > 0) {
          c.add(e, &minus_pending);
          i += taken;
          continue;
        }
        c.end();
        minus_pending = false;
        ++i;
      }
    }
    c.end();
    return out;
  }

  std::string spell(Num v) const {
    if (format_ == nullptr) return {};
    std::lock_guard<std::mutex> lock(format_mutex_);
    icu::UnicodeString out;
    format_->format(static_cast<int64_t>(v), out);
    std::string s;
    out.toUTF8String(s);
    return s;
  }

  bool spaced() const { return spaced_; }

 private:
  // Composes number words by place value into numbers, starting a new number
  // where a word cannot continue the one before ("nineteen ninety": 19, 90;
  // "one two": 1, 2; "thirty zero": 30, 0).
  class Composer {
   public:
    Composer(std::vector<Num>* out, bool spaced, bool by_twenties = false)
        : out_(out), spaced_(spaced), by_twenties_(by_twenties) {}
    void add(const Entry& e, bool* minus) {
      if (e.scale) {
        if (!active_) {
          // A scale alone ("hundert", "千", "mille") is one of it.
          start(minus);
          small_ = 1;
        }
        // A hundred multiplies the word before it; so does a thousand where
        // numbers are grouped by ten thousand. Larger scales multiply the
        // whole group before them.
        const bool small = e.value == 100 || (!spaced_ && e.value <= 1000);
        if (small) {
          if (!spaced_ && (small_ >= 10 || section_ % (e.value * 10) != 0)) {
            // "十二千瓦时": not a place of the number but a word of its own.
            end();
            return;
          }
          if (section_ % (e.value * 10) != 0) restart_keeping_group(minus, false);
          section_ += (small_ == 0 ? 1 : small_) * e.value;
          small_ = 0;
          return;
        }
        Num group = section_ + small_;
        if (total_ != 0 && total_ + group < e.value) {
          // "mil millones", "दस लाख करोड़": the scale multiplies all before it.
          group += total_;
          total_ = 0;
        }
        if (section_ + small_ == 0 && total_ % e.value != 0 && total_ / e.value % 1000 == 0) {
          // "doscientos mil millones" after "cinco billones": the scale
          // multiplies what was said since the last larger one.
          const Num low = total_ % e.value;
          if (low <= kTooLarge / e.value) {
            total_ += low * e.value - low;
            return;
          }
        }
        if (group == 0) group = 1;
        if (false) {
        } else if (total_ != 0 && (total_ % (e.value * 10) != 0 || total_ <= group * e.value)) {
          restart_keeping_group(minus, true);
        }
        if (group > kTooLarge / e.value) {
          overflow_ = true;
        } else {
          total_ += group * e.value;
        }
        section_ = 0;
        small_ = 0;
        return;
      }
      if (e.value == 0 && active_ && small_ == 0 && !spaced_) {
        // "二千零五": a zero between places only marks the empty one.
        return;
      }
      if (e.value == 0) {
        // Zero is a number of its own ("zero five", "二〇二〇").
        end();
        start(minus);
        end();
        return;
      }
      if (e.month) {
        // A month's name is a number of its own ("juillet mille ...").
        end();
        start(minus);
        small_ = e.value;
        end();
        return;
      }
      if (active_ && can_follow(e.value)) {
        small_ += e.value;
        return;
      }
      end();
      start(minus);
      small_ = e.value;
    }
    void end() {
      if (!active_) return;
      const Num v = overflow_ ? kTooLarge : total_ + section_ + small_;
      out_->push_back(negative_ ? -v : v);
      active_ = false;
    }

   private:
    // The words so far cannot take this scale: what came before the group
    // it multiplies is a number of its own.
    void restart_keeping_group(bool* minus, bool keep_section) {
      const Num section = keep_section ? section_ : 0, small = small_;
      if (!keep_section) {
        small_ = 0;
      } else {
        section_ = 0;
        small_ = 0;
      }
      end();
      start(minus);
      section_ = section;
      small_ = small;
    }
    void start(bool* minus) {
      active_ = true;
      negative_ = *minus;
      *minus = false;
      total_ = section_ = small_ = 0;
      overflow_ = false;
    }
    // Whether a value may be added to the words said last ("twenty" then
    // "one", "hundred" then "five"): only into places still empty.
    bool can_follow(Num v) const {
      if (small_ == 0) return true;
      // French counts by twenties past sixty: "soixante-onze", "quatre-vingt-dix-neuf".
      if (by_twenties_ && v >= 10 && v < 20 && (small_ % 100 == 60 || small_ % 100 == 80)) return true;
      Num place = 1;
      while (place <= v) place *= 10;
      return small_ % place == 0 && small_ > v;
    }
    std::vector<Num>* out_;
    bool spaced_, by_twenties_;
    bool active_ = false, negative_ = false, overflow_ = false;
    Num total_ = 0, section_ = 0, small_ = 0;
  };

  void add(const std::string& spelled, Entry e) {
    if (spelled.empty()) return;
    e.ordinal = e.ordinal || (adding_ordinal_ && !e.month);
    // Without spaces a number is read character by character ("十五" as ten
    // and five), so that "一十五" and "十五" are read alike.
    if (!spaced_ && chars_of(spelled).size() > 1) return;
    entries_.emplace(spelled, e);
    longest_words_ = std::max<std::size_t>(longest_words_, std::count(spelled.begin(), spelled.end(), ' ') + 1);
    longest_chars_ = std::max(longest_chars_, chars_of(spelled).size());
  }

  static std::size_t byte_at(const std::vector<std::string>& chars, std::size_t i) {
    std::size_t b = 0;
    for (std::size_t k = 0; k < i; ++k) b += chars[k].size();
    return b;
  }

  // A word made wholly of entries ("zweitausendeinundzwanzig"), longest
  // parts first.
  bool split(const std::string& word, std::vector<Entry>* parts) const {
    if (word.empty()) return true;
    const std::size_t most = std::min(word.size(), longest_bytes_);
    for (std::size_t n = most; n > 0; --n) {
      auto it = entries_.find(word.substr(0, n));
      if (it == entries_.end() || it->first.find(' ') != std::string::npos) continue;
      parts->push_back(it->second);
      if (split(word.substr(n), parts)) return true;
      parts->pop_back();
    }
    return false;
  }

  std::string lang_;
  bool spaced_ = true, compounds_ = false;
  bool adding_ordinal_ = false;  // while the entries of an ordinal rule set are added
  std::unique_ptr<icu::RuleBasedNumberFormat> format_;
  mutable std::mutex format_mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::string minus_;
  std::size_t longest_words_ = 1, longest_chars_ = 1, longest_bytes_ = 64;
};


const Reader* reader_for(std::string_view lang) {
  static constexpr std::string_view kLanguages[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
  static std::once_flag once[std::size(kLanguages)];
  static std::unique_ptr<Reader> readers[std::size(kLanguages)];
  for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
    if (kLanguages[i] != lang) continue;
    std::call_once(once[i], [&] { readers[i] = std::make_unique<Reader>(lang); });
    return readers[i]->ready() ? readers[i].get() : nullptr;
  }
  return nullptr;
}

std::optional<Num> value_of(std::string_view digits) {
  Num v = 0;
  for (char d : digits) {
    if (v > kTooLarge / 10) return std::nullopt;
    v = v * 10 + (d - '0');
  }
  return v;
}

struct Matcher {
  const std::vector<WrittenRun>& runs;
  const std::vector<Num>& heard;
  const Leeway& leeway;

  // Whether runs[order[i..]] are said by heard[j..] and nothing else.
  bool from(const std::vector<std::size_t>& order, std::size_t i, std::size_t j) const {
    if (i == order.size()) return j == heard.size();
    const WrittenRun& first = runs[order[i]];
    // A number written in groups ("80 000", "1.500", "1,00,000") is one
    // number whose runs follow each other.
    if (!leeway.any_order) {
      WrittenRun joined = first;
      for (std::size_t k = i + 1; k < order.size() && order[k] == order[k - 1] + 1; ++k) {
        const std::string& next = runs[order[k]].digits;
        if (next.size() != 3 && next.size() != 2) break;
        joined.digits += next;
        if (one(joined, order, k + 1, j)) return true;
      }
    }
    return one(first, order, i + 1, j);
  }

  // Whether run r is said by heard[j..] and the rest by what follows.
  bool one(const WrittenRun& r, const std::vector<std::size_t>& order, std::size_t next, std::size_t j) const {
    if (r.fraction && r.digits.size() > 1 && r.digits.back() == '0') {
      // ".50" is ".5": said as five tenths ("五角") as well as fifty.
      WrittenRun shorter = r;
      while (shorter.digits.size() > 1 && shorter.digits.back() == '0') shorter.digits.pop_back();
      if (said_as(shorter, order, next, j)) return true;
    }
    return said_as(r, order, next, j);
  }

  bool said_as(const WrittenRun& r, const std::vector<std::size_t>& order, std::size_t next, std::size_t j) const {
    const std::size_t i = next - 1;
    const std::string& d = r.digits;
    const bool all_zero = std::all_of(d.begin(), d.end(), [](char c) { return c == '0'; });
    if (all_zero && from(order, next, j)) return true;
    if (leeway.last_may_be_a_word && i + 1 == order.size() && i > 0 && from(order, next, j)) return true;
    const auto sign = [&](Num v) { return r.negative ? -v : v; };
    if (const auto v = value_of(d); v && j < heard.size()) {
      if (heard[j] == sign(*v) && from(order, next, j + 1)) return true;
      if (leeway.scale_may_follow && *v != 0) {
        for (Num s = 1000; s <= 1'000'000'000'000LL && *v <= kTooLarge / s; s *= 10) {
          if (heard[j] == sign(*v * s) && from(order, next, j + 1)) return true;
        }
      }
      // A year or a group of four as two pairs ("nineteen ninety-eight").
      if (d.size() == 4 && d[0] != '0' && j + 1 < heard.size() && heard[j] == sign(*v / 100) &&
          heard[j + 1] == *v % 100 && from(order, next, j + 2)) {
        return true;
      }
      // A house number of three as its first digit and a pair ("one
      // twenty-three Main Street").
      if (d.size() == 3 && d[0] != '0' && *v % 100 >= 10 && j + 1 < heard.size() && heard[j] == sign(*v / 100) &&
          heard[j + 1] == *v % 100 && from(order, next, j + 2)) {
        return true;
      }
      // A share's whole tens and its numerator of one said as one number
      // ("vingt et un cinquième" for "20 1/5"), as French says them.
      if (leeway.last_may_be_a_word && *v >= 20 && *v % 10 == 0 && next + 1 < order.size() &&
          runs[order[next]].digits == "1" && heard[j] == sign(*v + 1) && from(order, next + 1, j + 1)) {
        return true;
      }
      // Its tens said with the one digit written after it ("three fifty
      // fifth" for "350 5th"): the words of a pair that runs on.
      if (d.size() == 3 && d[0] != '0' && *v % 100 >= 10 && *v % 10 == 0 && next < order.size() &&
          runs[order[next]].digits.size() == 1 && runs[order[next]].digits[0] != '0' && j + 1 < heard.size() &&
          heard[j] == sign(*v / 100) && heard[j + 1] == *v % 100 + (runs[order[next]].digits[0] - '0') &&
          from(order, next + 1, j + 2)) {
        return true;
      }
    }
    // Digit by digit, with or without the leading zeros.
    std::size_t lead = 0;
    while (lead + 1 < d.size() && d[lead] == '0') ++lead;
    // Its zeros one by one, then the rest as its value (",086": "zéro
    // quatre-vingt-six").
    if (lead > 0 && d.size() - lead >= 2 && j + lead < heard.size()) {
      bool zeros = true;
      for (std::size_t k = 0; k < lead && zeros; ++k) zeros = heard[j + k] == 0;
      const auto rest = value_of(d.substr(lead));
      if (zeros && rest && heard[j + lead] == *rest && from(order, next, j + lead + 1)) return true;
    }
    for (std::size_t skip : {std::size_t{0}, lead}) {
      const std::size_t n = d.size() - skip;
      if (n < 2 || j + n > heard.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < n && same; ++k) {
        const Num want = d[skip + k] - '0';
        same = heard[j + k] == (k == 0 ? sign(want) : want);
      }
      if (same && from(order, next, j + n)) return true;
      if (skip == lead) break;
    }
    return false;
  }
};

}  // namespace

std::vector<long long> heard_numbers(std::string_view lang, std::string_view spoken) {
  const Reader* r = reader_for(lang);
  std::vector<long long> out;
  if (r == nullptr) return out;
  for (Num v : r->read(spoken, true)) {
    const Num limit = std::numeric_limits<long long>::max();
    out.push_back(static_cast<long long>(v > limit ? limit : v < -limit ? -limit : v));
  }
  return out;
}

bool says_written_values(std::string_view lang, const std::vector<WrittenRun>& runs, std::string_view spoken,
                         const Leeway& leeway) {
  const Reader* r = reader_for(lang);
  if (r == nullptr) return true;
  // Digits the grammar left as written say their own value, but only with
  // what made it that value: a sign straight before a negative run, a
  // decimal mark straight before a fraction's digits ("-3 99" is neither
  // -3,99 nor anything written).
  std::vector<WrittenRun> unsaid;
  std::size_t at = 0;
  const auto ends_with = [&](std::size_t end, std::string_view what) {
    return end >= what.size() && spoken.substr(end - what.size(), what.size()) == what;
  };
  for (const WrittenRun& run : runs) {
    const std::size_t found = spoken.find(run.digits, at);
    bool alone = found != std::string_view::npos &&
                 (found == 0 || spoken[found - 1] < '0' || spoken[found - 1] > '9') &&
                 (found + run.digits.size() == spoken.size() || spoken[found + run.digits.size()] < '0' ||
                  spoken[found + run.digits.size()] > '9');
    if (alone && run.negative) alone = ends_with(found, "-") || ends_with(found, "\u2212");
    if (alone && run.fraction) alone = ends_with(found, ".") || ends_with(found, ",");
    if (alone) {
      at = found + run.digits.size();
    } else {
      unsaid.push_back(run);
    }
  }
  if (unsaid.empty()) return true;
  const std::vector<Num> heard = r->read(spoken, leeway.any_order);
  const Matcher m{unsaid, heard, leeway};
  std::vector<std::size_t> order(unsaid.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!leeway.any_order || unsaid.size() > 4) return m.from(order, 0, 0);
  do {
    if (m.from(order, 0, 0)) return true;
  } while (std::next_permutation(order.begin(), order.end()));
  return false;
}

std::string minus_word(std::string_view lang) {
  const Reader* r = reader_for(lang);
  return r == nullptr ? std::string() : r->minus_word();
}

std::string decimal_word(std::string_view lang) {
  const Reader* r = reader_for(lang);
  return r == nullptr ? std::string() : r->decimal_word();
}

std::string spell_out(std::string_view lang, std::string_view digits, bool negative) {
  const Reader* r = reader_for(lang);
  if (r == nullptr || digits.empty()) return {};
  const auto v = value_of(digits);
  if (v && *v <= std::numeric_limits<int64_t>::max()) return r->spell(negative ? -*v : *v);
  // Past what the spell-out takes, digit by digit: the same digits in order.
  std::string out = negative ? r->spell(-1) : std::string();
  if (negative) out = out.substr(0, out.size() - r->spell(1).size());
  for (char d : digits) {
    if (!out.empty() && r->spaced() && out.back() != ' ') out += ' ';
    out += r->spell(d - '0');
  }
  return out;
}

}  // namespace voxlet::itn::fst::readback
