// The CTC road end to end on stand-in models: published on a loopback hub,
// downloaded and loaded, run over synthetic speech in one window and in
// overlapping chunks, and a boosting session rescoring a recognizer's text.
#include "voxlet/asr/vocabulary/vocabulary_boosting_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;
using testing::ctcAudio;
using testing::ctcIds;
using testing::kCtcBlank;

// Frame tokens that say `text` (two frames a token, a blank after each), with silence around.
std::vector<int64_t> saying(const std::string& text, int lead = 3) {
  // The length is lead + 3 per id + 3 frames. "siobhan" has 8 ids, the word marker included, so a
  // lead of 100 gives 100 + 24 + 3 = 127 frames. The blank after each token also keeps doubled
  // letters apart, since CTC merges equal neighbouring frames.
  std::vector<int64_t> frames(static_cast<size_t>(lead), kCtcBlank);
  for (int64_t id : ctcIds(text)) frames.insert(frames.end(), {id, id, kCtcBlank});
  frames.insert(frames.end(), 3, kCtcBlank);
  return frames;
}

// Redirects the user data directory below the test's root, so that the default model cache folders
// resolve there and not in the real home. Tests reach models in two ways: published on the hub and
// downloaded, or written to a local folder and loaded directly.
class CtcRoadTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    testing::registerCtcKernels();
    // An empty string stands for "was not set", so a variable that was set but empty is removed
    // again in TearDown.
    previousData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  void TearDown() override {
    if (previousData.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", previousData.c_str(), 1);
    HubTest::TearDown();
  }
  // Writes the model folder on disk, then offers each file on the hub under the variant's remote
  // path, at the "main" revision.
  void publish(CtcModelVariant v, const testing::CtcModelOptions& options = {}) {
    const fs::path dir = root / ("publish-" + rawValue(v));
    for (const auto& f : testing::writeCtcModelFolder(dir, options))
      hub.addFile(repo(v).remotePath(), "main", f, readFile(dir / f));
  }
  // Every call reuses one folder, so the old contents are removed first; otherwise files written
  // with other options could remain beside the new ones.
  CtcModels localModels(const testing::CtcModelOptions& options = {}) {
    const fs::path dir = root / "local";
    fs::remove_all(dir);
    testing::writeCtcModelFolder(dir, options);
    return CtcModels::loadDirect(dir, CtcModelVariant::ctc110m);
  }
  std::string previousData;
};

TEST_F(CtcRoadTest, DownloadLoadAndTheFolderLayout) {
  publish(CtcModelVariant::ctc06b);
  const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
  EXPECT_EQ(folder, root / "data" / "Voxlet" / "Models" / "parakeet-ctc-0.6b-coreml");
  const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc06b);
  // The 29 entries are ids 0 to 28. The blank has no entry, which is why the vocabulary size can
  // serve as the blank id.
  EXPECT_EQ(models.vocabulary.size(), 29u);
  EXPECT_EQ(models.vocabulary.at(1), "\u2581");
  EXPECT_TRUE(CtcModels::modelsExist(folder));
  // A second download with the files present asks the hub for nothing, tokenizer or not.
  fs::remove(folder / "tokenizer.json");
  // Forgets the requests of the first download, so the check below sees only those of the second.
  hub.server().clearRequests();
  CtcModels::download(std::nullopt, CtcModelVariant::ctc06b);
  EXPECT_TRUE(hub.requestsTo("").empty());
  EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
  EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
}

TEST_F(CtcRoadTest, VocabularyFileShapesAndMissingModels) {
  const fs::path dir = root / "shapes";
  testing::writeCtcModelFolder(dir);
  // An array yields nothing, and one non-string value empties the whole map. Bad keys are only
  // skipped one by one: "+4" parses as 4, while "5x" and the empty key are left out, hence size 1.
  const std::pair<const char*, size_t> shapes[] = {{"[\"a\"]", 0}, {"{\"0\": \"a\", \"1\": 2}", 0},
                                                   {"{\"+4\": \"a\", \"5x\": \"b\", \"\": \"c\"}", 1}};
  for (const auto& [json, size] : shapes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir / "vocab.json") << json;
    EXPECT_EQ(CtcModels::loadVocabulary(dir).size(), size) << json;
  }
  std::ofstream(dir / "vocab.json") << "{\"+4\": \"a\"}";
  EXPECT_EQ(CtcModels::loadVocabulary(dir).at(4), "a");
  // Only the encoder is removed, so the error must name that model and its full path.
  fs::remove_all(dir / "AudioEncoder.mlmodelc");
  try {
    CtcModels::loadDirect(dir, CtcModelVariant::ctc110m);
    ADD_FAILURE();
  } catch (const AsrModelsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ASR model 'AudioEncoder' not found at: " + (dir / "AudioEncoder.mlmodelc").string());
  }
}

TEST_F(CtcRoadTest, InferenceWindowsTrimmingAndOutputForms) {
  const auto models = localModels();
  const CtcKeywordSpotter spotter(models, kCtcBlank);
  // Half a second: five frames of a full window's 150 survive the trim.
  auto short_ = spotter.computeLogProbs(ctcAudio(std::vector<int64_t>(5, 7)));
  EXPECT_EQ(short_.totalFrames, 5);
  EXPECT_DOUBLE_EQ(short_.frameDuration, 0.1);
  // A single sample still gives one frame: a partial frame counts as a whole one.
  EXPECT_EQ(spotter.computeLogProbs(std::vector<float>(1, 0.0f)).totalFrames, 1);
  // Exactly one window, then one sample more: two chunks joined over their overlap.
  auto frames = saying("siobhan", 100);
  // Pads 127 frames to 150, which is 150 × 1,600 = 240,000 samples, or 15 seconds.
  frames.resize(150, kCtcBlank);
  const auto one = spotter.computeLogProbs(ctcAudio(frames));
  EXPECT_EQ(one.totalFrames, 150);
  std::vector<int64_t> longer = frames;
  for (int64_t id : saying("aoife", 20)) longer.push_back(id);
  // The second phrase adds 20 + 18 + 3 = 41 frames, making 191; padding to 250 gives 250 × 1,600 =
  // 400,000 samples, 100 frames more than one window.
  longer.resize(250, kCtcBlank);
  const auto chunked = spotter.computeLogProbs(ctcAudio(longer));
  EXPECT_EQ(chunked.totalFrames, 250);
  EXPECT_EQ(chunked.audioSamplesUsed, 400000);
  // The strongest output of each row must be the token spoken in that frame, blanks included, so a
  // frame lost, repeated or shifted where the chunks join shows up here.
  for (size_t t = 0; t < 250; ++t) {
    const auto& row = chunked.logProbs[t];
    EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), longer[t]) << "frame " << t;
  }
  // Rank-4 post-softmax output gives the same matrix as rank-3 raw logits.
  testing::CtcModelOptions other;
  other.rank4Logits = true;
  other.rank4Mel = true;
  other.melLengthOutput = false;
  other.halfPrecisionAudio = true;
  other.logitsName = "ctc_head_output";
  const auto same = CtcKeywordSpotter(localModels(other), kCtcBlank).computeLogProbs(ctcAudio(frames));
  // A fatal check, because the loop below indexes 150 rows.
  ASSERT_EQ(same.totalFrames, 150);
  for (size_t t = 0; t < 150; ++t)
    for (size_t i = 0; i < one.logProbs[t].size(); ++i) EXPECT_NEAR(same.logProbs[t][i], one.logProbs[t][i], 1e-4);
}

// The encoder's output has a name the spotter does not accept. Loading sits outside the try block,
// so the model must load normally and the error must come from inference.
TEST_F(CtcRoadTest, MissingEncoderOutputIsAProcessingError) {
  testing::CtcModelOptions options;
  options.logitsName = "something_else";
  const CtcKeywordSpotter spotter(localModels(options), kCtcBlank);
  try {
    spotter.spotKeywordsWithLogProbs(ctcAudio({7, 7}), CustomVocabularyContext{}, std::nullopt);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
              "ctc_head_output)");
  }
  // Empty audio returns an empty result even with this unusable encoder, so it must not get as far
  // as reading the encoder's output.
  EXPECT_TRUE(spotter.spotKeywordsWithLogProbs({}, CustomVocabularyContext{}, std::nullopt).detections.empty());
}

TEST_F(CtcRoadTest, SessionRescoresARecognizersWindow) {
  const auto models = localModels();
  // The models come from the local folder, but the session looks for the tokenizer in the
  // variant's default cache folder, so one has to be written there.
  testing::writeCtcTokenizer(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
  CustomVocabularyContext vocab;
  for (const char* t : {"Siobhan", "Nguyen", "Saoirse"}) vocab.terms.emplace_back(t);
  vocab.terms.emplace_back("???");  // encodes to nothing the tokenizer knows? no: to "<unk>" ids, kept
  const VocabularyBoostingSession session(vocab, models);
  EXPECT_EQ(session.vocabulary().terms.size(), 4u);
  // The term is written with a capital, yet its ids equal those of the lower-case word.
  EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, ctcIds("siobhan"));
  EXPECT_EQ(session.vocabSizeConfig(), (ContextBiasingConstants::VocabSizeConfig{0.5f, 4.5f}));

  // The audio says "we met siobhan"; the recognizer wrote "We met Siobahn."
  std::vector<int64_t> frames = saying("we met siobhan");
  const auto audio = ctcAudio(frames);
  auto scene = testing::spokenScene({{"we", "We"}, {"met", "met"}, {"siobhan", "Siobahn."}});
  // The scene's times were laid out the same way as `saying` with a lead of five; shift to a lead of three.
  for (auto& t : scene.tokens) {
    // Two frames of 0.1 seconds each.
    t.startTime -= 0.2;
    t.endTime -= 0.2;
  }
  const auto out = session.rescore("We met Siobahn.", scene.tokens, audio);
  ASSERT_TRUE(out);
  // Only the misspelt word changes; the full stop attached to it survives the replacement.
  EXPECT_EQ(out->text, "We met Siobhan.");
  EXPECT_TRUE(out->wasModified);
  EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Siobhan"}));
  // Missing timings or missing audio each give no result, although the same text was rescored
  // above.
  EXPECT_FALSE(session.rescore("We met Siobahn.", {}, audio));
  EXPECT_FALSE(session.rescore("We met Siobahn.", scene.tokens, {}));
}

TEST(VocabularyBoostingSessionStatics, DetectedTermsAndConfigurations) {
  auto detection = [](const char* text, double start) {
    return CtcKeywordSpotter::KeywordDetection{CustomVocabularyTerm(text), -1, 10, 0, 1, start, start + 1};
  };
  // "siobhan" at 1.0 beats "Siobhan" at 3.0 although it comes later in the input, and it precedes
  // "Aoife" because equal start times keep input order.
  EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                {detection("Siobhan", 3.0), detection("siobhan", 1.0), detection("Aoife", 1.0)}),
            (std::vector<std::string>{"siobhan", "Aoife"}));
  ::setenv("VOXL_SPOTTER_MIN_SIM", "0.9", 1);
  // The variable is set to 0.9, so reading 0.3 shows that this configuration does not take its
  // similarity from the environment.
  EXPECT_FLOAT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMinSimilarity, 0.3f);
  EXPECT_FLOAT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMultiWordMinSimilarity, 0.5f);
  ::unsetenv("VOXL_SPOTTER_MIN_SIM");
}

}  // namespace
}  // namespace voxlet
