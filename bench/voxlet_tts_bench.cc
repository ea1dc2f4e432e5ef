// The synthesis front end on a 1,000-word English text: normalization for
// speech, word-by-word lexicon lookup and cutting the phonemes into 240-
// character chunks, as the Doveruv engine does before its models run.
// Target: under 20 ms for the whole front end.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/shared/english_text_normalizer.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"
#include "voxlet/tts/shared/phoneme_chunker.h"
#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/styletts2/styletts2_phonemizer.h"
#include "build_paths.h"

namespace {

using namespace voxlet::tts;

std::string thousandWords() {
  std::ifstream in(CORVEL_SOURCE_DIR "/voxlet/tts/testdata/front_end_text.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string paragraph = ss.str();
  std::string text;
  size_t words = 0;
  while (words < 1000) {
    text += paragraph + "\n";
    std::istringstream count(paragraph);
    std::string w;
    while (count >> w) ++words;
  }
  return text;
}

StyleTTS2Phonemizer& phonemizer() {
  static StyleTTS2Phonemizer p = [] {
    std::unordered_set<std::string> allowed;
    for (char32_t s : DoveruvSymbols::symbols()) allowed.insert(toUtf8(icu::UnicodeString(static_cast<UChar32>(s))));
    LexiconAssetCache cache;
    cache.ensureLoaded(std::filesystem::path(VOXLET_TTS_LEXICON).parent_path(), allowed);
    auto maps = cache.lexicons();
    return StyleTTS2Phonemizer(std::move(maps.word), std::move(maps.caseSensitive));
  }();
  return p;
}

void BM_NormalizeForFrontend(benchmark::State& state) {
  const std::string text = thousandWords();
  for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(text));
}
BENCHMARK(BM_NormalizeForFrontend)->Unit(benchmark::kMillisecond);

void BM_FrontEnd1000Words(benchmark::State& state) {
  // Words outside the lexicon would ask the grapheme-to-phoneme model, which
  // has no files here: the model declines quietly under CI.
  ::setenv("CI", "1", 1);
  voxlet::AppLogger::setSystemLog(voxlet::AppLogger::SystemLog{[](auto) { return false; }, [](const auto&) {}});
  const std::string text = thousandWords();
  auto& p = phonemizer();
  size_t chunks = 0;
  for (auto _ : state) {
    auto phonemes = p.phonemize(text);
    auto pieces = PhonemeChunker::chunk(phonemes, DoveruvConstants::maxPhonemeChunkChars,
                                        PhonemeChunker::defaultBoundaryPunctuation());
    chunks = pieces.size();
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_FrontEnd1000Words)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
