/*
 * Feeds synthetic tone recordings to the streaming diarizer and checks when chunks run, which mel
 * features reach the model, and what the frame counters, timeline and log show afterwards. Most of
 * it streams through small model folders that the fixture writes and loads. Where features matter,
 * the model keeps its inputs under a name, and the test reads them back by that name after
 * feeding. Sample counts can be exact because a live chunk runs only when its last mel frame has
 * its full window.
 */
#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace sortformer_diarizer_test {

using namespace voxlet::testing;

class SortformerDiarizerTest : public ::testing::Test {
 protected:
  void SetUp() override { registerBandEnergyKernels(); }

  // Band-energy models for `config`; with a recorder name every model step's
  // inputs are kept.
  SortformerModels models(const SortformerConfig& config, const std::string& recorder = "") {
    // A recorder wraps the real kernel: it takes the kernel's name and settings as its own
    // configuration, so the model still answers while its inputs are kept. The named recorder is
    // cleared first because chunksSeen() later finds it by the same name; two models compared in
    // one test therefore need different names.
    json kernelConfig = toneKernelSettings().toJson();
    std::string kernel = "sortformer-band-energy";
    if (!recorder.empty()) {
      ml::InputRecorder::named(recorder)->clear();
      kernelConfig = {{"recorder", recorder}, {"kernel", kernel}, {"kernelConfig", kernelConfig}};
      kernel = "recorder";
    }
    auto folder = writeModelFolder(temp / ("m" + std::to_string(count++) + ".mlmodelc"),
                                   streamingModelDocument(config, kernel, kernelConfig));
    return SortformerModels(config, ml::MLModel::load(folder), 0.0);
  }

  // The chunk features each model step saw, in order.
  static std::vector<std::vector<float>> chunksSeen(const std::string& recorder) {
    std::vector<std::vector<float>> out;
    for (const auto& call : ml::InputRecorder::named(recorder)->calls()) {
      auto chunk = call.at("chunk").multiArrayValue()->toFloats();
      // chunk_lengths gives the mel frames in use, and at 128 values per frame whatever follows
      // them in the tensor is cut off. A first chunk of 104 frames keeps 104 × 128 = 13,312
      // values.
      const int64_t length = static_cast<int64_t>(call.at("chunk_lengths").multiArrayValue()->number(0));
      chunk.resize(static_cast<size_t>(length * 128));
      out.push_back(std::move(chunk));
    }
    return out;
  }

  // Compares only positions that both lists have, and gives 0 for empty lists. A missing chunk is
  // invisible here, so tests that need equal chunk counts assert them first.
  static double maxDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    double worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      for (size_t k = 0; k < std::min(a[i].size(), b[i].size()); ++k)
        worst = std::max(worst, std::abs(static_cast<double>(a[i][k]) - b[i][k]));
    return worst;
  }

  TempFolder temp;
  int count = 0;
  // Six core frames, one of left and seven of right context. At eight mel frames per output frame,
  // the core is 48 mel frames, and the first chunk, which has no left context yet, is 48 + 56 =
  // 104. The sample counts in the tests rest on these numbers.
  const SortformerConfig config = SortformerConfig::balancedV2_1();
};

TEST_F(SortformerDiarizerTest, TheFirstChunkRunsOnceItsRightContextHasArrived) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models(config));
  auto audio = toneRecording({{1, 0.2, 0.9}}, 2.0, 16000);
  // The 104th mel frame lies 103 hops of 160 samples in and needs 200 samples beyond that: 103 ×
  // 160 + 200 = 16,680. One sample fewer must give no update, and the next single sample must give
  // the first.
  EXPECT_FALSE(diarizer.process(std::span(audio).first(16679), std::nullopt));
  auto update = diarizer.process(std::span(audio).subspan(16679, 1), std::nullopt);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->chunkResult.startFrame, 0);
  EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(diarizer.numFramesProcessed(), 6);
  // The next chunk needs 7,680 more samples.
  EXPECT_FALSE(diarizer.process(std::span(audio).subspan(16680, 7679), std::nullopt));
  // 7,680 is 48 core mel frames × 160 samples; the rest of this chunk had already arrived as the
  // first chunk's right context. It starts at frame 6 because only core frames move the count
  // forward.
  auto next = diarizer.process(std::span(audio).subspan(16680 + 7679, 1), std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->chunkResult.startFrame, 6);
}

TEST_F(SortformerDiarizerTest, PiecesOfAnySizeGiveTheFeaturesOfTheWholeRecording) {
  auto audio = toneRecording({{0, 0.3, 1.6}, {2, 1.4, 3.1}}, 4.0, 16000);
  SortformerDiarizer whole(config, DiarizerTimelineConfig::sortformerDefault());
  whole.initialize(models(config, "whole"));
  whole.process(audio, std::nullopt);
  whole.finalizeSession();

  SortformerDiarizer pieces(config, DiarizerTimelineConfig::sortformerDefault());
  pieces.initialize(models(config, "pieces"));
  std::mt19937 rng(3);
  for (size_t at = 0; at < audio.size();) {
    // The fixed seed repeats the same piece sizes on every run. A piece may be shorter than one
    // 160-sample hop or span many, and it is never empty, so the loop always moves on.
    size_t n = std::min<size_t>(audio.size() - at, 1 + rng() % 3000);
    pieces.process(std::span(audio).subspan(at, n), std::nullopt);
    at += n;
  }
  pieces.finalizeSession();

  auto a = chunksSeen("whole"), b = chunksSeen("pieces");
  ASSERT_EQ(a.size(), b.size());
  EXPECT_LT(maxDifference(a, b), 1e-3);
  EXPECT_EQ(whole.numFramesProcessed(), pieces.numFramesProcessed());

  // The whole-recording loader cuts the same chunks.
  SortformerFeatureLoader loader(config, audio);
  std::vector<std::vector<float>> loaded;
  while (auto chunk = loader.next()) loaded.push_back(chunk->chunkFeatures);
  // The loader sees the whole recording at once and has no stream state, so this also checks the
  // chunk edges and the tail, not merely that two streams agree with each other.
  ASSERT_EQ(loaded.size(), a.size());
  EXPECT_LT(maxDifference(a, loaded), 1e-3);
}

TEST_F(SortformerDiarizerTest, CaptureBuffersAt48kHzKeepTheResamplerStateAcrossCalls) {
  // Speech-like material: tones switching on and off between buffers.
  auto audio48 = toneRecording({{0, 0.3, 1.1}, {1, 1.0, 2.2}, {2, 2.5, 3.6}, {0, 3.4, 5.0}}, 5.5, 48000);
  // The reference converts the recording in one go, so it has no buffer edges. 4,096 samples at 48
  // kHz are 1,365.33 at 16 kHz: a buffer alone does not come to a whole number of samples, and the
  // stream has to carry the remainder and the filter history into the next call.
  auto audio16 = AudioConverter::withSampleRate(16000).resampleWithAVAudio(audio48, 48000, 16000);

  auto run = [&](const std::string& name, auto feed) {
    SortformerDiarizer d(config, DiarizerTimelineConfig::sortformerDefault());
    d.initialize(models(config, name));
    feed(d);
    d.finalizeSession();
    return std::make_pair(chunksSeen(name), d.numFramesProcessed());
  };
  auto reference = run("at-once", [&](SortformerDiarizer& d) { d.process(audio16, std::nullopt); });
  auto streamed = run("buffers", [&](SortformerDiarizer& d) {
    for (size_t at = 0; at < audio48.size(); at += 4096)
      d.process(std::span(audio48).subspan(at, std::min<size_t>(4096, audio48.size() - at)), 48000.0);
  });
  ASSERT_EQ(streamed.first.size(), reference.first.size());
  EXPECT_EQ(streamed.second, reference.second);
  const double streamedError = maxDifference(streamed.first, reference.first);
  EXPECT_LT(streamedError, 0.05);

  // Converting each buffer on its own is what this guards against: it differs
  // visibly from the whole conversion.
  auto separate = run("separate", [&](SortformerDiarizer& d) {
    for (size_t at = 0; at < audio48.size(); at += 4096) {
      auto piece = std::span(audio48).subspan(at, std::min<size_t>(4096, audio48.size() - at));
      d.process(AudioConverter::withSampleRate(16000).resampleWithAVAudio(piece, 48000, 16000), std::nullopt);
    }
  });
  // The bound scales with the streamed error and adds 0.5, so it still means something when that
  // error is near zero. With the error under 0.05 as checked above, it is at most 1.5.
  EXPECT_GT(maxDifference(separate.first, reference.first), 20 * streamedError + 0.5);
}

TEST_F(SortformerDiarizerTest, AudioAt16kHzOrWithoutARateIsNotConverted) {
  auto audio = toneRecording({{3, 0.1, 1.5}}, 2.5, 16000);
  SortformerDiarizer a(config, DiarizerTimelineConfig::sortformerDefault());
  a.initialize(models(config, "no-rate"));
  a.process(audio, std::nullopt);
  SortformerDiarizer b(config, DiarizerTimelineConfig::sortformerDefault());
  b.initialize(models(config, "same-rate"));
  b.process(audio, 16000.0);
  // Exact equality rather than a tolerance: a rate equal to the target must give the very same
  // features as no rate at all.
  EXPECT_EQ(chunksSeen("no-rate"), chunksSeen("same-rate"));
}

TEST_F(SortformerDiarizerTest, AStreamShorterThanOneChunkFinalizesEmpty) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models(config));
  // The limit for a finalized stream is 16,368 samples, 312 fewer than a live chunk waits for,
  // because finalizing pads the end and so completes the 104 mel frames of the first chunk. At
  // 16,367 even the padded tail falls short, and the session ends with nothing.
  std::vector<float> audio(16367, 0.01f);
  EXPECT_FALSE(diarizer.process(audio, std::nullopt));
  EXPECT_FALSE(diarizer.finalizeSession());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_EQ(diarizer.timeline().numFrames(), 0);

  // One more sample makes exactly one chunk once the tail is flushed.
  SortformerDiarizer one(config, DiarizerTimelineConfig::sortformerDefault());
  one.initialize(models(config));
  std::vector<float> enough(16368, 0.01f);
  EXPECT_FALSE(one.process(enough, std::nullopt));
  EXPECT_TRUE(one.finalizeSession());
  EXPECT_EQ(one.numFramesProcessed(), 13);
}

TEST_F(SortformerDiarizerTest, FinalizeMakesEveryFrameFinalOnceAndDropsLaterAudio) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models(config));
  auto audio = toneRecording({{1, 0.5, 2.3}}, 3.0, 16000);
  diarizer.process(audio, std::nullopt);
  // Before the flush, 1 + floor((48,000 - 200) / 160) = 299 mel frames have full windows, which
  // already covers the 296 of five chunks. So 30 frames are final here, and finalizing has only
  // the last 7 to add.
  const int64_t before = diarizer.numFramesProcessed();
  LogRecorder log;
  auto update = diarizer.finalizeSession();
  ASSERT_TRUE(update);
  // 48,000 samples make 301 mel frames: five chunks (104 + 4 × 48 frames), so
  // 30 core frames and the last chunk's 7 right-context frames; the last
  // 5 mel frames are under one core and get no output frame.
  const int64_t total = diarizer.numFramesProcessed();
  EXPECT_GT(total, before);
  EXPECT_EQ(total, 37);
  EXPECT_EQ(diarizer.timeline().numTentativeFrames(), 0);
  EXPECT_EQ(diarizer.timeline().numFinalizedFrames(), total);
  auto speaker = diarizer.timeline().speakers().at(1);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  ASSERT_EQ(speaker->finalizedSegmentCount(), 1);

  EXPECT_FALSE(diarizer.finalizeSession());
  EXPECT_FALSE(diarizer.process(audio, std::nullopt));
  diarizer.addAudio(audio, std::nullopt);
  EXPECT_FALSE(diarizer.process());
  // Audio was offered twice after the end, through process() and through addAudio(), yet the
  // warning appears once, so a capture queue that keeps running does not flood the log.
  EXPECT_EQ(log.count("SortformerDiarizerPipeline",
                      "Audio added after finalizeSession is ignored; call reset() to start a new session"),
            1);
  EXPECT_EQ(diarizer.numFramesProcessed(), total);

  diarizer.reset();
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_TRUE(diarizer.timeline().speakers().empty());
  EXPECT_TRUE(diarizer.process(audio, std::nullopt));
}

TEST_F(SortformerDiarizerTest, WithoutModelsAudioIsFramedButBoundedAndProcessingFails) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  EXPECT_FALSE(diarizer.isAvailable());
  std::vector<float> second(16000, 0.02f);
  try {
    // The samples are taken in and framed even though the call then throws for want of a model;
    // the checks on bufferedMelFrames() below rest on this.
    diarizer.process(second, std::nullopt);
    FAIL() << "processed";
  } catch (const SortformerError& e) {
    EXPECT_EQ(e.kind(), SortformerError::Kind::notInitialized);
  }
  // An hour of calls that all fail must not pile up mel frames.
  for (int i = 0; i < 600; ++i) EXPECT_THROW(diarizer.process(second, 48000.0), SortformerError);
  EXPECT_LE(diarizer.bufferedMelFrames(), config.chunkMelFrames() + config.coreFrames());
  EXPECT_GT(diarizer.bufferedMelFrames(), 0);
  EXPECT_THROW(diarizer.finalizeSession(), SortformerError);
  EXPECT_THROW(diarizer.process(), SortformerError);

  // Installing models starts a new stream: the earlier audio is gone.
  diarizer.initialize(models(config));
  EXPECT_EQ(diarizer.bufferedMelFrames(), 0);
  // One sample short of a first chunk: had earlier mel frames survived the installation, they
  // would have completed it and given an update.
  std::vector<float> almost(16679, 0.02f);
  EXPECT_FALSE(diarizer.process(almost, std::nullopt));
}

TEST_F(SortformerDiarizerTest, AFailingModelStepReachesTheCallerAndNotTheTimeline) {
  // A model that answers without speaker probabilities.
  auto document = streamingModelDocument(config, "zeros", nullptr);
  // Renaming the first output leaves a model that loads and runs but lacks the output the diarizer
  // looks for, so the failure comes from the step and not from loading.
  document["outputs"][0]["name"] = "other_preds";
  document.erase("kernelConfig");
  auto folder = writeModelFolder(temp / "Broken.mlmodelc", document);
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(SortformerModels(config, ml::MLModel::load(folder), 0.0));
  auto audio = toneRecording({{0, 0.0, 2.0}}, 2.0, 16000);
  try {
    diarizer.process(audio, std::nullopt);
    FAIL() << "processed";
  } catch (const SortformerError& e) {
    EXPECT_STREQ(e.what(), "Inference failed: Missing speaker_preds or speaker_preds_out");
  }
  // The step throws before its results are stored, so the counter, the timeline and the FIFO still
  // read as they did at the start.
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_EQ(diarizer.timeline().numFrames(), 0);
  EXPECT_EQ(diarizer.state().fifoLength, 0);
}

TEST_F(SortformerDiarizerTest, ReadersMayWatchWhileTheStreamIsFed) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models(config));
  auto audio = toneRecording({{0, 0.5, 3.0}, {1, 3.2, 6.0}}, 6.5, 48000);
  std::atomic<bool> done{false};
  std::atomic<int64_t> watched{0};
  // The reader takes the diarizer's lock and the timeline's in separate calls, not holding one
  // while asking for the other, so it cannot deadlock with the feeding loop, which nests them.
  // Only this thread writes watched, so reading and then storing it needs no single atomic step.
  std::thread reader([&] {
    while (!done) {
      watched = std::max<int64_t>(watched, diarizer.numFramesProcessed());
      for (const auto& [slot, speaker] : diarizer.timeline().speakers()) (void)speaker->finalizedSegments();
      (void)diarizer.state().fifoLength;
    }
  });
  for (size_t at = 0; at < audio.size(); at += 4096)
    diarizer.process(std::span(audio).subspan(at, std::min<size_t>(4096, audio.size() - at)), 48000.0);
  diarizer.finalizeSession();
  done = true;
  reader.join();
  EXPECT_LE(watched.load(), diarizer.numFramesProcessed());
  EXPECT_EQ(diarizer.timeline().speakers().size(), 2u);
}

TEST_F(SortformerDiarizerTest, CleanupReleasesTheModels) {
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models(config));
  EXPECT_TRUE(diarizer.isAvailable());
  // 20,000 samples are enough for one chunk (16,680), so the counter stands at 6 before cleanup
  // and the 0 afterwards is a real change.
  diarizer.process(std::vector<float>(20000, 0.01f), std::nullopt);
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_THROW(diarizer.process(std::vector<float>(20000, 0.01f), std::nullopt), SortformerError);
}

TEST_F(SortformerDiarizerTest, FixedValuesComeFromTheConfiguration) {
  auto timelineConfig = DiarizerTimelineConfig::sortformerDefault();
  timelineConfig.numSpeakers = 2;
  for (const auto& c : {SortformerConfig::fastV2_1(), SortformerConfig::balancedV2_1(),
                        SortformerConfig::highContextV2(), SortformerConfig::efficientV2_1()}) {
    SortformerDiarizer diarizer(c, timelineConfig);
    EXPECT_EQ(diarizer.timeline().config().numSpeakers, 4);
    // Exact on purpose: dividing 1 by a double 0.08 gives 12.5 and would fail, while the
    // single-precision duration gives this value.
    EXPECT_EQ(*diarizer.modelFrameHz(), 12.50000027939678);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
  }
}

TEST_F(SortformerDiarizerTest, AModelBuiltForOtherSizesIsInstalledWithAnError) {
  auto document = streamingModelDocument(config, "sortformer-band-energy", toneKernelSettings().toJson());
  // Only the FIFO length differs from the configuration (40 against 188). The mismatch is logged
  // but does not stop the installation, so the diarizer reports itself available and the usual
  // message follows.
  document["metadata"]["creatorDefined"]["fifo_len"] = "40";
  auto folder = writeModelFolder(temp / "Mismatch.mlmodelc", document);
  LogRecorder log;
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(SortformerModels(config, ml::MLModel::load(folder), 0.0));
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(log.count("SortformerDiarizerPipeline",
                      "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
                      "produces incorrect and much slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, "
                      "rightCtx=7, fifoLen=188, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, "
                      "fifoLen=40, spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching "
                      "the model variant."),
            1);
  EXPECT_EQ(log.count("SortformerDiarizerPipeline", "Sortformer initialized with pre-loaded models"), 1);
}

TEST_F(SortformerDiarizerTest, LoadingFromAPathInstallsTheModel) {
  auto folder = writeModelFolder(temp / "Local.mlmodelc", streamingModelDocument(config, "sortformer-band-energy",
                                                                                toneKernelSettings().toJson()));
  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  EXPECT_THROW(diarizer.initialize(temp / "Nowhere.mlmodelc", std::nullopt), ml::MLModelError);
  EXPECT_FALSE(diarizer.isAvailable());
  LogRecorder log;
  diarizer.initialize(folder, ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(log.count("SortformerDiarizerPipeline", "Sortformer initialized in "), 1);
}

}  // namespace sortformer_diarizer_test
}  // namespace voxlet
