#include "voxlet/itn/fst/grammars/lexicon.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace voxlet::itn::fst::grammars {

namespace {

// ---- text ----

std::u32string lexicon_utf32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = s.find(sep, at);
    out.push_back(std::string(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at)));
    if (next == std::string_view::npos) return out;
    at = next + sep.size();
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Whether every character of `word` is one of `letters` (and there is one).
bool made_of(std::string_view word, const std::u32string& letters) {
  const std::u32string w = lexicon_utf32(word);
  if (w.empty()) return false;
  return std::all_of(w.begin(), w.end(), [&](char32_t c) { return letters.find(c) != std::u32string::npos; });
}

const std::u32string& de_lower() {
  static const std::u32string s = U"abcdefghijklmnopqrstuvwxyzäöüß";
  return s;
}
const std::u32string& de_upper() {
  static const std::u32string s = U"ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜ";
  return s;
}

// A German noun as the grammars see one: a capital, then small letters.
bool german_noun_shape(std::string_view w) {
  const std::u32string u = lexicon_utf32(w);
  return u.size() >= 2 && de_upper().find(u[0]) != std::u32string::npos &&
         std::all_of(u.begin() + 1, u.end(), [](char32_t c) { return de_lower().find(c) != std::u32string::npos; });
}

std::ifstream open_or_throw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LexiconError("cannot read the dictionary " + path);
  return in;
}

// ---- gender tally ----

struct Tally {
  std::map<std::string, std::array<int, 3>> counts;  // m, f, n
  void add(const std::string& word, char g) {
    auto& c = counts[word];
    c[g == 'm' ? 0 : g == 'f' ? 1 : 2] += 1;
  }
  NounGenders genders() const {
    NounGenders out;
    for (const auto& [word, c] : counts) {
      const int total = c[0] + c[1] + c[2];
      const int best = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
      // A clear majority: more than two thirds of the entries.
      if (3 * c[static_cast<std::size_t>(best)] <= 2 * total) {
        ++out.ambiguous;
        continue;
      }
      (best == 0 ? out.masculine : best == 1 ? out.feminine : out.neuter).push_back(word);
    }
    return out;  // the map's order: sorted
  }
};

// An abbreviation written in capitals as the grammars see one: two capitals
// or more, and small letters or digits between or after them ("CD", "AG",
// "GmbH", "MP3", "MacGuffin"); not a noun's shape ("Pkw" is one).
bool german_abbreviation_shape(std::string_view w) {
  const std::u32string u = lexicon_utf32(w);
  if (u.size() < 2 || de_upper().find(u[0]) == std::u32string::npos) return false;
  std::size_t capitals = 0;
  for (char32_t c : u) {
    if (de_upper().find(c) != std::u32string::npos) ++capitals;
    else if (de_lower().find(c) == std::u32string::npos && !(c >= U'0' && c <= U'9')) return false;
  }
  return capitals >= 2;
}

// Removes bracketed notes, "(...)", "[...]", "<...>", "{...}" and "/.../"
// abbreviations, from a dictionary item.
std::string without_notes(std::string_view s) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '<' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '>' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  // "/Bd./" and the like
  std::string cleaned;
  for (const std::string& w : split(out, " ")) {
    if (w.size() >= 2 && w.front() == '/' && w.back() == '/') continue;
    if (!w.empty()) cleaned += (cleaned.empty() ? "" : " ") + w;
  }
  return cleaned;
}

// ---- German verbs ----

// The finite forms of a regular German verb, from its infinitive: present
// and weak past in every person. Strong pasts come from the forms the
// dictionary lists with the entry.
void regular_forms(const std::string& inf, std::set<std::string>* out) {
  std::string stem;
  if (ends_with(inf, "eln") || ends_with(inf, "ern")) {
    stem = inf.substr(0, inf.size() - 1);
    for (const char* e : {"e", "st", "t", "te", "test", "ten", "tet"}) out->insert(stem + e);
    out->insert(inf);
    return;
  }
  if (!ends_with(inf, "en") || inf.size() < 4) return;
  stem = inf.substr(0, inf.size() - 2);
  out->insert(inf);
  const char last = stem.back();
  const bool linking_e = last == 't' || last == 'd' ||
                         ((last == 'm' || last == 'n') && stem.size() >= 2 &&
                          std::string("aeiouylrh").find(stem[stem.size() - 2]) == std::string::npos);
  const std::string e = linking_e ? "e" : "";
  for (const std::string& end : {std::string("e"), e + "st", e + "t", e + "te", e + "test", e + "ten", e + "tet"})
    out->insert(stem + end);
  if (!linking_e && (last == 's' || last == 'z' || last == 'x' || ends_with(stem, "ß"))) out->insert(stem + "t");
}

// Finite forms that the three verbs of state take: a number after them is
// their subject's complement, in the nominative ("er ist ein Held").
const std::set<std::string>& copula_forms() {
  static const std::set<std::string> forms = {
      "bin",     "bist",   "ist",    "sind",   "seid",   "war",     "warst",   "waren",  "wart",
      "sei",     "seist",  "seien",  "seiet",  "wäre",   "wärst",   "wärest",  "wären",  "wäret",
      "wärt",    "werde",  "wirst",  "wird",   "werden", "werdet",  "wurde",   "wurdest", "wurden",
      "wurdet",  "ward",   "würde",  "würdest", "würden", "würdet", "bleibe",  "bleibst", "bleibt",
      "bleiben", "blieb",  "bliebst", "blieben", "bliebt", "bliebe", "bliebest", "bliebet"};
  return forms;
}

// The words of one dictionary item that are not placeholders for the verb's
// objects ("etw.", "jdn.", "sich", ...).
std::vector<std::string> verb_words(const std::string& item) {
  std::vector<std::string> out;
  for (const std::string& w : split(without_notes(item), " ")) {
    if (w.empty() || w == "sich" || w.find('.') != std::string::npos || w == "…") continue;
    out.push_back(w);
  }
  return out;
}

}  // namespace

char NounGenders::gender_of(const std::string& word) const {
  const auto has = [&](const std::vector<std::string>& v) { return std::binary_search(v.begin(), v.end(), word); };
  if (has(masculine)) return 'm';
  if (has(feminine)) return 'f';
  if (has(neuter)) return 'n';
  return 0;
}

Lexicon read_ding(const std::string& path) {
  std::ifstream in = open_or_throw(path);
  Tally tally, abbreviations;
  std::set<std::string> plurals, forms, other_words;
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    const std::string german = line.substr(0, line.find(" :: "));
    const std::vector<std::string> parts = split(german, " | ");
    std::set<std::pair<std::string, char>> seen;  // a line counts once for each noun and gender
    std::set<std::pair<std::string, char>> seen_short;
    for (const std::string& part : parts) {
      for (const std::string& raw : split(part, "; ")) {
        const std::string item = trim(raw);
        // "Hand {f}", "Teil {m,n}", "Hände {pl}": the noun first, nothing
        // but notes after its tag.
        const std::size_t brace = item.find(" {");
        if (brace == std::string::npos) continue;
        std::string head = trim(without_notes(item.substr(0, brace)));
        const std::size_t close = item.find('}', brace);
        if (close == std::string::npos) continue;
        const std::string tag = item.substr(brace + 2, close - brace - 2);
        if (!trim(without_notes(item.substr(close + 1))).empty()) continue;
        // "CD {f}", and the "/AG/" after "Aktiengesellschaft {f}"; not the
        // code of a country ("Kiribati {n} /KI/ [geogr.]"), which no one
        // counts and whose neuter would outvote the noun's gender ("eine KI").
        std::vector<std::string> short_forms;
        if (german_abbreviation_shape(head)) short_forms.push_back(head);
        const bool place = item.find("[geogr.]") != std::string::npos;
        for (const std::string& w : split(place ? std::string() : item.substr(close + 1), " ")) {
          if (w.size() > 2 && w.front() == '/' && w.back() == '/' && german_abbreviation_shape(w.substr(1, w.size() - 2)))
            short_forms.push_back(w.substr(1, w.size() - 2));
        }
        for (const std::string& g : split(tag, ",")) {
          if (g != "m" && g != "f" && g != "n") continue;
          for (const std::string& a : short_forms) seen_short.insert({a, g[0]});
        }
        // Words of the closed classes that a verb's form may look like
        // ("sondern"); not adjectives and adverbs, which are mostly
        // participles ("erhitzt") or the same word ("weiß").
        if (tag == "prp" || tag == "conj" || tag == "pron" || tag == "ppron" || tag == "num" || tag == "interj" ||
            tag == "art") {
          if (head.find(' ') == std::string::npos) other_words.insert(head);
          continue;
        }
        if (!german_noun_shape(head)) continue;
        if (tag == "pl") {
          plurals.insert(head);
          continue;
        }
        for (const std::string& g : split(tag, ",")) {
          if (g == "m" || g == "f" || g == "n") seen.insert({head, g[0]});
        }
      }
    }
    for (const auto& [word, g] : seen) tally.add(word, g);
    for (const auto& [word, g] : seen_short) abbreviations.add(word, g);

    // Verbs that take an object: the infinitives of the first part tagged
    // {vt} (a tag stands after the last of the synonyms it covers), their
    // regular forms, and the forms the entry lists ("er/sie hebt",
    // "ich/er/sie hob", or bare in the fourth and fifth parts).
    if (parts.empty()) continue;
    const std::vector<std::string> synonyms = split(parts[0], "; ");
    std::vector<bool> transitive(synonyms.size(), false);
    for (std::size_t k = 0, first = 0; k < synonyms.size(); ++k) {
      if (synonyms[k].find("{v") == std::string::npos) continue;
      for (std::size_t j = first; j <= k; ++j) transitive[j] = synonyms[k].find("{vt}") != std::string::npos;
      first = k + 1;
    }
    if (std::none_of(transitive.begin(), transitive.end(), [](bool t) { return t; })) continue;
    for (std::size_t k = 0; k < synonyms.size(); ++k) {
      const std::vector<std::string> words = verb_words(synonyms[k]);
      if (transitive[k] && words.size() == 1 && made_of(words[0], de_lower())) regular_forms(words[0], &forms);
    }
    // The listed forms stand in the order of the synonyms they belong to; a
    // form with its particle after it ("steht zu") is of another verb than
    // the same form alone.
    const bool all_transitive = std::all_of(transitive.begin(), transitive.end(), [](bool t) { return t; });
    const bool participles = parts.size() >= 3 && ends_with(trim(split(parts[1], "; ")[0]), "end");
    for (std::size_t p = 1; p < parts.size(); ++p) {
      const std::vector<std::string> items = split(parts[p], "; ");
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (!(items.size() == synonyms.size() ? transitive[k] : all_transitive)) continue;
        const std::vector<std::string> words = split(trim(without_notes(items[k])), " ");
        static const std::vector<std::string> pronouns = {"er/sie", "ich/er/sie", "er/sie/es", "ich/er/sie/es",
                                                          "ich",    "du",         "wir",       "ihr",
                                                          "sie",    "es"};
        std::string form;
        if (words.size() == 2 && std::find(pronouns.begin(), pronouns.end(), words[0]) != pronouns.end()) {
          form = words[1];
        } else if (participles && (p == 3 || p == 4) && words.size() == 1) {
          form = words[0];
        }
        for (const std::string& f : split(form, "/")) {
          if (made_of(f, de_lower())) forms.insert(f);
        }
      }
    }
  }
  if (lines == 0) throw LexiconError("the dictionary " + path + " holds no entries");
  Lexicon lex;
  lex.nouns = tally.genders();
  lex.abbreviations = abbreviations.genders();
  lex.plural_nouns.assign(plurals.begin(), plurals.end());
  for (const std::string& f : forms) {
    if (copula_forms().count(f) == 0 && other_words.count(f) == 0) lex.transitive_verbs.push_back(f);
  }
  return lex;
}

namespace {

// ---- Hunspell ----

struct Affix {
  std::string strip, add;
  std::vector<std::u32string> condition;  // one set per character, '^' first for a negated set, "" for any
  char gender = 0;                        // from the rule's own "is:mas" / "is:fem"
};

std::vector<std::u32string> parse_condition(const std::string& cond) {
  std::vector<std::u32string> out;
  const std::u32string c = lexicon_utf32(cond);
  if (c == U".") return out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == U'[') {
      const std::size_t end = c.find(U']', i);
      if (end == std::u32string::npos) throw LexiconError("bad affix condition " + cond);
      out.push_back(c.substr(i + 1, end - i - 1));
      i = end;
    } else if (c[i] == U'.') {
      out.push_back(U"");
    } else {
      out.push_back(std::u32string(1, c[i]));
    }
  }
  return out;
}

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
    std::ifstream in = open_or_throw(aff);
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
      a.add = add.substr(0, add.find('/'));
      if (a.add == "0") a.add.clear();
      a.condition = parse_condition(cond);
      a.gender = morph_gender(morph);
      suffixes[flag].push_back(std::move(a));
    }
  }
  if (suffixes.empty()) throw LexiconError("the affix file " + aff + " holds no suffixes");
  std::ifstream in = open_or_throw(dic);
  std::string line;
  std::getline(in, line);  // the count
  Tally tally;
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
    const std::u32string w = lexicon_utf32(word);
    bool expanded = false;
    for (std::size_t i = 0; i + 2 <= flags.size(); i += 2) {
      const auto it = suffixes.find(flags.substr(i, 2));
      if (it == suffixes.end()) continue;
      for (const Affix& a : it->second) {
        if (!ends_with(word, a.strip) || !condition_holds(a.condition, w)) continue;
        expanded = true;
        add(word.substr(0, word.size() - a.strip.size()) + a.add, a.gender != 0 ? a.gender : gender);
      }
    }
    if (!expanded) add(word, gender);
  }
  NounGenders out = tally.genders();
  if (out.size() == 0) throw LexiconError("the dictionary " + dic + " holds no nouns");
  return out;
}

namespace {

// ---- Apertium ----

// A file in the temporary directory, removed when it goes.
struct TempFile {
  std::string path;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/voxlet-lexicon-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw LexiconError("cannot make a temporary file in " + tmpl);
    ::close(fd);
    path = tmpl;
  }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs lt-proc over `lines` (one unit a line) and gives its output lines.
std::vector<std::string> lt_proc(const std::string& program, const std::string& options,
                                 const std::vector<std::string>& lines) {
  TempFile input;
  {
    std::ofstream os(input.path, std::ios::binary);
    for (const std::string& l : lines) os << l << "\n";
    if (!os) throw LexiconError("cannot write " + input.path);
  }
  const std::string command = quoted(program) + " " + options + " < " + quoted(input.path);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw LexiconError("cannot run " + command);
  std::vector<std::string> out;
  std::string current;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(buf[i]);
      }
    }
  }
  if (!current.empty()) out.push_back(current);
  const int status = pclose(pipe);
  if (status != 0) throw LexiconError(command + " failed (status " + std::to_string(status) + ")");
  return out;
}

const std::u32string& es_letters() {
  static const std::u32string s = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
  return s;
}

// "casa<n><f><pl>" -> lemma "casa", tags {"n", "f", "pl"}.
std::pair<std::string, std::vector<std::string>> analysis_parts(const std::string& a) {
  const std::size_t lt = a.find('<');
  std::vector<std::string> tags;
  for (std::size_t i = lt; i != std::string::npos && i < a.size();) {
    const std::size_t gt = a.find('>', i);
    if (gt == std::string::npos) break;
    tags.push_back(a.substr(i + 1, gt - i - 1));
    i = a.find('<', gt);
  }
  return {a.substr(0, lt), tags};
}

}  // namespace

NounGenders read_apertium_nouns(const std::string& lt_proc_path, const std::string& analyser,
                                const std::string& generator, const std::string& word_list) {
  std::vector<std::string> words;
  {
    std::ifstream in = open_or_throw(word_list);
    std::string w;
    while (std::getline(in, w)) {
      w = trim(w);
      if (made_of(w, es_letters())) words.push_back(w);
    }
  }
  if (words.empty()) throw LexiconError("the word list " + word_list + " holds no words");
  // The nouns of the word list, by lemma and gender ("casa" f, "arte" mf).
  std::set<std::pair<std::string, std::string>> lemmas;
  for (const std::string& line : lt_proc(lt_proc_path, quoted(analyser), words)) {
    // "^casas/casa<n><f><pl>/casar<vblex>...$"
    if (line.size() < 2 || line.front() != '^' || line.back() != '$') continue;
    const std::vector<std::string> fields = split(line.substr(1, line.size() - 2), "/");
    for (std::size_t k = 1; k < fields.size(); ++k) {
      const auto [lemma, tags] = analysis_parts(fields[k]);
      if (tags.size() >= 2 && tags[0] == "n" && made_of(lemma, es_letters()) &&
          (tags[1] == "m" || tags[1] == "f" || tags[1] == "mf"))
        lemmas.insert({lemma, tags[1]});
    }
  }
  // Every lemma's singular and plural, from the generator: the word list
  // holds few plurals, and the analyser knows the lemma of each.
  std::vector<std::string> requests;
  std::vector<char> genders;
  for (const auto& [lemma, g] : lemmas) {
    for (const char* number : {"sg", "pl"}) {
      requests.push_back("^" + lemma + "<n><" + g + "><" + number + ">$");
      genders.push_back(g == "mf" ? 'e' : g[0]);
    }
  }
  const std::vector<std::string> forms = lt_proc(lt_proc_path, "-g " + quoted(generator), requests);
  if (forms.size() != requests.size())
    throw LexiconError("the generator " + generator + " gave " + std::to_string(forms.size()) + " lines for " +
                       std::to_string(requests.size()));
  Tally tally;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string form = trim(forms[i]);
    if (!made_of(form, es_letters())) continue;  // "#..." marks what it cannot make
    if (genders[i] == 'e') {
      tally.add(form, 'm');
      tally.add(form, 'f');
    } else {
      tally.add(form, genders[i]);
    }
  }
  NounGenders out = tally.genders();
  if (out.size() == 0) throw LexiconError("the analyser " + analyser + " found no nouns in " + word_list);
  return out;
}

Lexicon read_lexicon(const std::string& lang, const LexiconPaths& paths) {
  const auto path = [&](const std::string& key) {
    const auto it = paths.find(key);
    if (it == paths.end() || it->second.empty()) throw LexiconError("no path given for the dictionary " + key);
    return it->second;
  };
  Lexicon lex;
  if (lang == "de") {
    lex = read_ding(path("ding"));
  } else if (lang == "fr") {
    lex.nouns = read_hunspell_nouns(path("fr_dic"), path("fr_aff"));
  } else if (lang == "es") {
    lex.nouns = read_apertium_nouns(path("lt_proc"), path("es_analyser"), path("es_generator"), path("es_words"));
  }
  return lex;
}

}  // namespace voxlet::itn::fst::grammars
