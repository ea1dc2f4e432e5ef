/*
 * Checks folder loading, inference passes, readback and the hub cache. The load tests write a
 * folder, damage or swap one part of it, and compare the error text that loadError returns. The
 * inference tests put recordingGraph in place of a real graph; it copies its inputs into a shared
 * Recorded, which the test reads after the pass. The hub tests publish files on the fixture's hub,
 * load through the cache, and use the files left on disk and the request list to show what was
 * fetched.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/nemotron3/testing/nemotron3_test_support.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet {
namespace nemotron3_models_test {

using namespace voxlet::testing;
using download::testing::readFile;
using download::testing::writeFile;

// Returns the error's text, or "loaded" when nothing was thrown, so that an unexpected success
// shows up as a readable mismatch. Exceptions of other types escape and fail the test.
std::string loadError(const Nemotron3Config& config, const fs::path& folder) {
  try {
    Nemotron3Models::load(config, folder);
  } catch (const Nemotron3Error& e) {
    EXPECT_EQ(e.kind(), Nemotron3Error::Kind::modelLoadFailed);
    return e.what();
  }
  return "loaded";
}

TEST(Nemotron3ModelsTest, WeightFilesAreCheckedWhenAFolderLoads) {
  registerNemotron3Kernels();
  TempFolder folder;
  const auto low = Nemotron3Config::low(), split = *Nemotron3Config::preset("fast32-split");
  const std::string prefix = "Failed to load Nemotron 3 diarization model: ";
  // The folder is still empty, so neither form of the graph exists.
  EXPECT_EQ(loadError(low, folder.path()),
            prefix + "Neither Nemotron3Diarizer_low.mlmodelc nor its .mlpackage found at " + folder.path().string());
  writeNemotron3Folder(folder.path(), low);
  // A single graph needs no projection file; the silence file may carry a stray byte.
  writeFile(folder / "learnable_sil_emb.bin", floatFileBytes(standInSilence()) + "x");
  auto models = Nemotron3Models::load(low, folder.path());
  EXPECT_EQ(models.silenceEmbedding.size(), 512u);
  // The last value being intact shows that the stray byte was dropped without shifting the floats
  // before it.
  EXPECT_EQ(models.silenceEmbedding[511], -20.0f);
  EXPECT_FALSE(models.preEncodeProjection);
  EXPECT_FALSE(models.packedArray);
  ASSERT_TRUE(models.embsBacking);
  EXPECT_EQ(models.predsBacking->dataType(), ml::MLMultiArrayDataType::float16);
  // The 541 packed frames are 264 of cache, 264 of FIFO and 13 of chunk; each gives 8
  // high-resolution rows, 4328 in all.
  EXPECT_EQ(models.hiresBacking->shape(), (std::vector<int64_t>{1, 541 * 8, 8}));  // cache, FIFO, chunk
  EXPECT_EQ(models.predictionOptions.outputBackings.size(), 3u);

  // An empty file is read as present with 0 floats, while a removed one is reported as missing, so
  // the two cases have different messages.
  writeFile(folder / "learnable_sil_emb.bin", "");
  EXPECT_EQ(loadError(low, folder.path()), prefix + "learnable_sil_emb.bin has 0 floats, expected 512");
  fs::remove(folder / "learnable_sil_emb.bin");
  EXPECT_EQ(loadError(low, folder.path()), prefix + "Missing learnable_sil_emb.bin in " + folder.path().string());

  writeNemotron3Folder(folder.path(), split);
  // 2,097,148 bytes is one float short of 1024 × 512 × 4. The loader checks the silence file
  // first, so getting the projection's message also shows that the silence file removed above is
  // back.
  writeFile(folder / "pre_encode_proj_t.bin", std::string(2097148, '\0'));
  EXPECT_EQ(loadError(split, folder.path()),
            prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string());
  // Writes the folder anew to replace the short projection file.
  writeNemotron3Folder(folder.path(), split);
  auto splitModels = Nemotron3Models::load(split, folder.path());
  ASSERT_TRUE(splitModels.preEncodeProjection);
  // 1024 × 512 values.
  EXPECT_EQ(splitModels.preEncodeProjection->size(), 524288u);
  EXPECT_FALSE(splitModels.embsBacking);
  EXPECT_EQ(splitModels.packedArray->shape(), (std::vector<int64_t>{1, 340, 512}));
}

TEST(Nemotron3ModelsTest, AGraphOfAnotherConfigurationIsRefusedAtLoad) {
  registerNemotron3Kernels();
  TempFolder folder;
  auto fastAsLow = Nemotron3Config::fast();
  // Borrows the name so that the loader finds the "low" graph; otherwise the load would stop at a
  // missing file and not reach the shape check.
  fastAsLow.modelFileName = Nemotron3Config::low().modelFileName;
  writeNemotron3Folder(folder.path(), Nemotron3Config::low());
  // checkShapes stops at the first input that is refused, so an error about the FIFO means that
  // the chunk and the speaker cache, which come before it, were accepted.
  const std::string error = loadError(fastAsLow, folder.path());
  // "fast" keeps a FIFO of 40 frames, the "low" graph expects 264.
  EXPECT_NE(error.find("the model's input fifo does not take [1, 40, 512]"), std::string::npos) << error;
}

TEST(Nemotron3ModelsTest, APackageIsCompiledAtEveryLoad) {
  registerNemotron3Kernels();
  TempFolder folder;
  const auto low = Nemotron3Config::low();
  writeNemotron3Folder(folder.path(), low);
  // With the compiled name gone, the loader falls back to the package beside it.
  fs::rename(folder / low.modelFileName, folder / "Nemotron3Diarizer_low.mlpackage");
  // The second round would find a compiled copy if the first had left one behind.
  for (int i = 0; i < 2; ++i) {
    auto models = Nemotron3Models::load(low, folder.path());
    EXPECT_TRUE(models.model);
    EXPECT_FALSE(fs::exists(folder / low.modelFileName));  // the compiled copy is not kept
  }
}

// Inference passes on scripted graphs that record what they were given.
struct Recorded {
  // Keyed by input name; a later pass overwrites the values of an earlier one.
  std::map<std::string, std::vector<float>> inputs;
};

// Builds a graph that answers with one constant in all its outputs and stores its inputs in
// `seen`. Its description comes from the configuration, and a NaN answer serves to provoke the
// check for non-finite output.
ml::MLModelPtr recordingGraph(const Nemotron3Config& c, std::shared_ptr<Recorded> seen, float answer = 0.25f) {
  auto description = ml::MLModelDescription::fromJson(nemotron3ModelDocument(c, json::object()));
  return scriptedModel(
      [c, seen, answer](const ml::MLFeatureProvider& in, ml::MLState*) {
        // Copied out because the models reuse their input arrays from pass to pass. The int32
        // lengths become floats too, which is why the tests compare them with float vectors.
        for (const auto& name : in.featureNames()) seen->inputs[name] = in.featureValue(name)->multiArrayValue()->toFloats();
        const int64_t P = c.packedFrames(), S = c.numSpeakers;
        std::map<std::string, ml::MLFeatureValue> out = {
            {"speaker_preds", halfArray({1, P, S}, std::vector<float>(static_cast<size_t>(P * S), answer))},
            {"speaker_preds_10ms", halfArray({1, P * 8, S}, std::vector<float>(static_cast<size_t>(P * 8 * S), answer))}};
        // A split graph has no embeddings output, since its first layer is computed outside the
        // graph.
        if (!c.splitGraph)
          out["chunk_pre_encode_embs"] = halfArray({1, c.chunkEncFrames(), c.preEncoderDims},
                                                   std::vector<float>(static_cast<size_t>(c.chunkEncFrames() * 512), answer));
        return out;
      },
      description);
}

TEST(Nemotron3InferenceTest, ASingleGraphPassFillsAndReadsBack) {
  const auto low = Nemotron3Config::low();
  auto seen = std::make_shared<Recorded>();
  Nemotron3Models models(low, recordingGraph(low, seen), standInSilence(), nullptr, 0);
  Nemotron3StreamingState state(low);
  state.spkcacheLength = 3;
  state.fifoLength = 2;
  state.fifo[0] = 4.5f;
  // Ten rows are given with a length of 17: the length reaches the graph as it is and is not
  // derived from the rows.
  auto out = models.run(std::vector<float>(10 * 128, 1.0f), 17, state, low);
  EXPECT_EQ(out.chunkLength, 3);  // 17 mel frames are three encoder frames
  EXPECT_EQ(seen->inputs["chunk_lengths"], std::vector<float>{17});
  EXPECT_EQ(seen->inputs["spkcache_lengths"], std::vector<float>{3});
  EXPECT_EQ(seen->inputs["fifo_lengths"], std::vector<float>{2});
  EXPECT_EQ(seen->inputs["fifo"][0], 4.5f);
  const auto& chunk = seen->inputs["chunk"];
  // The last value of the tenth row, the end of what was given.
  EXPECT_EQ(chunk[10 * 128 - 1], 1.0f);
  EXPECT_EQ(chunk[10 * 128], 0.0f);  // a short chunk leaves the rest zero
  // 541 frames × 8 speakers; the next line has 8 times as many, one set for each high-resolution
  // row.
  EXPECT_EQ(out.predictions.size(), 541u * 8);
  EXPECT_EQ(out.highResPredictions.size(), 541u * 64);
  EXPECT_EQ(out.chunkEmbeddings.size(), 13u * 512);
  EXPECT_EQ(out.predictions[5], 0.25f);
  // 200 rows are more than the array's 13 × 8 = 104, and a length of 0 gives no valid encoder
  // frames.
  EXPECT_EQ(models.run(std::vector<float>(200 * 128, 2.0f), 0, state, low).chunkLength, 0);
  EXPECT_EQ(seen->inputs["chunk"].size(), 104u * 128);  // a long chunk is cut
  // The array's final value comes from the chunk, so the cut keeps a full array.
  EXPECT_EQ(seen->inputs["chunk"].back(), 2.0f);

  try {
    models.runSplit(std::vector<float>(104 * 128), 104, state, low);
    // Reached when no exception came, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const Nemotron3Error& e) {
    EXPECT_STREQ(e.what(), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
  }
  Nemotron3Models broken(low, recordingGraph(low, seen, NAN), standInSilence(), nullptr, 0);
  try {
    broken.run(std::vector<float>(104 * 128), 104, state, low);
    ADD_FAILURE();
  } catch (const Nemotron3Error& e) {
    EXPECT_EQ(e.kind(), Nemotron3Error::Kind::inferenceFailed);
  }
  // 300 is more than the 264 FIFO frames the arrays hold.
  state.fifoLength = 300;
  EXPECT_THROW(models.run(std::vector<float>(104 * 128), 104, state, low), Nemotron3Error);
}

TEST(Nemotron3InferenceTest, ASplitPassPacksTheValidRowsAtTheFront) {
  const auto split = *Nemotron3Config::preset("fast32-split");
  auto seen = std::make_shared<Recorded>();
  // A projection that copies each frame group's first value to output 0.
  auto projection = std::make_shared<std::vector<float>>(1024 * 512, 0.0f);
  (*projection)[0] = 1.0f;
  Nemotron3Models models(split, recordingGraph(split, seen), standInSilence(), projection, 0);
  const int64_t E = split.chunkEncFrames(), P = split.packedFrames();
  std::vector<float> chunk(static_cast<size_t>(E * 1024), 0.0f);
  // Each encoder frame takes 8 × 128 = 1024 mel values. Marking the first one of frame j with j +
  // 1 makes projected row j start with j + 1, so a row can be recognised wherever it lands.
  for (int64_t j = 0; j < E; ++j) chunk[static_cast<size_t>(j * 1024)] = static_cast<float>(j + 1);

  // With no cache and no FIFO rows, the chunk's rows start at packed row 0.
  Nemotron3StreamingState empty(split);
  auto out = models.runSplit(chunk, 17, empty, split);
  EXPECT_EQ(out.chunkLength, 3);
  EXPECT_EQ(out.chunkEmbeddings.size(), static_cast<size_t>(E * 512));
  EXPECT_EQ(out.chunkEmbeddings[5 * 512], 6.0f);  // all rows are projected
  const auto& packed = seen->inputs["packed"];
  EXPECT_EQ(packed[0], 1.0f);
  EXPECT_EQ(packed[2 * 512], 3.0f);
  // Row 3 was projected and would start with 4, but 17 mel rows make three valid frames, so it is
  // not packed.
  EXPECT_EQ(packed[3 * 512], 0.0f);
  const auto& bias = seen->inputs["attn_bias"];
  const auto& mask = seen->inputs["output_mask"];
  ASSERT_EQ(bias.size(), static_cast<size_t>(P));
  // Rows 0 to 2 are valid and get a bias of 0; the rest up to the last get a large negative one.
  EXPECT_EQ((std::vector<float>{bias[0], bias[2], bias[3], bias[P - 1]}), (std::vector<float>{0, 0, -30000, -30000}));
  EXPECT_EQ((std::vector<float>{mask[0], mask[2], mask[3]}), (std::vector<float>{1, 1, 0}));

  Nemotron3StreamingState state(split);
  state.spkcacheLength = 2;
  state.fifoLength = 1;
  // The first value of the second cache row, which should appear at packed row 1.
  state.spkcache[512] = 7.0f;
  state.fifo[0] = 8.0f;
  // A chunk length of 0 leaves 2 cache rows + 1 FIFO row = 3 valid packed rows.
  out = models.runSplit(chunk, 0, state, split);
  EXPECT_EQ(out.chunkLength, 0);
  EXPECT_EQ(seen->inputs["packed"][512], 7.0f);
  EXPECT_EQ(seen->inputs["packed"][2 * 512], 8.0f);  // the FIFO right after the cache's valid rows
  EXPECT_EQ(seen->inputs["output_mask"][2], 1.0f);
  EXPECT_EQ(seen->inputs["output_mask"][3], 0.0f);
  // 1024 values fill a single encoder frame, and a split pass refuses a chunk that does not fill
  // its rows. The state is not the cause, as the pass above accepted it.
  EXPECT_THROW(models.runSplit(std::vector<float>(1024), 8, state, split), Nemotron3Error);
}

TEST(Nemotron3InferenceTest, ReadbackHonoursLayoutAndType) {
  // Half precision with padded rows: the padding never reaches the result.
  auto padded = ml::MLMultiArray::makeAligned({1, 3, 2}, ml::MLMultiArrayDataType::float16, {48, 16, 1}, 128, true);
  // The index is logical. With a row stride of 16, values 0 and 1 lie at offsets 0 and 1, and
  // value 2 at offset 16.
  for (int64_t i = 0; i < 6; ++i) padded->setNumber(i, static_cast<double>(i) + 0.5);
  // Offset 2 is the first padding slot after row 0; a reader that ignored the strides would return
  // 99 as its third value.
  padded->data<ml::Float16>()[2] = static_cast<ml::Float16>(99.0f);
  EXPECT_EQ(Nemotron3Models::floats(*padded), (std::vector<float>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
  auto ints = ml::MLMultiArray::make({2, 2}, ml::MLMultiArrayDataType::int32);
  for (int64_t i = 0; i < 4; ++i) ints->setNumber(i, static_cast<double>(i * 3));
  EXPECT_EQ(Nemotron3Models::floats(*ints), (std::vector<float>{0, 3, 6, 9}));
  auto dense = ml::MLMultiArray::make({2, 3, 2}, ml::MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 12; ++i) dense->setNumber(i, static_cast<double>(i));
  EXPECT_EQ(Nemotron3Models::floats(*dense)[11], 11.0f);
  // Strides {1, 2} place element (0, 1) at offset 2. Reading memory in order would give 0, 0, 5,
  // 0, while logical order gives 0, 5, 0, 0.
  auto transposed = ml::MLMultiArray::makeAligned({2, 2}, ml::MLMultiArrayDataType::float32, {1, 2}, 64, true);
  transposed->setNumber(1, 5.0);
  EXPECT_EQ(Nemotron3Models::floats(*transposed), (std::vector<float>{0, 5, 0, 0}));
}

// The hub road: a stale cache is thrown away, only what is missing or damaged is fetched.
class Nemotron3HubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registerNemotron3Kernels();
  }
  // Puts the configuration's files on the fixture's hub, with its hub subdirectory passed along
  // for their paths.
  void publish(const Nemotron3Config& c) {
    for (const auto& [path, content] : nemotron3Files(c, conversationNemotron3Settings(), c.hubSubdirectory()))
      hub.addFile("Voxworks/nemotron-3-diarization-coreml", "main", path, content);
  }
  // Spelt out instead of calling repositoryFolder, so a change of the cache's folder name makes
  // these tests fail.
  fs::path folder() const { return root / "nemotron-3-diarization"; }
};

TEST_F(Nemotron3HubTest, FetchesOnceMarksTheReleaseAndReusesTheCache) {
  const auto low = Nemotron3Config::low();
  publish(low);
  // The split files are on offer too, so their absence from the cache below shows a choice and not
  // a lack.
  publish(*Nemotron3Config::preset("fast32-split"));
  std::vector<download::DownloadProgress> progress;
  auto models = Nemotron3Models::loadFromHuggingFace(low, root, ml::MLComputeUnits::cpuOnly,
                                                     [&](const download::DownloadProgress& p) { progress.push_back(p); });
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(readFile(folder() / ".voxlet-nemotron3-weights"), "ga-2026-09-23\n");
  EXPECT_TRUE(fs::exists(folder() / "monolithic" / low.modelFileName / "metadata.json"));
  EXPECT_FALSE(fs::exists(folder() / "split"));
  EXPECT_FALSE(fs::exists(folder() / "pre_encode_proj_t.bin"));  // a single graph does not need it
  // From here on the list holds just the requests of later loads, so an empty one proves that the
  // cache sufficed.
  hub.server().clearRequests();
  Nemotron3Models::loadFromHuggingFace(low, root);
  EXPECT_TRUE(hub.server().requests().empty());

  // A split configuration brings its graph and the projection, nothing else.
  auto split = Nemotron3Models::loadFromHuggingFace(*Nemotron3Config::preset("fast32-split"), root);
  EXPECT_TRUE(split.preEncodeProjection);
  // The cached silence file has the right size for this configuration as well, so it is kept.
  EXPECT_TRUE(hub.requestsTo("learnable_sil_emb.bin").empty());
  EXPECT_EQ(hub.requestsTo("/resolve/main/pre_encode_proj_t.bin").size(), 1u);
}

TEST_F(Nemotron3HubTest, AMissingWeightFileIsFetchedAlone) {
  const auto low = Nemotron3Config::low();
  publish(low);
  Nemotron3Models::loadFromHuggingFace(low, root);
  fs::remove(folder() / "learnable_sil_emb.bin");
  hub.server().clearRequests();
  std::vector<download::DownloadProgress> progress;
  Nemotron3Models::loadFromHuggingFace(low, root, ml::MLComputeUnits::cpuOnly,
                                       [&](const download::DownloadProgress& p) { progress.push_back(p); });
  // The weight download is given no progress handler, and the graph, which would report progress,
  // is not fetched.
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(hub.requestsTo("/resolve/").size(), 1u);
  EXPECT_EQ(hub.requestsTo("/resolve/main/learnable_sil_emb.bin").size(), 1u);
}

TEST_F(Nemotron3HubTest, ACacheOfAnotherReleaseIsReplaced) {
  const auto low = Nemotron3Config::low();
  publish(low);
  struct Case {
    // Nullopt means that the folder has no marker file at all.
    std::optional<std::string> marker;
    std::optional<std::string> logged;  // the label named in the log; none: kept
  };
  // The first three differ in blanks around the current label and are kept; another label or no
  // marker leads to replacement.
  const std::vector<Case> cases = {{"ga-2026-09-23\n", std::nullopt},
                                   {"ga-2026-09-23", std::nullopt},
                                   {"  ga-2026-09-23 \n\n", std::nullopt},
                                   {"ga-2025-01-01\n", "ga-2025-01-01"},
                                   {std::nullopt, "an earlier release"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.value_or("(no marker)"));
    // Gives each round a complete cache before its marker is changed.
    Nemotron3Models::loadFromHuggingFace(low, root);
    fs::remove(folder() / ".voxlet-nemotron3-weights");
    if (c.marker) writeFile(folder() / ".voxlet-nemotron3-weights", *c.marker);
    // Belongs to no download, so its survival tells whether the folder was kept or deleted.
    writeFile(folder() / "left-by-an-old-release", "x");
    LogRecorder log;
    Nemotron3Models::loadFromHuggingFace(low, root);
    const bool replaced = c.logged.has_value();
    EXPECT_EQ(fs::exists(folder() / "left-by-an-old-release"), !replaced);
    if (replaced) {
      EXPECT_EQ(log.count("Nemotron3Models", "Cached Nemotron 3 models are from " + *c.logged +
                                                  "; replacing with ga-2026-09-23."),
                1);
    }
    fs::remove(folder() / "left-by-an-old-release");
  }
}

TEST_F(Nemotron3HubTest, DamagedOrHalfWrittenFoldersAreFetchedAgain) {
  const auto low = Nemotron3Config::low();
  publish(low);
  const fs::path graph = folder() / "monolithic" / low.modelFileName;
  struct Case {
    const char* what;
    // Run inside the loop, after a load has filled the folder it damages.
    std::function<void()> damage;
  };
  // The first case holds 1000 / 4 = 250 floats instead of 512, so fetch replaces the file before
  // the graph is loaded. The other three damage the graph's document.
  const std::vector<Case> cases = {
      {"a truncated silence file", [&] { writeFile(folder() / "learnable_sil_emb.bin", std::string(1000, '\0')); }},
      {"an interrupted graph download",
       [&] {
         fs::remove(graph / "metadata.json");
         writeFile(graph / "metadata.json.partial", "{\"back");
       }},
      {"a graph document cut short", [&] { writeFile(graph / "metadata.json", "{\"backend\": \"kern"); }},
      {"a graph without its document", [&] { fs::remove(graph / "metadata.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from a complete cache, whatever the previous one left.
    Nemotron3Models::loadFromHuggingFace(low, root);
    c.damage();
    auto models = Nemotron3Models::loadFromHuggingFace(low, root);
    EXPECT_EQ(models.silenceEmbedding.size(), 512u);
    EXPECT_EQ(readFile(folder() / ".voxlet-nemotron3-weights"), "ga-2026-09-23\n");
    // Repaired for good: the next load needs nothing from the hub.
    hub.server().clearRequests();
    Nemotron3Models::loadFromHuggingFace(low, root);
    EXPECT_TRUE(hub.server().requests().empty());
  }
}

TEST_F(Nemotron3HubTest, OfflineWithAnIncompleteCacheFailsWithoutDeletingIt) {
  const auto low = Nemotron3Config::low();
  publish(low);
  Nemotron3Models::loadFromHuggingFace(low, root);
  fs::remove(folder() / "learnable_sil_emb.bin");
  // The switch belongs to the class and not to an object, so it must be turned off again or later
  // loads would run offline too. EXPECT_THROW catches the error, so the reset below is reached.
  download::ModelHub::setOfflineMode(true);
  // The error comes from the first fetch, before the part that purges a folder, which is why the
  // graph is still there afterwards.
  EXPECT_THROW(Nemotron3Models::loadFromHuggingFace(low, root), download::DownloadError);
  download::ModelHub::setOfflineMode(false);
  EXPECT_TRUE(fs::exists(folder() / "monolithic" / low.modelFileName / "metadata.json"));
}

}  // namespace nemotron3_models_test
}  // namespace voxlet
