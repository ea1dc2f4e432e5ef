/*
 * Prepares a vocabulary for CTC spotting when a session is built, then turns one window's text,
 * token timings and audio into rescored text. Construction completes the vocabulary's token ids
 * first, because the threshold choice and the rescorer both work from the completed list. Each
 * rescoring runs the spotter once and uses its result twice: the log-probabilities drive the
 * rewriting of words, and the detections become the list of detected terms. A caller therefore
 * gets an answer when a word changed or when a term was merely heard.
 */
#include "voxlet/asr/vocabulary/vocabulary_boosting_session.h"

#include <algorithm>
#include <unordered_set>

#include "voxlet/asr/vocabulary/bpe_tokenizer.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

// Returns the vocabulary untouched, without loading a tokenizer, when every term already has
// non-empty ids; an empty vocabulary takes this path too. Otherwise terms that have ids are kept
// as they are, the rest are encoded, and the original order is preserved.
CustomVocabularyContext withCtcTokens(const CustomVocabularyContext& vocabulary, const std::filesystem::path& folder,
                                      const AppLogger& logger) {
  const bool complete = std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(),
                                    [](const auto& t) { return t.ctcTokenIds && !t.ctcTokenIds->empty(); });
  if (complete) return vocabulary;
  auto tokenizer = CtcTokenizer::load(folder);
  // Copying the whole context first keeps its other settings, such as the minimum similarity; only
  // the term list is rebuilt.
  CustomVocabularyContext out = vocabulary;
  out.terms.clear();
  int tokenized = 0;
  std::vector<std::string> dropped;
  for (const auto& term : vocabulary.terms) {
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
      out.terms.push_back(term);
      continue;
    }
    auto ids = tokenizer->bpeTokenizer().encode(term.text, false, true);
    if (ids.empty()) {
      dropped.push_back(term.text);
      continue;
    }
    // Everything but the CTC ids is carried over from the original term, so tokenizing does not
    // alter its weight, aliases or own similarity floor.
    out.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
    ++tokenized;
  }
  logger.info("Tokenized " + std::to_string(tokenized) + " vocabulary term(s) with the CTC tokenizer");
  for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
  return out;
}

}  // namespace

// Members initialize in the order the class declares them, not the order written here. The logger
// must come before the vocabulary, whose helper logs, and the vocabulary before the size
// configuration and the rescorer, which read it. The spotter's blank id is the vocabulary size:
// with 29 entries numbered 0 to 28, the blank is 29.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
    : vocabulary_(withCtcTokens(vocabulary, CtcModels::defaultCacheDirectory(ctcModels.variant), logger_)),
      spotter_(ctcModels, static_cast<int64_t>(ctcModels.vocabulary.size())),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<int64_t>(vocabulary_.terms.size()))),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_, config ? *config : VocabularyRescorer::Config::defaults(),
                                           CtcModels::defaultCacheDirectory(ctcModels.variant))) {
  if (vocabulary_.terms.empty())
    logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
  // The values are positional, so they must stay in the field order of Config, as in
  // Config::defaults.
  static const VocabularyRescorer::Config c{ContextBiasingConstants::defaultUseAdaptiveThresholds,
                                            ContextBiasingConstants::defaultReferenceTokenCount,
                                            ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                                            ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                                            0.3f,
                                            0.5f,
                                            ContextBiasingConstants::defaultSpotterRescueEnabled()};
  return c;
}

// Sorts pointers rather than detections, so they are valid only while the argument lives. The
// stable sort keeps input order for equal start times, and the earliest spelling of a term is the
// one reported.
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
  std::vector<const CtcKeywordSpotter::KeywordDetection*> order;
  for (const auto& d : detections) order.push_back(&d);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const auto* d : order)
    if (seen.insert(vocabulary_text::lowercased(d->term.text)).second) texts.push_back(d->term.text);
  return texts;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
  // Checked before the spotter so that an empty window costs no model run.
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
  CtcKeywordSpotter::SpotKeywordsResult spotted;
  try {
    spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
  } catch (const std::exception& e) {
    logger_.warning(std::string("Vocabulary rescoring failed: ") + e.what());
    return std::nullopt;
  }
  if (spotted.logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
  // The stricter floor wins: a vocabulary asking for 0.6 against a size-based 0.5 gives 0.6.
  const float minSimilarity = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
  // Both passes take the same arguments and differ only in how they look for candidates. The null
  // collector means that no candidate evidence is gathered.
  auto output = rescorer_.useBKTree
                    ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs,
                                                                     spotted.frameDuration, vocabSizeConfig_.cbw, 0.5,
                                                                     minSimilarity, nullptr)
                    : rescorer_.rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs,
                                                                     spotted.frameDuration, vocabSizeConfig_.cbw, 0.5,
                                                                     minSimilarity, nullptr);
  auto detected = detectedTermTexts(spotted.detections);
  if (output.wasModified) {
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& r : output.replacements)
      if (r.shouldReplace) logger_.debug("  '" + r.originalWord + "' → '" + r.replacementWord.value_or("") + "'");
    output.detectedTerms = std::move(detected);
    return output;
  }
  // Nothing was rewritten, but terms were heard: the caller's own text goes back with the modified
  // flag false, so that the detections are not lost.
  if (!detected.empty()) return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
  return std::nullopt;
}

}  // namespace voxlet
