// The Kokoro front-ends with their model stand-ins on libtorch: the Mandarin
// polyphone model read through its published files and feature names, and the
// English G2P model as the English phonemizer's fallback.
#include <gtest/gtest.h>

#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/frontend/mandarin_g2p.h"
#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "build_paths.h"

namespace voxlet::tts::kokoro {
namespace {

// Root of the models the build makes. The tests below read its g2pw and kokoro subfolders.
const std::filesystem::path kModels = VOXLET_TTS_MODELS;

TEST(KokoroFrontendTorchTest, MandarinPolyphonesDecidedByTheModel) {
  // Each test registers the backend itself, so either one can run alone.
  ml::registerTorchScriptBackend();
  auto g2pwDir = kModels / "g2pw";
  // An ASSERT, since the loads below read from this folder and have nothing to work on without it.
  ASSERT_TRUE(std::filesystem::exists(g2pwDir / "g2pw.mlmodelc")) << "the build writes the stand-in into " << g2pwDir;
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
  auto model = std::make_shared<MandarinG2pwModel>(ml::MLModel::load(g2pwDir / "g2pw.mlmodelc", configuration),
                                                   MandarinBertTokenizer::load(g2pwDir / "vocab.txt"),
                                                   MandarinPolyphoneCatalog::load(g2pwDir / "POLYPHONIC_CHARS.txt"),
                                                   MandarinBertTokenizer::defaultMaxLength);
  // Positions count characters, not bytes: 行 is 2 and 了 is 3, although each takes three bytes in
  // UTF-8.
  auto chars = text::characters("我们行了");
  // 行 and 了: the stand-in prefers the last reading the catalog lists.
  auto labels = model->disambiguate(chars, {2, 3});
  const auto& catalog = model->catalog();
  ASSERT_EQ(labels.size(), 2u);
  // The result is keyed by character position. The catalog's candidates are indexes into labels(),
  // so the last one is looked up there to get its text.
  EXPECT_EQ(labels.at(2), catalog.labels()[static_cast<size_t>(catalog.candidates("行")->back())]);
  EXPECT_EQ(labels.at(3), catalog.labels()[static_cast<size_t>(catalog.candidates("了")->back())]);

  auto dir = testing::mandarinAssets();
  auto dict = std::make_shared<MandarinPinyinDict>(
      MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"));
  // Without a segmenter a leftover run is read one character at a time, so a lone 行 becomes a
  // single-character segment, the only sort the model may decide.
  MandarinG2P withModel(dict, nullptr, model);
  MandarinG2P withoutModel(dict, nullptr, nullptr);
  EXPECT_EQ(withoutModel.phonemize("行"), "ㄒ应2");
  EXPECT_EQ(withModel.phonemize("行"), MandarinPolyphoneCatalog::toneDigitForm(labels.at(2)));
}

TEST(KokoroFrontendTorchTest, EnglishFallbackIsTheG2PModel) {
  ml::registerTorchScriptBackend();
  auto root = std::filesystem::temp_directory_path() / ("kokoro-en-g2p-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would make the copy below fail, as it
  // does not overwrite files.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Models");
  std::filesystem::copy(kModels / "kokoro", root / "Models" / "kokoro", std::filesystem::copy_options::recursive);
  TtsCacheDirectory::overrideRootForTesting(root);
  G2PModel model;
  RuzuzaVavEnglishPhonemizer phonemizer;
  // Only "hello" is in the word list, so "xyzzy" has to go through the fallback and the full stop
  // through the allowed punctuation.
  phonemizer.wordToPhonemes = {{"hello", {"h", "ə", "l", "ˈO"}}};
  phonemizer.allowedPunctuation = {"."};
  std::string out = phonemizer.phonemize("hello xyzzy.", [&](const std::string& key) { return model.phonemize(key); });
  // The override ends before the folder is deleted, so later tests in this process are not pointed
  // at a missing root.
  TtsCacheDirectory::overrideRootForTesting(std::nullopt);
  std::filesystem::remove_all(root);
  EXPECT_EQ(out, "həlˈO ksjzzj.");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
