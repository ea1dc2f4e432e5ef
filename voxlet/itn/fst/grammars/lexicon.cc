// The dictionary a language reads; the readers are lexicon_ding.cc,
// lexicon_hunspell.cc, lexicon_apertium.cc and lexicon_cedict.cc.
#include "voxlet/itn/fst/grammars/lexicon.h"

#include <algorithm>

namespace voxlet::itn::fst::grammars {

// Finds a noun's gender by binary search and picks the dictionary reader for a language code. The
// search relies on each list being sorted, and a word held by two lists would get the first match
// in the order m, f, n. Each branch fills just its own fields of the Lexicon.
char NounGenders::gender_of(const std::string& word) const {
  const auto has = [&](const std::vector<std::string>& v) { return std::binary_search(v.begin(), v.end(), word); };
  if (has(masculine)) return 'm';
  if (has(feminine)) return 'f';
  if (has(neuter)) return 'n';
  return 0;
}

Lexicon read_lexicon(const std::string& lang, const LexiconPaths& paths) {
  const auto path = [&](const std::string& key) {
    const auto it = paths.find(key);
    // An empty path fails like a missing one, and a key is asked for only in the branch that reads
    // it.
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
  } else if (lang == "zh") {
    read_cedict(path("cedict"), lex);
  }
  return lex;
}

}  // namespace voxlet::itn::fst::grammars
