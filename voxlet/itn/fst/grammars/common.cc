#include "voxlet/itn/fst/grammars/common.h"

#include <cctype>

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

G del_ws_opt() { return del(star(ws())); }

G del_ws() { return del(plus(ws())); }

G digits_n(int n) { return repeat(digit(), n, n); }

G digits_upto(int n) { return repeat(digit(), 1, n); }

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

TokenClass weighed_first(const G& content, float w) {
  // Made as small as it goes before the sentence frame copies it: the
  // frame holds a class several times over (first, inner and last tokens).
  return {optimize(finish(weight(content, w))), 0.0f};
}

G dictionary_first(const std::vector<std::string>& words, const G& rule, const G& rule_others) {
  return optimize(compose(word_set(words), rule_others)) | weight(rule, kRuleGuess);
}

}  // namespace voxlet::itn::fst::grammars
