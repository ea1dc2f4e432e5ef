// Model-side pieces of the offline diarizer over kernel models: the PLDA
// parameter file, the PLDA transform, windowed segmentation and embedding
// extraction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "voxlet/diarizer/offline/offline_diarizer_models.h"
#include "voxlet/diarizer/offline/offline_embedding_extractor.h"
#include "voxlet/diarizer/offline/offline_segmentation_processor.h"
#include "voxlet/diarizer/offline/plda_transform.h"
#include "voxlet/diarizer/offline/testing/offline_diarizer_test_support.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace offline_models_test {

namespace fs = std::filesystem;
using namespace voxlet::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Catches only OfflineDiarizationError, so an exception of another type escapes and fails the test
// by itself. A run that throws nothing gives "no error", which then shows up as a plain string
// mismatch.
std::string processingMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const OfflineDiarizationError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PldaParameters, ReadsThePsiTensorAndRefusesBrokenFiles) {
  TempFolder dir;
  // Replaces the file if it is there already, so each case below starts from its own text. The
  // temporary stream closes at the end of its statement, which puts the text on disk before the
  // next load.
  auto write = [&](const fs::path& at, const std::string& text) {
    fs::create_directories((dir.path() / at).parent_path());
    std::ofstream(dir.path() / at) << text;
  };
  // Must run before the first write, while the folder is still empty.
  EXPECT_EQ(processingMessage([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
            "Processing failed: PLDA parameters file not found in " + dir.path().string());

  // 00 00 80 3F is 1.0; 00 00 00 40 is 2.0; the line feed inside is skipped;
  // two trailing bytes of a 10-byte payload are ignored.
  write("speaker-diarization/plda-parameters.json",
        R"({"tensors":{"other":{"data_base64":"xx"},"psi":{"data_base64":"AACAPwAA\nAEAAAA==","shape":[2]}}})");
  // The tensor "other" holds a payload of two characters, yet the load succeeds: only "psi"
  // matters. The \n in the raw string stays two characters until the JSON parser turns it into the
  // line feed.
  EXPECT_THAT(OfflineDiarizerModels::loadPLDAPsi(dir.path()), ElementsAre(1.0, 2.0));
  // A file directly in the folder wins over the repository's own.
  write("plda-parameters.json", R"({"tensors":{"psi":{"data_base64":"AACAPw=="}}})");
  // Both files exist now. One value instead of two tells which of them was read.
  EXPECT_THAT(OfflineDiarizerModels::loadPLDAPsi(dir.path()), ElementsAre(1.0));

  // The first case has psi outside "tensors", the second a number where text belongs; both count
  // as failures to decode. The last has four base64 characters, which make three bytes, less than
  // one 4-byte float, so no value results.
  const std::pair<const char*, const char*> broken[] = {
      {R"({"psi":{}})", "Processing failed: Failed to decode PLDA psi parameters"},
      {R"({"tensors":{"psi":{"data_base64":5}}})", "Processing failed: Failed to decode PLDA psi parameters"},
      {R"({"tensors":{"psi":{"data_base64":""}}})", "Processing failed: PLDA psi tensor is empty"},
      {R"({"tensors":{"psi":{"data_base64":"AACA"}}})", "Processing failed: PLDA psi tensor is empty"},
  };
  for (const auto& [text, message] : broken) {
    write("plda-parameters.json", text);
    EXPECT_EQ(processingMessage([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }), message) << text;
  }
  // Text that isn't JSON may fail with any exception type, which processingMessage would let
  // through, so only the throw itself is checked.
  write("plda-parameters.json", "{not json");
  EXPECT_ANY_THROW(OfflineDiarizerModels::loadPLDAPsi(dir.path()));
}

// Kernel models written to a folder and loaded as published ones are.
struct KernelModels {
  // The member dir is built before this body runs, so the files have a place to go. The models are
  // read from that folder, so keep this object alive until the last load.
  KernelModels(const std::string& seg = "offline-seg-tones", const json& segConfig = json::object()) {
    registerOfflineDiarizerKernels();
    for (const auto& [path, content] : offlineDiarizerFiles(seg, segConfig)) {
      fs::create_directories((dir.path() / path).parent_path());
      std::ofstream(dir.path() / path) << content;
    }
  }
  // With a recorder name, the model's metadata is rewritten on disk before loading, so that its
  // inputs are kept for the test to inspect. The change stays in the folder: a later load of the
  // same model is recorded too, and a second one with a recorder name would wrap the wrapper.
  ml::MLModelPtr load(const std::string& name, const std::string& recorder = "") const {
    if (!recorder.empty()) {
      auto doc = json::parse(std::ifstream(dir.path() / (name + ".mlmodelc") / "metadata.json"));
      // The old kernel name and config move into the recorder's config, so the recorder can pass
      // calls on to them. This has to come before "kernel" is overwritten on the next line, or the
      // recorder would name itself as its inner kernel.
      doc["kernelConfig"] = {{"recorder", recorder}, {"kernel", doc["kernel"]}, {"kernelConfig", doc["kernelConfig"]}};
      doc["kernel"] = "recorder";
      std::ofstream(dir.path() / (name + ".mlmodelc") / "metadata.json") << doc.dump();
      // Drops calls kept under this name from earlier use, which would upset the exact counts in
      // the tests.
      ml::InputRecorder::named(recorder)->clear();
    }
    return ml::MLModel::load(dir.path() / (name + ".mlmodelc"));
  }
  TempFolder dir;
};

// The index must be below 256; it isn't checked.
std::vector<float> unitEmbedding(size_t hot) {
  std::vector<float> e(256, 0.0f);
  e[hot] = 1.0f;
  return e;
}

TEST(PLDATransform, BatchesOfThirtyTwoInInputOrder) {
  KernelModels models;
  // The process id keeps the recorder name distinct between test processes.
  const std::string recorder = "plda-batches-" + std::to_string(::getpid());
  PLDATransform plda(models.load("PldaRho", recorder), {1.0, 2.0});
  EXPECT_THAT(plda.phiParameters(), ElementsAre(1.0, 2.0));
  EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
  // Neither loading, nor construction, nor an empty list runs the model. The warm-up call counted
  // further down therefore comes with the first transform that has something to do.
  EXPECT_EQ(ml::InputRecorder::named(recorder)->count(), 0u);

  // 33 is the smallest count that needs a second batch.
  std::vector<std::vector<float>> embeddings;
  for (size_t i = 0; i < 33; ++i) embeddings.push_back(unitEmbedding(i));
  const auto rho = plda.transform(embeddings);
  ASSERT_EQ(rho.size(), 33u);
  // Row i is read at its own hot index i, so rows returned in another order would be read at the
  // wrong place. Row 32 comes from the second batch.
  for (size_t i = 0; i < 33; ++i) EXPECT_EQ(rho[i][i], 30.0) << i;
  // Warm-up, then batches of 32 and 1.
  const auto calls = ml::InputRecorder::named(recorder)->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[1].at("embeddings").multiArrayValue()->shape(), ElementsAre(32, 256));
  EXPECT_THAT(calls[2].at("embeddings").multiArrayValue()->shape(), ElementsAre(1, 256));

  ml::InputRecorder::named(recorder)->clear();
  // The short embedding is the third one, after two valid ones. The count of 0 checked below shows
  // that sizes are checked before the model runs at all, not batch by batch.
  embeddings[2].pop_back();
  EXPECT_EQ(processingMessage([&] { plda.transform(embeddings); }),
            "Invalid configuration: Expected 256-dim embeddings, got 255");
  EXPECT_EQ(processingMessage([&] { plda.transform(std::vector<float>(128, 1.0f)); }),
            "Invalid configuration: Expected 256-dim embedding, got 128");
  EXPECT_EQ(ml::InputRecorder::named(recorder)->count(), 0u);
  // transform splits 33 embeddings by itself, while transformBatch takes a single batch and
  // refuses more than 32.
  EXPECT_EQ(processingMessage([&] { plda.transformBatch(std::vector<std::vector<float>>(33, unitEmbedding(0))); }),
            "Invalid batch size: PldaRho batch size must be <= 32, got 33");

  // Equal vectors score 1 within rounding. An all-zero vector and vectors of 127 instead of 128
  // values score exactly 0; neither throws.
  std::vector<double> a(128, 0.5);
  EXPECT_NEAR(plda.score(a, a), 1.0, 1e-12);
  EXPECT_EQ(plda.score(std::vector<double>(128, 0.0), a), 0.0);
  EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
}

TEST(PLDATransform, ModelWithoutRhoOutputFails) {
  KernelModels models;
  // The metadata must be changed before load reads it. Renaming the only output checked here to
  // "features" leaves the transform without the "rho" it looks up by name.
  auto doc = json::parse(std::ifstream(models.dir.path() / "PldaRho.mlmodelc" / "metadata.json"));
  doc["kernel"] = "zeros";
  doc["outputs"][0]["name"] = "features";
  std::ofstream(models.dir.path() / "PldaRho.mlmodelc" / "metadata.json") << doc.dump();
  PLDATransform plda(models.load("PldaRho"), {});
  EXPECT_EQ(processingMessage([&] { plda.transform(std::vector<float>(256, 1.0f)); }),
            "Processing failed: PldaRho model did not produce rho output");
}

// Every window the model sees holds exactly the recording's samples from its
// start, zero-padded past the end, whether read whole or slid along.
TEST(OfflineSegmentationProcessor, WindowsHoldTheRightAudioAndDecodeToLocalSpeakers) {
  KernelModels models;
  const std::string recorder = "segmentation-windows-" + std::to_string(::getpid());
  const auto model = models.load("Segmentation", recorder);
  // 23.5 s at 16 kHz is 376000 samples, deliberately not a whole number of 2 s steps, so the last
  // windows run past the end.
  std::vector<float> ramp(static_cast<size_t>(16000 * 23.5));
  // A sawtooth that repeats every 9973 samples. A step of 32000 samples is 3 periods and 2081
  // samples, so neighbouring windows hold different values at the same position and a window taken
  // one step off would be noticed.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 9973) * 1e-6f;
  const ArrayAudioSampleSource source(ramp);
  OfflineDiarizerConfig config;
  std::vector<int64_t> handed;
  const auto output = OfflineSegmentationProcessor().process(source, *model, config, [&](const SegmentationChunk& c) {
    handed.push_back(c.chunkIndex);
    return c.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::continueProcessing;
  });
  EXPECT_EQ(output.numChunks, 12);  // ceil(23.5 / 2)
  // The chunk that answers stop is itself handed over, and nothing after it. The output still has
  // all 12 chunks: stopping ends the callbacks, not the segmentation.
  EXPECT_THAT(handed, ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(output.chunkOffsets[11], 22.0);
  EXPECT_EQ(output.numFrames, 200);
  // 200 frames of 0.05 s fill the 10 s window.
  EXPECT_DOUBLE_EQ(output.frameDuration, 0.05);
  const auto calls = ml::InputRecorder::named(recorder)->calls();
  ASSERT_EQ(calls.size(), 2u);  // warm-up and one batch of 12
  const auto audio = calls[1].at("audio").multiArrayValue()->toFloats();
  for (int64_t w = 0; w < 12; ++w) {
    for (int64_t i = 0; i < kOfflineWindow; i += 997) {
      // Windows start 32000 samples (2 s) apart and lie one after another in the batch. Window 11
      // starts at 352000, so it has 24000 real samples and zeros from there on.
      const int64_t at = w * 32000 + i;
      const float want = at < static_cast<int64_t>(ramp.size()) ? ramp[static_cast<size_t>(at)] : 0.0f;
      ASSERT_EQ(audio[static_cast<size_t>(w * kOfflineWindow + i)], want) << "window " << w << " sample " << i;
    }
  }

  // Two tones: the first heard becomes local speaker 0 in each window.
  const auto tones = toneRecording({{1, 0.0, 4.0}, {0, 3.0, 10.0}}, 10.0, 16000);
  // Has to exist before process runs, or the log lines checked below would be missed.
  LogRecorder logs;
  const auto decoded = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(tones), *model, config);
  // 10 s is five windows; the first holds 0-10 s: slot 0 talks 0-4 s (80
  // frames), slot 1 talks 3-10 s (140 frames).
  EXPECT_EQ(logs.count("OfflineSegmentation", "Chunk 0 speaker frame counts: [80, 140, 0]"), 1);
  EXPECT_EQ(logs.count("OfflineSegmentation", "Segmentation histogram: speechFrames="), 1);
  EXPECT_EQ(logs.count("OfflineSegmentation", "Winning probability distribution \u2265""0.500:"), 1);
  // Columns are local slots in order of first appearance, not tone numbers: tone 1 sounds first
  // and so fills column 0. The frame index times 0.05 s gives the time.
  const auto& w0 = decoded.speakerWeights[0];
  EXPECT_THAT(w0[10], ElementsAre(1, 0, 0));    // 0.5 s: speaker 1's tone alone
  EXPECT_THAT(w0[70], ElementsAre(1, 1, 0));    // 3.5 s: both
  EXPECT_THAT(w0[150], ElementsAre(0, 1, 0));   // 7.5 s: speaker 0's tone alone
  // The values are logarithms; their exponentials over the classes of one frame must add up to 1.
  float total = 0;
  for (float lp : decoded.logProbs[0][10]) total += std::exp(lp);
  EXPECT_NEAR(total, 1.0f, 1e-5f);
}

TEST(OfflineSegmentationProcessor, RefusesEmptyAudioAndUnusableOutputs) {
  KernelModels models;
  const auto model = models.load("Segmentation");
  OfflineDiarizerConfig config;
  // Written out instead of using processingMessage because the error's kind is checked, not its
  // text. ADD_FAILURE reports the case where nothing is thrown.
  try {
    OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), *model, config);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
  auto doc = json::parse(std::ifstream(models.dir.path() / "Segmentation.mlmodelc" / "metadata.json"));
  doc["kernel"] = "zeros";
  // A single dimension can't be split into windows, frames and classes. The shape range goes as
  // well, leaving [589] as the only shape described.
  doc["outputs"][0] = arrayFeature("probs", "int32", {589});
  doc["outputs"][0].erase("shapeRange");
  std::ofstream(models.dir.path() / "Segmentation.mlmodelc" / "metadata.json") << doc.dump();
  const auto noArray = ml::MLModel::load(models.dir.path() / "Segmentation.mlmodelc");
  EXPECT_THAT(processingMessage([&] {
                OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(16000, 0.1f)), *noArray, config);
              }),
              HasSubstr("Unexpected segmentation output shape [589]"));
}

TEST(OfflineEmbeddingExtractor, MasksLeaveOutOverlapAndTooLittleSpeech) {
  KernelModels models;
  const std::string recorder = "embedding-weights-" + std::to_string(::getpid());
  OfflineEmbeddingExtractor extractor(models.load("FBank"), models.load("Embedding", recorder),
                                      PLDATransform(models.load("PldaRho"), {}), OfflineDiarizerConfig{});
  // The mask length the extractor resamples to, and 10 s of audio at 16 kHz.
  EXPECT_EQ(extractor.weightFrameCount(), 589);
  EXPECT_THAT(extractor.fbankInputShape(), ElementsAre(1, 1, 160000));

  // One window of 100 frames of 0.1 s: slot 0 talks in frames 0-59, slot 1
  // in 50-99 (overlapping 50-59), slot 2 in only 5 frames.
  SegmentationOutput seg;
  seg.numChunks = 1;
  seg.numFrames = 100;
  seg.numSpeakers = 3;
  seg.frameDuration = 0.1;
  // The window starts 4 s into the recording, so frame f begins at 4.0 + 0.1 * f seconds.
  seg.chunkOffsets = {4.0};
  std::vector<std::vector<float>> weights(100, std::vector<float>(3, 0.0f));
  for (int f = 0; f < 100; ++f) {
    weights[static_cast<size_t>(f)][0] = f < 60 ? 1.0f : 0.0f;
    weights[static_cast<size_t>(f)][1] = f >= 50 ? 1.0f : 0.0f;
    weights[static_cast<size_t>(f)][2] = f >= 90 && f < 95 ? 1.0f : 0.0f;
  }
  seg.speakerWeights = {weights};
  // The tones follow the masks: 4-10 s is frames 0-59 and 9-14 s is frames 50-99, so both sound
  // together in frames 50-59.
  const auto audio = toneRecording({{0, 4.0, 10.0}, {1, 9.0, 14.0}}, 15.0, 16000);
  const auto embeddings = extractor.extractEmbeddings(audio, seg);
  // Three slots go in and two embeddings come out; slot 2, with 0.5 s of speech, gets none.
  ASSERT_EQ(embeddings.size(), 2u);
  EXPECT_EQ(embeddings[0].speakerIndex, 0);
  EXPECT_EQ(embeddings[0].startFrame, 0);
  EXPECT_EQ(embeddings[0].endFrame, 49);  // overlapped frames left out
  EXPECT_DOUBLE_EQ(embeddings[0].startTime, 4.0);
  // The end frame is inclusive, so the time is that of its far edge: 4.0 + (49 + 1) * 0.1 = 9.0.
  EXPECT_DOUBLE_EQ(embeddings[0].endTime, 9.0);
  EXPECT_EQ(embeddings[1].startFrame, 60);
  // Slot 2 talks over slot 1 in frames 90-94, inside this range. Slot 1 still gets one embedding
  // that reaches to frame 99.
  EXPECT_EQ(embeddings[1].endFrame, 99);
  EXPECT_EQ(embeddings[1].rho128.size(), 128u);
  EXPECT_GT(embeddings[0].embedding256[0], 0.9f);  // speaker 0's tone
  EXPECT_GT(embeddings[1].embedding256[1], 0.9f);  // speaker 1's tone
  // Warm-up and two embeddings, each with 589 resampled weights.
  const auto calls = ml::InputRecorder::named(recorder)->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].at("weights").multiArrayValue()->count(), 589);

  // Embeds a stretch of audio without any segmentation; from 10 s to 13 s only tone 1 sounds.
  EXPECT_GT(extractor.embedSpan(ArrayAudioSampleSource(audio), 10.0, 13.0)[1], 0.9f);
}

// With mask-similarity skipping, a local speaker whose mask matches the one
// last embedded in the same batch reuses that embedding.
TEST(OfflineEmbeddingExtractor, SimilarMasksReuseTheEmbeddingWithinABatch) {
  KernelModels models;
  const std::string recorder = "embedding-reuse-" + std::to_string(::getpid());
  OfflineDiarizerConfig config;
  // The threshold a mask's similarity to the last embedded one is held against.
  config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.95f);
  OfflineEmbeddingExtractor extractor(models.load("FBank"), models.load("Embedding", recorder),
                                      PLDATransform(models.load("PldaRho"), {}), config);
  SegmentationOutput seg;
  seg.numChunks = 3;
  seg.numFrames = 50;
  seg.numSpeakers = 1;
  seg.frameDuration = 0.2;
  seg.chunkOffsets = {0, 2, 4};
  std::vector<std::vector<float>> same(50, std::vector<float>{1.0f});
  std::vector<std::vector<float>> other(50, std::vector<float>{0.0f});
  // Speech in the first 25 of 50 frames only. Against the full mask that is an overlap of 0.5, or
  // a cosine of about 0.71, both well below 0.95, so the third window needs its own embedding.
  for (int f = 0; f < 25; ++f) other[static_cast<size_t>(f)][0] = 1.0f;
  seg.speakerWeights = {same, same, other};
  // 14 s reaches the end of the last window (4 + 10). The same tone sounds throughout, so equal
  // embeddings alone wouldn't prove reuse; the call count below does.
  const auto audio = toneRecording({{0, 0.0, 14.0}}, 14.0, 16000);
  const auto embeddings = extractor.extractEmbeddings(audio, seg);
  // Reuse saves the model run, not the entry: each window still gets its own embedding.
  ASSERT_EQ(embeddings.size(), 3u);
  EXPECT_EQ(embeddings[1].embedding256, embeddings[0].embedding256);
  // Warm-up, the first window and the third (another mask); the second reused.
  EXPECT_EQ(ml::InputRecorder::named(recorder)->count(), 3u);
}

}  // namespace offline_models_test
}  // namespace voxlet
