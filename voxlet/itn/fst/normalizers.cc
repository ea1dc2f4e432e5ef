#include "voxlet/itn/fst/normalizers.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/driver.h"
#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/grammars.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::fst {

namespace {

// Whether what each token says is read back (driver::normalize) in a
// language: only where the reader hears every right reading of the tests as
// right, since a right reading must never be turned into a plainer one.
// Elsewhere it still hears other values in some: Spanish numbers past a
// billion and ordinals with "ª"; Hindi's Devanagari digits and numbers
// grouped in lakhs.
bool reads_back(std::string_view lang) {
  return lang == "de" || lang == "en" || lang == "fr" || lang == "ja" || lang == "zh";
}

std::string run(const LazyGrammar& classify, const LazyGrammar& verbalize, const LazyGrammar* post,
                std::string_view text, std::string_view separator, std::string_view lang) {
  const Grammar& c = classify.get();
  const Grammar& v = verbalize.get();
  const Grammar* p = post != nullptr ? &post->get() : nullptr;
  return driver::normalize(c, v, p, text, separator, lang, reads_back(lang));
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool ends_with_ci(std::string_view word, std::string_view tail) {
  if (word.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = word[word.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Where a piece longer than a sentence is cut when no sentence end was found
// in it: the last place before `limit` bytes that splits no token, best after
// a clause mark, then at white space between two words without digits, then
// at any white space, then between two characters that are neither digits
// nor white space, and at worst at any character. Returns the cut (where the
// first part ends) and sets `next` to where the rest starts.
std::size_t cut_long(std::string_view t, std::size_t start, std::size_t limit, std::size_t* next) {
  const std::size_t end = std::min(t.size(), start + limit);
  std::size_t best[4] = {0, 0, 0, 0}, best_next[4] = {0, 0, 0, 0};
  std::size_t any = 0;
  char32_t prev = 0;
  for (std::size_t i = start, len = 0; i < end; i += len) {
    const char32_t c = text::decode_at(t, i, &len);
    if (i > start) any = i;
    const bool space = text::is_white_space(c);
    if (i > start && !space && !text::is_white_space(prev) && !is_ascii_digit(prev) && !is_ascii_digit(c)) {
      best[3] = i;
      best_next[3] = i;
    }
    if (space && i > start && !text::is_white_space(prev)) {
      std::size_t after = i, l2 = 0;
      while (after < t.size() && text::is_white_space(text::decode_at(t, after, &l2))) after += l2;
      const char32_t following = after < t.size() ? text::decode_at(t, after, &l2) : 0;
      const bool clause = prev == U',' || prev == U';' || prev == U'\u3001' || prev == U'\uFF0C';
      const int rank = clause ? 0 : (!is_ascii_digit(prev) && !is_ascii_digit(following)) ? 1 : 2;
      best[rank] = i;
      best_next[rank] = after;
    } else if (prev == U'\u3001' || prev == U'\uFF0C') {
      best[0] = i;
      best_next[0] = i;
    }
    prev = c;
  }
  for (int rank = 0; rank < 4; ++rank) {
    if (best[rank] > start) {
      *next = best_next[rank];
      return best[rank];
    }
  }
  *next = any > start ? any : end;
  return *next;
}

// Reads `text` piece by piece, each piece cut at a place `ends_at(text, i)`
// accepts (returning where the next piece starts, or 0 for no cut), and
// joins what the pieces say. A piece longer than a sentence can be (text
// with no sentence end to cut it at) is cut where it splits no token: the
// search over it would otherwise grow without bound, and the text is read
// all the same. Pieces are joined with `joiner`, or with nothing where
// `joiner` is empty and nothing stood between them in the text.
template <typename EndsAt>
std::string run_pieces(std::string_view text, const EndsAt& ends_at, const std::string_view joiner,
                       const std::function<std::string(std::string_view)>& say) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  const auto add = [&](std::size_t b, std::size_t e, std::size_t next) {
    while (e - b > kMaxSentenceBytes) {
      std::size_t rest = 0;
      const std::size_t cut = cut_long(text, b, kMaxSentenceBytes, &rest);
      pieces.push_back({b, cut});
      b = rest;
    }
    pieces.push_back({b, e});
    return next;
  };
  std::size_t start = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const std::size_t next = ends_at(text, start, i);
    if (next == 0) continue;
    start = add(start, i, next);
    i = next;
  }
  add(start, text.size(), text.size());
  if (pieces.size() == 1) return say(text);
  std::string out;
  std::size_t last_end = 0;
  for (const auto& [b, e] : pieces) {
    const std::string said = say(text.substr(b, e - b));
    if (!said.empty()) {
      if (!out.empty() && !(joiner.empty() && b == last_end)) out += joiner.empty() ? std::string_view(" ") : joiner;
      out += said;
    }
    last_end = e;
  }
  return out;
}

// English text sentence by sentence: the search over a whole text costs more
// than the sum of its sentences. A sentence ends at white space after ".",
// "!" or "?" when a capital opens the next one; not after "a.m." or "p.m.",
// whose time zone may follow ("3 p.m. EST"). The pieces are joined with one
// space, as the grammars join everything they read.
std::string run_english(std::string_view text) {
  const auto ends_at = [](std::string_view t, std::size_t start, std::size_t i) -> std::size_t {
    const char c = t[i - 1];
    if (t[i] != ' ' || (c != '.' && c != '!' && c != '?') || i + 1 == t.size()) return 0;
    std::size_t next = i;
    while (next < t.size() && t[next] == ' ') ++next;
    if (next == t.size() || !is_ascii_upper(t[next])) return 0;
    std::string_view before = t.substr(start, i - start);
    if (ends_with_ci(before, "a.m.") || ends_with_ci(before, "p.m.")) return 0;
    return next;
  };
  return run_pieces(text, ends_at, " ", [](std::string_view piece) {
    return run(en::CLASSIFY, en::VERBALIZE, &en::POST, piece, " ", "en");
  });
}

bool is_cased_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0; }
// Whether the full stop in `around` (the two words before it, the stop, and
// the word after it) ends a sentence: the CLASSIFY grammar reads it as a
// token of its own with the next word after it, not as part of an abbreviation ("inkl.", "z. T."), a
// unit ("15 Min."), an ordinal or a date ("der 3. Oktober") or a Roman
// numeral ("Richard III. war").
// A stop of its own earlier in `around` ("vom 1.–3. Oktober") is not this
// one: the stops read on their own before `stop` are counted apart.
bool stop_ends_sentence(const Grammar& classify, std::string_view around, std::size_t stop) {
  const auto stops_read_alone = [&classify](std::string_view t) {
    const std::optional<std::string> tagged = engine::apply(classify, t);
    std::size_t n = 0;
    const std::string_view mark = "tokens { name: \".\" } tokens";
    for (std::size_t at = 0; tagged && (at = tagged->find(mark, at)) != std::string::npos; at += mark.size()) ++n;
    return n;
  };
  const std::size_t here = stops_read_alone(around);
  return here > 0 && (stop == 0 || here > stops_read_alone(around.substr(0, stop)));
}

// The end of the word that starts at `at` (words split at white space).
std::size_t end_of_word(std::string_view t, std::size_t at) {
  std::size_t len = 0;
  while (at < t.size() && !text::is_white_space(text::decode_at(t, at, &len))) at += len;
  return at;
}

// The start of the `n`th word before `end` (words split at spaces and tabs).
std::size_t words_before(std::string_view t, std::size_t start, std::size_t end, int n) {
  std::size_t at = end;
  for (int k = 0; k < n && at > start; ++k) {
    while (at > start && (t[at - 1] == ' ' || t[at - 1] == '\t')) --at;
    while (at > start && t[at - 1] != ' ' && t[at - 1] != '\t') --at;
  }
  return at;
}

// Text in a language written with spaces, sentence by sentence and line by
// line. A sentence ends at white space after "!", "?", "।" or "॥", or after a
// full stop that ends a sentence (above), whatever opens the next one but a
// small letter (a digit, a bracket or a quotation mark as well as a capital
// or a letter of a script without case).
std::string run_spaced(const LazyGrammar& classify, const LazyGrammar& verbalize, const LazyGrammar* post,
                       std::string_view text, std::string_view lang) {
  const Grammar& c = classify.get();
  const auto ends_at = [&c](std::string_view t, std::size_t start, std::size_t i) -> std::size_t {
    if (t[i] == '\n') return i + 1;
    if (t[i] != ' ' && t[i] != '\t') return 0;
    std::size_t next = i;
    while (next < t.size() && (t[next] == ' ' || t[next] == '\t')) ++next;
    if (next == t.size() || t[next] == '\n') return 0;
    std::size_t len = 0;
    const char32_t opener = text::decode_at(t, next, &len);
    if (u_islower(static_cast<UChar32>(opener)) || (is_cased_letter(opener) && !u_isupper(static_cast<UChar32>(opener)))) {
      return 0;
    }
    const std::string_view before = t.substr(start, i - start);
    if (before.empty()) return 0;
    if (before.back() == '!' || before.back() == '?' || ends_with_ci(before, "\u0964") || ends_with_ci(before, "\u0965")) {
      return next;
    }
    if (before.back() != '.') return 0;
    // The word after the stop, and the one after it where a number opens
    // the next sentence: what follows a number may make it one token with
    // the stop's word ("Rs. 7.5 करोड़").
    std::size_t after = end_of_word(t, next);
    if (u_isdigit(static_cast<UChar32>(opener))) {
      std::size_t gap = after;
      while (gap < t.size() && (t[gap] == ' ' || t[gap] == '\t')) ++gap;
      if (gap < t.size() && t[gap] != '\n') after = end_of_word(t, gap);
    }
    const std::size_t from = words_before(t, start, i, 2);
    return stop_ends_sentence(c, t.substr(from, after - from), i - 1 - from) ? next : 0;
  };
  return run_pieces(text, ends_at, " ", [&](std::string_view piece) { return run(classify, verbalize, post, piece, " ", lang); });
}

// Japanese and Chinese sentence by sentence: a sentence ends after "。", "！"
// or "？" unless a closing mark follows; white space after the mark goes
// with neither sentence. The pieces are joined directly, as the tokens are,
// or with a space where white space stood between them.
std::string run_unspaced(const LazyGrammar& classify, const LazyGrammar& verbalize, std::string_view text,
                         std::string_view lang) {
  const auto ends_at = [](std::string_view t, std::size_t, std::size_t i) -> std::size_t {
    for (std::string_view mark : {"\u3002", "\uFF01", "\uFF1F"}) {
      if (i < mark.size() || t.substr(i - mark.size(), mark.size()) != mark) continue;
      std::size_t len = 0;
      const char32_t c = text::decode_at(t, i, &len);
      if (u_charType(static_cast<UChar32>(c)) == U_END_PUNCTUATION ||
          u_charType(static_cast<UChar32>(c)) == U_FINAL_PUNCTUATION) {
        return 0;
      }
      std::size_t next = i;
      while (next < t.size() && text::is_white_space(text::decode_at(t, next, &len))) next += len;
      return next == t.size() ? 0 : next;
    }
    return 0;
  };
  return run_pieces(text, ends_at, "", [&](std::string_view piece) { return run(classify, verbalize, nullptr, piece, "", lang); });
}

// Where a month and a day written with a slash ("5/20", "1/3") stand in the
// place of a date, in one language: after the words of a date (a preposition
// of time, an article) or before a particle of time, but not before what
// makes an amount of a fraction ("3/4 of the votes", "1/2 Tasse" is left to
// the grammar). Written so, the grammar would read the fraction the slash
// also writes ("twelve twenty fifths", "三十一分之十二").
struct SlashDates {
  bool month_first;
  bool spaced;
  std::vector<std::string_view> before;  // ends right before the number (lower case)
  std::vector<std::string_view> after;   // starts right after it
  std::vector<std::string_view> not_after;
  // Words of `before` that also stand before an amount ("until 1/2 remains",
  // "减少到1/3", "au 3/4 plein"); after them, and before any of `after` in a
  // language that has `before` words, a slash that also writes a share of a
  // few parts ("1/2", "3/4", "5/16") is left a fraction: a date said where a
  // share was written is a value said as another.
  std::vector<std::string_view> shared;
  // Words after it that say before or after a time ("之前", "以后"): with no
  // word before the slash, it is then a date even where it could write a
  // share, which nothing happens before or after ("4/16之前").
  std::vector<std::string_view> dated_after;
  // The date written out, as the grammar reads it ("May 20", "5月20日").
  std::string (*written)(int month, int day);
  // Words that name a date in a label before its value ("Deadline: 12/25",
  // "Date limite : 25/12", "截止日期：12/25"): lower case, whole words where
  // the language spaces them. A label that names none ("Score: 12/20")
  // keeps the share its slash writes.
  std::vector<std::string_view> labels;
};

const SlashDates* slash_dates(std::string_view lang) {
  static const SlashDates kEn{
      true,
      true,
      {"on ", "until ", "till ", "since ", "before ", "after ", "through ", "thru ", "due "},
      {},
      {" of ", " of", " cup", " inch", " tsp", " tbsp", " teaspoon", " tablespoon", " mile", " pound", " lb",
       " oz", " ounce"},
      {"until ", "till ", "since ", "before ", "after ", "through ", "thru "},
      {},
      [](int month, int day) {
        static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};
        return std::string(kMonths[month - 1]) + " " + std::to_string(day);
      },
      {"date", "dates", "deadline", "due", "birthday", "expiry", "expiration", "expires", "dated", "updated",
       "posted", "published",
       // Events, whose value after a label is the day they fall on.
       "delivery", "delivered", "arrival", "arrives", "departure", "departs", "dob", "born", "shipped", "shipping",
       "start", "starts", "opening", "opens", "release", "released", "issued", "received", "effective"}};
  static const SlashDates kFr{
      false,
      true,
      {"le ", "du ", "au ", "dès le ", "jusqu'au ", "depuis le ", "avant le ", "après le "},
      {},
      {" de ", " des ", " du ", " d'", " d\u2019"},
      {"du ", "au ", "jusqu'au "},
      {},
      [](int month, int day) {
        static constexpr std::string_view kMonths[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                       "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
        return std::to_string(day) + " " + std::string(kMonths[month - 1]);
      },
      {"date", "dates", "échéance", "expiration", "anniversaire", "livraison", "arrivée", "départ", "naissance",
       "né", "née", "début", "expédition", "émission", "réception", "ouverture"}};
  static const SlashDates kEs{
      false,
      true,
      {"el ", "del ", "al ", "desde el ", "hasta el "},
      {},
      {" de los", " de las", " de la", " de el", " de su", " del "},
      {"el ", "del ", "al "},
      {},
      [](int month, int day) {
        static constexpr std::string_view kMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                                       "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
        return std::to_string(day) + " de " + std::string(kMonths[month - 1]);
      },
      {"fecha", "fechas", "vencimiento", "caducidad", "cumpleaños", "entrega", "llegada", "salida", "nacimiento",
       "inicio", "envío", "emisión", "recepción", "apertura"}};
  const auto month_day = [](int month, int day) {
    return std::to_string(month) + "\u6708" + std::to_string(day) + "\u65E5";
  };
  static const SlashDates kJa{
      true, false, {},
      {"\u307E\u3067", "\u304B\u3089", "\u306B", "\u306F", "\u301C", "\uFF5E", "(", "\uFF08", "\u3001", "\u3002"},
      {}, {}, {}, month_day, {}};
  // Chinese writes a share with a slash at a sentence's end as often as a
  // date ("约占总数的1/3。"): only the words of a date decide.
  static const SlashDates kZh{
      true, false,
      {"\u622A\u6B62\u5230", "\u622A\u81F3", "\u622A\u6B62", "\u4ECE", "\u81EA", "\u4E8E", "\u5230", "\u81F3",
       "\u76F4\u5230", "\u5B9A\u4E8E"},
      {"\u524D", "\u4E4B\u524D", "\u4EE5\u524D", "\u540E", "\u4E4B\u540E", "\u4EE5\u540E", "\u8D77", "\u5F00\u59CB",
       "\u622A\u6B62", "\u622A\u81F3", "\u4E3A\u6B62", "\u5230\u671F", "(", "\uFF08"},
      {},
      {"\u4ECE", "\u81EA", "\u4E8E", "\u5230", "\u81F3", "\u76F4\u5230"},
      // 之前, 以前, 之后, 以后
      {"\u4E4B\u524D", "\u4EE5\u524D", "\u4E4B\u540E", "\u4EE5\u540E"},
      month_day,
      // 日期, 截止, 到期, 生日, 期限
      {"\u65E5\u671F", "\u622A\u6B62", "\u5230\u671F", "\u751F\u65E5", "\u671F\u9650"}};
  // German and Hindi write the day first; a German day takes its full stop
  // ("12. März"), which the grammar reads as a day in the case of its clause.
  static const SlashDates kDe{
      false,
      true,
      {"am ", "vom ", "zum ", "bis zum ", "ab dem ", "seit dem ", "vor dem ", "nach dem ", "ab ", "bis ", "seit ",
       "termin ", "datum ", "stichtag "},
      {},
      {" der ", " des ", " von ", " eines ", " einer "},
      {"ab ", "bis "},
      {},
      [](int month, int day) {
        static constexpr std::string_view kMonths[] = {"Januar", "Februar", "M\u00E4rz",  "April",   "Mai",      "Juni",
                                                       "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
        return std::to_string(day) + ". " + std::string(kMonths[month - 1]);
      },
      {"datum", "termin", "frist", "deadline", "f\u00E4llig", "f\u00E4lligkeit", "stichtag", "lieferung", "lieferdatum",
       "geburtstag", "geburtsdatum", "abgabe", "ablauf", "beginn", "start", "ankunft", "abfahrt", "anreise", "abreise",
       "versand", "er\u00F6ffnung", "g\u00FCltig"}};
  static const SlashDates kHi{
      false,
      true,
      {"\u0924\u093E\u0930\u0940\u0916 ", "\u0926\u093F\u0928\u093E\u0902\u0915 ", "\u0924\u093F\u0925\u093F "},
      // को, तक, से
      {" \u0915\u094B", " \u0924\u0915", " \u0938\u0947"},
      {},
      {},
      {},
      [](int month, int day) {
        static constexpr std::string_view kMonths[] = {
            "\u091C\u0928\u0935\u0930\u0940", "\u092B\u093C\u0930\u0935\u0930\u0940", "\u092E\u093E\u0930\u094D\u091A",
            "\u0905\u092A\u094D\u0930\u0948\u0932", "\u092E\u0908", "\u091C\u0942\u0928",
            "\u091C\u0941\u0932\u093E\u0908", "\u0905\u0917\u0938\u094D\u0924", "\u0938\u093F\u0924\u0902\u092C\u0930",
            "\u0905\u0915\u094D\u091F\u0942\u092C\u0930", "\u0928\u0935\u0902\u092C\u0930", "\u0926\u093F\u0938\u0902\u092C\u0930"};
        return std::to_string(day) + " " + std::string(kMonths[month - 1]);
      },
      // तारीख, दिनांक, तिथि, सीमा (of समय सीमा), जन्मतिथि, डिलीवरी
      {"\u0924\u093E\u0930\u0940\u0916", "\u0926\u093F\u0928\u093E\u0902\u0915", "\u0924\u093F\u0925\u093F",
       "\u0938\u0940\u092E\u093E", "\u091C\u0928\u094D\u092E\u0924\u093F\u0925\u093F",
       "\u0921\u093F\u0932\u0940\u0935\u0930\u0940"}};
  if (lang == "en") return &kEn;
  if (lang == "de") return &kDe;
  if (lang == "hi") return &kHi;
  if (lang == "fr") return &kFr;
  if (lang == "es") return &kEs;
  if (lang == "ja") return &kJa;
  if (lang == "zh") return &kZh;
  return nullptr;
}

int days_in_month(int month) {
  return month == 2 ? 29 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
}

bool ends_with_word(std::string_view text, std::string_view word, bool spaced) {
  if (text.size() < word.size()) return false;
  const std::string_view tail = text.substr(text.size() - word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  if (!spaced || text.size() == word.size()) return true;
  const char before = text[text.size() - word.size() - 1];
  return before == ' ' || before == '(' || before == '"' || before == '\t';
}

// Whether the text before a value ends in a label that names a date: words
// closed by a colon ("Deadline: ", "Date limite : ", "截止日期："), read back
// to the start of their line or sentence.
bool label_names_date(std::string_view head, const SlashDates& rules) {
  if (rules.labels.empty()) return false;
  std::size_t end = head.size();
  while (end > 0 && head[end - 1] == ' ') --end;
  constexpr std::string_view kWideColon = "\uFF1A";
  if (end >= kWideColon.size() && head.substr(end - kWideColon.size(), kWideColon.size()) == kWideColon) {
    end -= kWideColon.size();
  } else if (end > 0 && head[end - 1] == ':') {
    --end;
  } else {
    return false;
  }
  std::size_t start = 0;
  for (std::string_view stop : {".", "!", "?", ";", "\n", "\t", "\u3002", "\uFF0C", "\uFF1B", "\uFF01", "\uFF1F"}) {
    const std::size_t at = head.rfind(stop, end == 0 ? 0 : end - 1);
    if (at != std::string_view::npos && at < end) start = std::max(start, at + stop.size());
  }
  const std::string label = text::to_lower(head.substr(start, end - start));
  if (!rules.spaced) {
    return std::any_of(rules.labels.begin(), rules.labels.end(),
                       [&](std::string_view w) { return label.find(w) != std::string::npos; });
  }
  std::size_t at = 0;
  while (at < label.size()) {
    const std::size_t space = std::min(label.find(' ', at), label.size());
    const std::string_view word = std::string_view(label).substr(at, space - at);
    if (std::find(rules.labels.begin(), rules.labels.end(), word) != rules.labels.end()) return true;
    at = space + 1;
  }
  return false;
}

// A month and a day written with a slash in a date's place, written out as
// the date it is; a slash between other numbers, or in an amount's place,
// is left to the grammar.
std::string with_slash_dates(std::string_view t, std::string_view lang) {
  const SlashDates* rules = slash_dates(lang);
  if (rules == nullptr || t.find('/') == std::string_view::npos) return std::string(t);
  const auto digit = [&t](std::size_t i) { return i < t.size() && is_ascii_digit(static_cast<unsigned char>(t[i])); };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t slash = t.find('/'); slash != std::string_view::npos; slash = t.find('/', slash + 1)) {
    std::size_t first_at = slash;
    while (first_at > 0 && slash - first_at < 2 && digit(first_at - 1)) --first_at;
    if (first_at < copied || first_at == slash) continue;
    if (first_at > 0 && (digit(first_at - 1) || t[first_at - 1] == '/' || t[first_at - 1] == '.' ||
                         t[first_at - 1] == '-' || t[first_at - 1] == ',')) {
      continue;
    }
    std::size_t second_end = slash + 1;
    while (digit(second_end) && second_end - slash <= 2) ++second_end;
    // A third part ("12/25/2024") makes a whole date the grammar reads.
    if (second_end == slash + 1 || digit(second_end) || (second_end < t.size() && t[second_end] == '/')) continue;
    if (second_end + 1 < t.size() && (t[second_end] == '.' || t[second_end] == ',') && digit(second_end + 1)) continue;
    const int first = std::stoi(std::string(t.substr(first_at, slash - first_at)));
    const int second = std::stoi(std::string(t.substr(slash + 1, second_end - slash - 1)));
    const int month = rules->month_first ? first : second;
    const int day = rules->month_first ? second : first;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(month)) continue;
    const std::string_view head = t.substr(0, first_at), rest = t.substr(second_end);
    const auto opens = [&rest](std::string_view p) { return rest.substr(0, p.size()) == p; };
    if (std::any_of(rules->not_after.begin(), rules->not_after.end(), opens)) continue;
    // A leading zero alone does not make a date: scores, seasons and school
    // years are written so too ("07/10", "09/10"), and a date made of them
    // says another value; only the words around it tell.
    const auto shared = [&rules](std::string_view w) {
      return std::find(rules->shared.begin(), rules->shared.end(), w) != rules->shared.end();
    };
    bool after_words = false, after_date_words = false;
    if (label_names_date(head, *rules)) after_words = after_date_words = true;
    // A date word may stand as a label before its date ("Due: 5/20").
    std::string label_head(head);
    if (rules->spaced && label_head.size() >= 2 && label_head.compare(label_head.size() - 2, 2, ": ") == 0) {
      label_head.erase(label_head.size() - 2, 1);
    }
    for (std::string_view w : rules->before) {
      if (!ends_with_word(head, w, rules->spaced) && !ends_with_word(label_head, w, rules->spaced)) continue;
      after_words = true;
      after_date_words = after_date_words || !shared(w);
    }
    const bool before_words = std::any_of(rules->after.begin(), rules->after.end(), opens) ||
                              (!rules->spaced && rules->before.empty() && rest.empty());
    if (!after_words && !before_words) continue;
    // Two slashes joined as a range ("Du 1/3 au 5/3", "3/15-3/17") are two
    // days, whatever word comes first.
    static const std::regex kThenAnother(R"(^\s*(au|al|to|-|\xE2\x80\x93|~|\xE5\x88\xB0|\xE8\x87\xB3)\s*\d{1,2}/\d{1,2})");
    static const std::regex kAfterAnother(R"(\d{1,2}/\d{1,2}\s*(au|al|to|-|\xE2\x80\x93|~|\xE5\x88\xB0|\xE8\x87\xB3)\s*$)");
    const bool paired = std::regex_search(rest.begin(), rest.end(), kThenAnother) ||
                        std::regex_search(head.begin(), head.end(), kAfterAnother);
    const bool dated = !after_words && std::any_of(rules->dated_after.begin(), rules->dated_after.end(), opens);
    if (!rules->before.empty() && !after_date_words && !paired && !dated && first < second && second <= 16) continue;
    out += t.substr(copied, first_at - copied);
    out += rules->written(month, day);
    copied = second_end;
  }
  out += t.substr(copied);
  return out;
}

// A range written with a dash after "entre" or "zwischen" ("entre 200–300
// €", "zwischen 1939—45") is said with the word that joins two ends there
// ("y", "et", "und"): said "a", "à" or "bis", it reads "between 200 to 300".
std::string with_between_joined(std::string_view t, std::string_view lang) {
  const char* joiner = lang == "es" ? " y " : lang == "fr" ? " et " : lang == "de" ? " und " : nullptr;
  if (joiner == nullptr || (t.find("ntre") == std::string_view::npos && t.find("wischen") == std::string_view::npos))
    return std::string(t);
  static const std::regex kEntre(
      R"(((?:^|[\s(])(?:[Ee]ntre|[Zz]wischen)\s+(?:\xE2\x82\xAC|\$|\xC2\xA3)?-?\d[\d.,]*\d|(?:^|[\s(])(?:[Ee]ntre|[Zz]wischen)\s+(?:\xE2\x82\xAC|\$|\xC2\xA3)?-?\d)\s*(?:-|\xE2\x80\x93|\xE2\x80\x94)\s*((?:\xE2\x82\xAC|\$|\xC2\xA3)?-?\d))");
  return std::regex_replace(std::string(t), kEntre, std::string("$1") + joiner + "$2");
}

// German "1" joined by "oder", "bis" or "und" to a second number before a
// noun ("in 1 oder 2 Wochen", "1 bis 2 Tage") counts that noun with it and
// is said "ein", whatever the case; the grammar, which reads a number's case
// from the noun right after it, would say the counting word "eins".
std::string with_one_joined(std::string_view t) {
  if (t.find('1') == std::string_view::npos) return std::string(t);
  static const std::regex kJoined(
      R"((^|[\s(])1(\s+(?:oder|bis|und)\s+\d+\s+(?:[A-Z]|\xC3\x84|\xC3\x96|\xC3\x9C)))");
  return std::regex_replace(std::string(t), kJoined, "$1ein$2");
}

// "24/7" and "9/11" are names said as two numbers ("twenty four seven",
// "nine eleven"), never the fractions the slash also writes; before what
// makes an amount of a fraction ("9/11 of the cake", "9/11 inch") it stays
// a fraction.
std::string with_named_slashes(std::string_view t) {
  if (t.find('/') == std::string_view::npos) return std::string(t);
  std::string out;
  std::size_t copied = 0;
  const auto digit = [&t](std::size_t i) { return i < t.size() && is_ascii_digit(static_cast<unsigned char>(t[i])); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (const auto& [written, said] : {std::pair<std::string_view, std::string_view>{"24/7", "twenty four seven"},
                                        std::pair<std::string_view, std::string_view>{"9/11", "nine eleven"}}) {
      if (t.substr(i, written.size()) != written) continue;
      const std::size_t end = i + written.size();
      if ((i > 0 && (digit(i - 1) || t[i - 1] == '/' || t[i - 1] == '.' || t[i - 1] == ',' || t[i - 1] == '-')) ||
          digit(end) || (end < t.size() && (t[end] == '/' || t[end] == '-')) ||
          (end + 1 < t.size() && (t[end] == '.' || t[end] == ',') && digit(end + 1)) ||
          std::any_of(slash_dates("en")->not_after.begin(), slash_dates("en")->not_after.end(),
                      [&](std::string_view w) { return t.substr(end, w.size()) == w; })) {
        continue;
      }
      out += t.substr(copied, i - copied);
      out += said;
      copied = end;
      i = end - 1;
      break;
    }
  }
  out += t.substr(copied);
  return out;
}

// Full-width digits ("３０％") are the digits they stand for, which the
// grammars read only in ASCII: left as they are, a number is said without
// its percent or its range. A full-width point between two of them
// ("３．５") is a decimal point. A figure whose digits stand with other
// full-width marks (a comma of thousands "１，０００", the spaces of a
// telephone number, a minus, a slash, a colon) is made ASCII whole, marks
// and all: with its digits alone made ASCII it would be
// read as numbers the marks part, and say another value. Such figures are
// noted, to be given back as written where the grammar leaves them.
struct AsciiFigures {
  std::string text;
  std::vector<std::pair<std::string, std::string>> figures;  // as made ASCII, as written
};

AsciiFigures with_ascii_digits(std::string_view t) {
  constexpr char32_t kPoint = 0xFF0E, kPercent = 0xFF05, kWave = 0xFF5E, kWaveDash = 0x301C, kDollar = 0xFF04;
  const auto full_width_digit = [](char32_t c) { return c >= 0xFF10 && c <= 0xFF19; };
  const auto ascii_alnum = [](char32_t c) { return c < 0x80 && (u_isalnum(static_cast<UChar32>(c)) != 0); };
  const auto core = [&](char32_t c) {
    return full_width_digit(c) || ascii_alnum(c) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  };
  const auto in_figure = [](char32_t c) {
    return (c > 0x20 && c < 0x7F) || (c >= 0xFF01 && c <= 0xFF5E) || c == 0x3000 || c == kWaveDash || c == 0x2212;
  };
  const auto sign = [](char32_t c) { return c == '-' || c == '+' || c == 0xFF0D || c == 0xFF0B || c == 0x2212; };
  struct Char {
    char32_t c;
    std::size_t at, len;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    const char32_t c = text::decode_at(t, i, &len);
    if (len == 0) len = 1;
    chars.push_back({c, i, len});
    i += len;
  }
  AsciiFigures result;
  std::string& out = result.text;
  out.reserve(t.size());
  for (std::size_t k = 0; k < chars.size();) {
    if (!in_figure(chars[k].c)) {
      out.append(t.substr(chars[k].at, chars[k].len));
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < chars.size() && in_figure(chars[end].c)) ++end;
    // The figure proper: from its first digit (or the sign just before it)
    // to its last letter or digit, and a percent after; the marks outside it
    // (a label's colon, a currency sign) belong to the text around.
    const auto any_digit = [&](char32_t c) { return full_width_digit(c) || (c >= '0' && c <= '9'); };
    std::size_t first = k, last = end;
    while (first < end && !any_digit(chars[first].c)) ++first;
    // Letters right before the digits make a code ("ＡＢ１２３"); letters
    // parted from them by a mark are a label ("ＴＥＬ：０３").
    bool letters = first > k && first < end && core(chars[first - 1].c);
    if (first > k && first < end && sign(chars[first - 1].c)) --first;
    while (last > first && !core(chars[last - 1].c)) --last;
    while (last < end && (chars[last].c == kPercent || chars[last].c == '%')) ++last;
    bool digits = false, plain = true;
    for (std::size_t j = first; j < last; ++j) {
      const char32_t c = chars[j].c;
      if (full_width_digit(c)) {
        digits = true;
      } else if (core(c) && !(c >= '0' && c <= '9')) {
        letters = true;
      } else if (c == kPoint) {
        plain = plain && j > first && j + 1 < last && full_width_digit(chars[j - 1].c) && full_width_digit(chars[j + 1].c);
      } else if (c >= 0x80 && c != kPercent && c != kWave && c != kWaveDash) {
        plain = false;
      }
    }
    // A code of letters and digits ("ＡＢ１２３") is no number to say: it
    // stays as written.
    digits = digits && !letters;
    std::string ascii, wide;
    for (std::size_t j = k; j < end; ++j) {
      const char32_t c = chars[j].c;
      const bool inside = digits && j >= first && j < last;
      if (inside && plain && full_width_digit(c)) {
        out += static_cast<char>('0' + (c - 0xFF10));
      } else if (inside && plain && c == kPoint) {
        out += '.';
      } else if (inside && !plain) {
        const char a = c >= 0xFF01 && c <= 0xFF5E ? static_cast<char>(c - 0xFEE0)
                       : c == 0x3000              ? ' '
                       : c == 0x2212              ? '-'
                                                  : '\0';
        const std::string_view as_written = t.substr(chars[j].at, chars[j].len);
        if (a != '\0') {
          out += a;
          ascii += a;
        } else {
          out.append(as_written);
          ascii.append(as_written);
        }
        wide.append(as_written);
      } else if (c == kDollar && j + 1 < end && any_digit(chars[j + 1].c)) {
        // A dollar sign before its amount ("＄１０～＄１５") is the currency
        // the grammar reads only in ASCII; left, it is never said.
        out += '$';
      } else {
        out.append(t.substr(chars[j].at, chars[j].len));
      }
    }
    if (!wide.empty()) result.figures.emplace_back(std::move(ascii), std::move(wide));
    k = end;
  }
  return result;
}

// What the grammar said of a text made ASCII, with each figure it left as
// it was given back in the full-width form it was written in.
std::string with_figures_as_written(std::string said, const AsciiFigures& ascii) {
  std::size_t from = 0;
  for (const auto& [made, written] : ascii.figures) {
    const std::size_t at = said.find(made, from);
    if (at == std::string::npos) continue;
    said.replace(at, made.size(), written);
    from = at + written.size();
  }
  return said;
}

}  // namespace

namespace de { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, with_slash_dates(with_one_joined(with_between_joined(t, "de")), "de"), "de"); } }
namespace en { std::string normalize(std::string_view t) { return run_english(with_slash_dates(with_named_slashes(t), "en")); } }
namespace es { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, with_slash_dates(with_between_joined(t, "es"), "es"), "es"); } }
namespace fr { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, with_slash_dates(with_between_joined(t, "fr"), "fr"), "fr"); } }
namespace hi { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, &POST, with_slash_dates(t, "hi"), "hi"); } }
namespace ja {
std::string normalize(std::string_view t) {
  const AsciiFigures ascii = with_ascii_digits(t);
  std::string said = run_unspaced(CLASSIFY, VERBALIZE, with_slash_dates(ascii.text, "ja"), "ja");
  // A text the grammar leaves as it is comes back as it was written.
  return said == ascii.text ? std::string(t) : with_figures_as_written(std::move(said), ascii);
}
}  // namespace ja
namespace zh {
std::string normalize(std::string_view t) {
  const AsciiFigures ascii = with_ascii_digits(t);
  std::string said = run_unspaced(CLASSIFY, VERBALIZE, with_slash_dates(ascii.text, "zh"), "zh");
  // A text the grammar leaves as it is comes back as it was written.
  return said == ascii.text ? std::string(t) : with_figures_as_written(std::move(said), ascii);
}
}  // namespace zh

std::optional<std::string> normalize_language(std::string_view text, std::string_view code) {
  if (code == "en") return en::normalize(text);
  if (code == "zh") return zh::normalize(text);
  if (code == "ja") return ja::normalize(text);
  if (code == "fr") return fr::normalize(text);
  if (code == "es") return es::normalize(text);
  if (code == "de") return de::normalize(text);
  if (code == "hi") return hi::normalize(text);
  return std::nullopt;
}

}  // namespace voxlet::itn::fst
