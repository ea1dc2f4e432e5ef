#include "voxlet/itn/fst/grammars/common.h"

#include <cctype>
#include <cstdio>

namespace voxlet::itn::fst::grammars {

CharSet white_space() {
  return CharSet::range(0x09, 0x0D) | CharSet::of(U"\u0020\u0085\u00A0\u1680\u2028\u2029\u202F\u205F\u3000") |
         CharSet::range(0x2000, 0x200A);
}

CharSet punctuation() {
  return CharSet::range(33, 47) | CharSet::range(58, 64) | CharSet::range(91, 96) | CharSet::range(123, 126) |
         CharSet::of(U"«»„“”‘’‚‹›¿¡–—…·।॥。、，！？：；「」『』（）【】《》〈〉・～．");
}

CharSet digits_set() { return CharSet::range('0', '9'); }
G digit() { return chars(digits_set()); }
G nonzero_digit() { return chars(CharSet::range('1', '9')); }
G ws() { return chars(white_space()); }
G sigma() { return chars(CharSet::any()); }
G sigma_star() { return star(sigma()); }

G tfield(const std::string& key, const G& value) { return ins(key + ": \"") + value + ins("\" "); }
G tgroup(const std::string& key, const G& inner) { return ins(key + " { ") + inner + ins("} "); }
G ttoken(const G& inner) { return ins("tokens { ") + inner + ins("}"); }
G tname(const G& value) { return ttoken(tfield("name", value)); }

G classify_sentence(const std::vector<TokenClass>& classes, const SentenceOptions& o) {
  // A token's weight is paid when it ends, not when it starts: classes whose
  // tags and text begin alike (every reading of a capitalized word as a
  // name) then share their states until they part, and the search over a
  // sentence follows one path where it would follow one per class.
  const auto weighed = [](const G& token, float w) { return token + weight(eps(), w); };
  const bool mapped = o.class_input.states() > 0;
  const auto read_as = [&](const std::vector<G>& tokens) {
    return mapped ? compose(o.class_input, any_of(tokens)) : any_of(tokens);
  };
  std::vector<G> ts;
  {
    std::vector<G> cs;
    for (const auto& c : classes) cs.push_back(weighed(ttoken(c.content), c.weight));
    ts.push_back(read_as(cs));
  }
  const CharSet punct = punctuation();
  CharSet wc = (CharSet::any() - white_space() - punct) | o.word_chars;
  if (o.tokens_may_touch) wc = wc - digits_set();
  G word_char = chars(wc);
  G word = o.tokens_may_touch ? plus(word_char) : plus(word_char) + star(plus(chars(punct - o.word_chars)) + plus(word_char));
  ts.push_back(weighed(tname(word), 100.0f));
  // Opening and closing marks outside ASCII ("¡Hola!", "«oui»") stay attached
  // to the word they touch: the driver restores spacing only around ASCII
  // punctuation, so a separate token would leave a space inside the marks.
  if (!o.tokens_may_touch) {
    G openers = chars(CharSet::of(U"¡¿«„‚“‘‹"));
    G closers = chars(CharSet::of(U"»”’›…"));
    ts.push_back(weighed(tname((plus(openers) + word + star(closers)) | (word + plus(closers))), 100.0f));
  }
  const G T = any_of(ts);
  const G P = weighed(tname(chars(punct - o.word_chars)), 2.1f);
  const G sep = del(plus(ws())) + ins(" ");
  const G adj = ins(" ");
  // The frame is a network whose every token class is one edge: the token
  // union holds the dictionaries, and written with closures the frame would
  // copy it for each place a token may stand (first, inner, last, after
  // punctuation), and the compiler would determinize every copy.
  std::vector<Edge> edges;
  G X;
  if (o.tokens_may_touch) {
    // Without spaces between tokens, white space in the text is a token of
    // its own, so the joined spoken tokens keep it ("Hello World").
    const G space = del(plus(ws())) + ins(" tokens { name: \" \" } ");
    enum { kStart, kToken, kAfter, kStates };
    edges = {{kStart, kToken, eps()}, {kToken, kAfter, T}, {kToken, kAfter, P}, {kAfter, kToken, space | adj}};
    X = network(kStates, {kAfter}, edges);
  } else {
    // A cluster is a run of tokens without white space between them, where
    // two tokens other than marks never touch ("(3)", "3.", "Ah!?").
    // Clusters are parted by white space.
    enum {
      kStart,
      kAfterToken,   // after a token (final)
      kAfterMark,    // after a punctuation mark (final)
      kAfterSpace,
      kToken,        // where a token begins
      kMark,         // where a mark begins
      kMarkBeforeLast,  // marks that open the last cluster
      kLast,         // where a token allowed only last begins
      kStop,         // where a token read with the text's full stop begins
      kAfterLast,    // (final)
      kAfterLastMark,  // (final)
      kStates
    };
    edges = {{kStart, kToken, eps()},       {kStart, kMark, eps()},           {kAfterSpace, kToken, eps()},
             {kAfterSpace, kMark, eps()},   {kToken, kAfterToken, T},         {kMark, kAfterMark, P},
             {kAfterToken, kMark, adj},     {kAfterToken, kAfterSpace, sep},  {kAfterMark, kMark, adj},
             {kAfterMark, kToken, adj},     {kAfterMark, kAfterSpace, sep}};
    std::vector<G> nl;
    for (const auto& c : o.not_last) nl.push_back(weighed(ttoken(c.content), c.weight));
    // A token allowed only before another stands before white space and the
    // token after it.
    if (!nl.empty()) edges.push_back({kToken, kToken, read_as(nl) + sep});
    if (!o.first.empty()) {
      std::vector<G> fs;
      for (const auto& c : o.first) fs.push_back(weighed(ttoken(c.content), c.weight));
      edges.push_back({kStart, kAfterToken, read_as(fs)});
    }
    std::vector<G> ls;
    for (const auto& c : o.last) ls.push_back(weighed(ttoken(c.content), c.weight));
    if (!ls.empty() || o.keep_final_stop) {
      for (int from : {kStart, kAfterSpace}) {
        edges.push_back({from, kMarkBeforeLast, P});
        edges.push_back({from, kLast, eps()});
        edges.push_back({from, kStop, eps()});
      }
      edges.push_back({kMarkBeforeLast, kMarkBeforeLast, adj + P});
      edges.push_back({kMarkBeforeLast, kLast, adj});
      edges.push_back({kMarkBeforeLast, kStop, adj});
      edges.push_back({kAfterLast, kAfterLastMark, adj + P});
      edges.push_back({kAfterLastMark, kAfterLastMark, adj + P});
      if (!ls.empty()) edges.push_back({kLast, kAfterLast, read_as(ls)});
      if (o.keep_final_stop) {
        // The same reading with the stop given back: cheaper by a hair, so
        // at the end it is always the one taken.
        if (!nl.empty()) edges.push_back({kStop, kStop, read_as(nl) + sep});
        edges.push_back({kStop, kAfterLast,
                         weight(compose(sigma_star() + acc("."), T) + ins(" tokens { name: \".\" }"), -0.01f)});
      }
    }
    X = network(kStates, {kAfterToken, kAfterMark, kAfterLast, kAfterLastMark}, edges);
  }
  return del(star(ws())) + X + del(star(ws()));
}

G any_word(std::initializer_list<const char*> words) {
  std::vector<G> out;
  for (const char* w : words) out.push_back(acc(w));
  return any_of(out);
}

float context_weight(int words) { return 100.0f * static_cast<float>(words) + 1.0f - 0.1f * static_cast<float>(words); }

G capitalize_first(const G& words) {
  std::vector<std::pair<std::string, std::string>> upper;
  for (char c = 'a'; c <= 'z'; ++c) upper.push_back({std::string(1, c), std::string(1, static_cast<char>(c - 'a' + 'A'))});
  for (const auto& [lo, up] : std::vector<std::pair<std::string, std::string>>{
           {"á", "Á"}, {"é", "É"}, {"í", "Í"}, {"ó", "Ó"}, {"ú", "Ú"}, {"ñ", "Ñ"}, {"ü", "Ü"}, {"ä", "Ä"},
           {"ö", "Ö"}, {"à", "À"}, {"è", "È"}, {"ê", "Ê"}, {"â", "Â"}, {"î", "Î"}, {"ô", "Ô"}, {"ç", "Ç"}}) {
    upper.push_back({lo, up});
  }
  std::vector<G> firsts;
  for (const auto& p : upper) firsts.push_back(acc(p.first));
  return optimize(compose(words, (string_map(upper) + sigma_star()) | minus(sigma_star(), any_of(firsts) + sigma_star())));
}

std::vector<std::pair<std::string, std::string>> roman_numerals(int max) {
  static const char* const kOnes[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  static const char* const kTens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX"};
  std::vector<std::pair<std::string, std::string>> out;
  for (int n = 1; n <= max; ++n) out.push_back({std::string(kTens[n / 10]) + kOnes[n % 10], std::to_string(n)});
  return out;
}

TokenClass roman_after_word(const G& word, bool small) {
  std::vector<std::pair<std::string, std::string>> numerals;
  for (const auto& [letters, value] : roman_numerals(39)) {
    if (letters.size() < 2) continue;
    numerals.push_back({letters, value});
    if (!small) continue;
    std::string lower = letters;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    numerals.push_back({lower, value});
  }
  return {tfield("name", word) + del_ws() + ins("} tokens { ") + tgroup("cardinal", tfield("integer", string_map(numerals))),
          context_weight(1)};
}

G vfield(const std::string& key, const G& value) { return del(key + ": \"") + value + del("\" "); }
G vgroup(const std::string& key, const G& inner) { return del(" " + key + " { ") + inner + del(" } "); }

std::vector<TokenClass> classes_of(std::initializer_list<std::reference_wrapper<const ClassFamily>> families) {
  std::vector<TokenClass> out;
  for (const ClassFamily& f : families) out.insert(out.end(), f.classes.begin(), f.classes.end());
  return out;
}

std::vector<G> verbalizers_of(std::initializer_list<std::reference_wrapper<const ClassFamily>> families) {
  std::vector<G> out;
  for (const ClassFamily& f : families) out.insert(out.end(), f.verbalizers.begin(), f.verbalizers.end());
  return out;
}

G verbalize_tokens(const std::vector<G>& class_groups) {
  G name = vfield("name", plus(sigma()));
  return vgroup("tokens", any_of(class_groups) | name);
}

G number_table(int lo, int hi, int width, const std::function<std::string(int)>& say) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int v = lo; v <= hi; ++v) {
    std::string s = say(v);
    if (s == "-") continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width > 0 ? width : 1, v);
    pairs.push_back({buf, s});
  }
  return string_map(pairs);
}

G cardinal_words(const NumberSystem& ns) {
  // T0 | (T1 | (T2 | T3 M2) M1) M0: every group transducer appears once.
  const int K = static_cast<int>(ns.widths.size());
  auto mid = [&](int k) {
    return del(std::string(static_cast<std::size_t>(ns.widths[k]), '0')) | (ins(ns.joiner) + ns.group(k, false));
  };
  G acc_top = ns.group(K - 1, true);
  for (int k = K - 2; k >= 0; --k) acc_top = ns.group(k, true) | (acc_top + mid(k));
  return optimize(cross("0", ns.zero) | acc_top);
}

G spell_digits(const std::vector<std::string>& digit_words, const std::string& sep) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int d = 0; d < 10; ++d) pairs.push_back({std::string(1, static_cast<char>('0' + d)), digit_words[d]});
  G one = string_map(pairs);
  return one + star(ins(sep) + one);
}

G fraction_digits_as_number(const G& card, const std::string& zero, const G& spell) {
  const G as_number = repeat(cross("0", zero + " "), 0, 2) + compose(nonzero_digit() + repeat(digit(), 0, 2), card);
  return compose(repeat(digit(), 1, 3), as_number) | compose(repeat(acc("0"), 1, 3), spell) |
         compose(digits_n(4) + star(digit()), spell);
}

G plain_integer(int max_digits) { return acc("0") | (nonzero_digit() + repeat(digit(), 0, max_digits - 1)); }

G grouped_integer(const std::string& separator, int max_groups) {
  G group = del(separator) + repeat(digit(), 3, 3);
  return nonzero_digit() + repeat(digit(), 0, 2) + repeat(group, 1, max_groups - 1);
}

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

G del_ws_opt() { return del(star(ws())); }
G del_ws() { return del(plus(ws())); }
G digits_n(int n) { return repeat(digit(), n, n); }
G digits_upto(int n) { return repeat(digit(), 1, n); }
G number_1_to(int max) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int v = 1; v <= max; ++v) {
    pairs.push_back({std::to_string(v), std::to_string(v)});
    if (v < 10) pairs.push_back({"0" + std::to_string(v), std::to_string(v)});
  }
  return string_map(pairs);
}
G two_digit_0_59() { return chars(CharSet::range('0', '5')) + digit(); }
G ci(const std::string& in, const std::string& out) {
  G g = eps();
  for (char c : in) {
    char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g = g + (lo == up ? del(std::string(1, c)) : (del(std::string(1, lo)) | del(std::string(1, up))));
  }
  return g + ins(out);
}
G table(const std::vector<std::pair<std::string, std::string>>& pairs) { return string_map(pairs); }
G rewrite_last_word(const G& words, const G& last_word, const CharSet& word_chars) {
  G prefix = opt(star(chars(word_chars | CharSet::of(U" "))) + acc(" "));
  return compose(words, prefix + last_word);
}
G tnegative() { return tfield("negative", cross("-", "-") | cross("\u2212", "-")); }
CharSet ascii_letters() { return CharSet::range('a', 'z') | CharSet::range('A', 'Z'); }

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

std::vector<TokenClass> classify_electronic() {
  const CharSet alnum = ascii_letters() | digits_set();
  const G label = plus(chars(alnum | CharSet::of(U"-")));
  const G tld = acc("com") | acc("org") | acc("net") | acc("edu") | acc("gov") | acc("io") | acc("co") | acc("uk") |
                acc("de") | acc("fr") | acc("es") | acc("in") | acc("jp") | acc("cn") | acc("info") | acc("dev") |
                acc("mx") | acc("ch") | acc("at");
  const G domain = star(label + acc(".")) + label + acc(".") + tld;
  const G user = plus(chars(alnum | CharSet::of(U"._%+-")));
  const G path = acc("/") + star(chars(alnum | CharSet::of(U"/._-~?=&%#")));
  const G protocol = acc("https://") | acc("http://");
  return {{tgroup("electronic", tfield("username", user) + del("@") + tfield("domain", domain)), 1.0f},
          {tgroup("electronic", opt(tfield("protocol", protocol)) + tfield("domain", domain) + opt(tfield("path", path))), 1.05f}};
}

G verbalize_electronic(const ElectronicWords& w) {
  std::vector<std::pair<std::string, std::string>> sym;
  for (const auto& [s, word] : w.symbols) sym.push_back({s, w.sep + word + w.sep});
  for (int d = 0; d < 10; ++d) sym.push_back({std::to_string(d), w.sep + w.digits[d] + w.sep});
  const G espell = plus(chars(ascii_letters()) | string_map(sym));
  const G www = weight(cross("www.", w.www + w.sep), -0.5f);
  const G protocol = cross("https://", w.https + w.sep) | cross("http://", w.http + w.sep);
  return vgroup("electronic", opt(vfield("protocol", protocol)) + opt(vfield("username", espell) + ins(w.sep + w.at + w.sep)) +
                                  vfield("domain", opt(www) + espell) + opt(vfield("path", espell)));
}

TokenClass classify_international_phone() {
  const G group = repeat(digit(), 1, 8);
  const G sep = del(" ") | del("-");
  // "+49 30123456": the number may follow the country code in one run.
  const G number = (group + repeat(sep + ins(" ") + group, 1, 4)) | repeat(digit(), 4, 12);
  return {tgroup("telephone", tfield("country_code", del("+") + repeat(digit(), 1, 3)) + sep + tfield("number_part", number)), 1.05f};
}

G verbalize_telephone(const std::vector<std::string>& digit_words, const std::string& plus_word,
                      const std::string& digit_sep, const std::string& group_sep, const G& group_words) {
  const G spelled = spell_digits(digit_words, digit_sep);
  const G group = group_words.states() > 0 ? (group_words | weight(spelled, 1.0f)) : spelled;
  const G phone = group + star(cross(" ", group_sep) + group);
  return vgroup("telephone", opt(vfield("country_code", ins(plus_word) + spelled) + ins(group_sep)) +
                                 vfield("number_part", phone));
}

std::vector<TokenClass> classify_phone_shapes() {
  const G sep = del(" ") | del("-");
  const G three_three_four = digits_n(3) + del("-") + ins(" ") + digits_n(3) + del("-") + ins(" ") + digits_n(4);
  const G bracketed = del("(") + repeat(digit(), 2, 5) + del(")") + del_ws_opt() + ins(" ") + repeat(digit(), 2, 8) +
                      star(sep + ins(" ") + repeat(digit(), 2, 8));
  const G area = acc("0") + repeat(digit(), 1, 4) + del(" ") + ins(" ") + repeat(digit(), 5, 8);
  return {{tgroup("telephone", tfield("number_part", three_three_four)), 1.0f},
          {tgroup("telephone", tfield("number_part", bracketed)), 1.0f},
          {tgroup("telephone", tfield("number_part", area)), 1.0f}};
}

G address_shape() {
  const G octet = acc("0") | (nonzero_digit() + opt(digit())) | (acc("1") + digit() + digit()) |
                  (acc("2") + chars(CharSet::range('0', '4')) + digit()) | (acc("25") + chars(CharSet::range('0', '5')));
  return octet + repeat(acc(".") + octet, 3, 3);
}

G outside_addresses(const G& integer) { return compose(minus(sigma_star(), address_shape()), integer); }

std::vector<TokenClass> classify_digit_groups() {
  const G group = repeat(digit(), 1, 4);
  const G mark = acc(".") | acc(":") | acc("/");
  // Four numbers of 0 to 255 joined by dots are an address before they are
  // a number grouped in thousands ("192.168.100.200").
  return {{tgroup("digit_groups", tfield("parts", group + plus(mark + group))), 1.5f},
          {tgroup("digit_groups", tfield("parts", address_shape())), 0.99f}};
}

G verbalize_digit_groups(const G& group_words, const std::vector<std::string>& digit_words,
                         const std::vector<std::pair<std::string, std::string>>& marks, const std::string& sep) {
  const G spelled = compose(acc("0") + repeat(digit(), 1, 3), spell_digits(digit_words, sep));
  const G one = compose(plain_integer(4), group_words) | spelled;
  std::vector<std::pair<std::string, std::string>> said;
  for (const auto& [m, w] : marks) said.push_back({m, sep + w + sep});
  return vgroup("digit_groups", vfield("parts", one + plus(string_map(said) + one)));
}

G classify_integer(const std::vector<std::string>& group_seps, int max_digits) {
  G g = plain_integer(max_digits);
  for (const auto& s : group_seps) g = g | grouped_integer(s, (max_digits + 2) / 3);
  return g;
}

G one_or(const std::string& one_words, const G& general) {
  return cross("1", one_words) | weight(general, 0.5f);
}

TokenClass labelled_number(const G& determiner, const G& word, const G& integer) {
  const G next = del_ws() + ins("} tokens { ");
  return {tfield("name", determiner) + next + tfield("name", word) + next +
              tgroup("cardinal", tfield("integer", outside_addresses(integer))) + next + tfield("name", word),
          context_weight(3)};
}

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {
G suffix_rewrite(const G& words, const std::vector<std::pair<std::string, std::string>>& rules) {
  std::vector<G> rewrites, endings;
  for (const auto& [a, b] : rules) {
    const bool whole = !a.empty() && a[0] == '^';
    const G prefix = whole ? eps() : sigma_star();
    rewrites.push_back(prefix + cross(whole ? a.substr(1) : a, whole ? b.substr(1) : b));
    endings.push_back(prefix + acc(whole ? a.substr(1) : a));
  }
  return optimize(compose(words, any_of(rewrites) | minus(sigma_star(), any_of(endings))));
}
}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

G unit_codes(const std::vector<UnitWords>& units) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& u : units) pairs.push_back({u.code, u.code});
  return string_map(pairs);
}

G unit_words(const std::vector<UnitWords>& units, bool one) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& u : units) pairs.push_back({u.code, one ? u.one : u.many});
  return string_map(pairs);
}

G verbalize_money(const MoneyWords& w) {
  std::vector<G> after_one, after_many, minor_only, many_each, decimals;
  for (const auto& c : w.currencies) {
    const G cur = vfield("currency", del(c.code));
    G tail = vfield("fractional_part", del("00"));
    if (!c.minor_many.empty()) {
      const G minor = vfield("fractional_part", (cross("01", w.minor_one) + ins(" " + c.minor_one)) |
                                                    weight(w.minor + ins(" " + c.minor_many), 0.5f));
      tail = tail | (ins(w.conjunction) + minor);
      minor_only.push_back(cur + minor);
    }
    after_one.push_back(cur + ins(" " + c.one) + opt(tail));
    if (c.minor_many.empty() && !w.point.empty()) {
      decimals.push_back(vfield("integer_part", w.card) + ins(w.point) + vfield("fractional_part", w.fraction_words) +
                         ins(" " + c.many) + cur);
    }
    if (w.many_for) {
      many_each.push_back(vfield("integer_part", w.many_for(c)) + cur + ins(c.many) + opt(tail));
    } else {
      after_many.push_back(cur + ins(" " + c.many) + opt(tail));
    }
  }
  // The whole number is read once where the units do not change it; the
  // currency after it decides the words.
  const G many = w.many_for ? any_of(many_each) : vfield("integer_part", w.many) + any_of(after_many);
  G money = (vfield("integer_part", cross("1", w.one)) + any_of(after_one)) | weight(many, 0.5f);
  if (!minor_only.empty()) money = money | weight(vfield("integer_part", del("0")) + any_of(minor_only), -0.6f);
  if (!decimals.empty()) money = money | weight(any_of(decimals), 0.6f);
  return vgroup("money", money);
}

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {
TokenClass weighed_first(const G& content, float w) {
  // Made as small as it goes before the sentence frame copies it: the
  // frame holds a class several times over (first, inner and last tokens).
  return {optimize(finish(weight(content, w))), 0.0f};
}

G dictionary_first(const std::vector<std::string>& words, const G& rule, const G& rule_others) {
  return optimize(compose(word_set(words), rule_others)) | weight(rule, kRuleGuess);
}
}  // namespace voxlet::itn::fst::grammars
