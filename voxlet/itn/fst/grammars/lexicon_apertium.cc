// The Spanish nouns' genders from Apertium's Spanish analyser and generator,
// run with lt-proc over a Spanish word list: the analyser finds the nouns and
// their lemmas, the generator makes each lemma's singular and plural.
#include <set>
#include <string>
#include <utility>

#include "voxlet/itn/fst/grammars/lexicon.h"
#include "voxlet/itn/fst/grammars/lexicon_text.h"
#include "voxlet/itn/fst/grammars/lt_proc.h"

namespace voxlet::itn::fst::grammars {

namespace {

using lexicon_text::made_of;
using lexicon_text::split;
using lexicon_text::trim;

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
    std::ifstream in = lexicon_text::open_or_throw(word_list);
    std::string w;
    while (std::getline(in, w)) {
      w = trim(w);
      if (made_of(w, es_letters())) words.push_back(w);
    }
  }
  if (words.empty()) throw LexiconError("the word list " + word_list + " holds no words");
  // The nouns of the word list, by lemma and gender ("casa" f, "arte" mf).
  std::set<std::pair<std::string, std::string>> lemmas;
  for (const std::string& line : run_lt_proc(lt_proc_path, shell_quoted(analyser), words)) {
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
  const std::vector<std::string> forms = run_lt_proc(lt_proc_path, "-g " + shell_quoted(generator), requests);
  if (forms.size() != requests.size())
    throw LexiconError("the generator " + generator + " gave " + std::to_string(forms.size()) + " lines for " +
                       std::to_string(requests.size()));
  lexicon_text::Tally tally;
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

}  // namespace voxlet::itn::fst::grammars
