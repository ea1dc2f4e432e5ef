// Stand-in Nemotron model sets for tests and benchmarks, served through the
// model runtime's kernel backend, so that they are written to folders (or
// published on the loopback hub), downloaded and loaded like published sets.
//
// The audio spells its own tokens. The encoder stand-in reads the mel input:
// each 80 ms encoder frame is the mean of its eight mel frames, and a frame
// whose loudest mel bin stands above a level is speech, with that bin as its
// word. The encoder counts the frames it has encoded in its channel cache (or
// its model state), so every frame carries its position in the stream; the
// joint stand-ins emit, for a speech frame at position p with bin b, the word
// token (p mod 8) × 128 + b unless it is the token just fed to the prediction
// network, and before the stream's first word (the prediction network fed
// nothing yet) the language tag of the encoder's prompt. A dropped, repeated or
// misplaced chunk therefore shows in the tokens, and so does a stream whose
// encoder caches were not carried. Every decode path (bare, B1, B2, B3+B1 and
// the batched speculative joint) gives the same tokens for the same audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::testing {

// The stand-ins' vocabulary: 1,024 word tokens, four language tags, a full
// stop, a bare word mark and an unknown piece; the blank is 1,040.
inline constexpr int64_t kNemotronStandInVocab = 1040;
inline constexpr int64_t kNemotronStandInBlank = 1040;
inline constexpr int64_t kNemotronStandInTagEn = 1024;
inline constexpr int64_t kNemotronStandInTagDe = 1025;
inline constexpr int64_t kNemotronStandInTagFr = 1026;
inline constexpr int64_t kNemotronStandInTagJa = 1027;
inline constexpr int64_t kNemotronStandInFullStop = 1028;
inline constexpr int64_t kNemotronStandInWordMark = 1029;
// The encoder's width and the prediction network's state width and layers.
inline constexpr int64_t kNemotronStandInEncoderDim = 4;
inline constexpr int64_t kNemotronStandInDecoderHidden = 8;

struct NemotronStandInOptions {
  int64_t chunkMelFrames = 112;
  int64_t preEncodeCache = 9;
  // Step models written besides the encoder.
  bool decoder = true;
  bool joint = true;
  bool decoderJoint = false;
  bool decoderJointArgmax = false;
  bool decoderJointNoEncProj = false;
  bool jointBatched = false;
  int64_t batchedK = 4;
  // The encoder also gives "encoder_proj" (needed by B3+B1 and speculative).
  bool projection = false;
  ml::MLMultiArrayDataType projectionType = ml::MLMultiArrayDataType::float32;
  ml::MLMultiArrayDataType logitsType = ml::MLMultiArrayDataType::float32;
  // Caches in a model state instead of cache inputs and outputs.
  bool statefulEncoder = false;
  // Encoder outputs left out ("cache_len_out", say).
  std::vector<std::string> omittedEncoderOutputs;
  // Models written as ".mlpackage" instead of ".mlmodelc".
  bool packages = false;
  // The score of the chosen token (every other token scores 0).
  float chosenLogit = 8.0f;
  // Speech in this bin counts only while the encoder has encoded fewer than
  // `fragileBefore` frames since its caches were last zero (a model that
  // stalls later in a stream, which blank-span rescue recovers).
  std::optional<int> fragileBin;
  int64_t fragileBefore = 0;
  // When set, every model records its inputs in the InputRecorder named
  // `recorderPrefix` + the model's stem ("encoder", "decoder_joint", ...).
  std::string recorderPrefix;
  // Language tags before the first word of a stream.
  bool languageTags = true;
  // Benchmarks: models that cost next to nothing (every answer prebuilt,
  // every frame silent), with this many encoder frames per chunk.
  bool free = false;
  std::optional<int64_t> freeEncoderFrames;

  // Faults. The encoder fails when asked to encode from this stream position
  // on (once, or every time); the step models fail when they score a frame at
  // this position as speech (once), or any speech frame of this bin (every time).
  std::optional<int64_t> encoderFailsOnceAt;
  std::optional<int64_t> encoderFailsAt;
  std::optional<int64_t> stepFailsOnceAt;
  std::optional<int> stepFailsOnBin;
};

// Registers the stand-in kernels (idempotent).
void registerNemotronStandInKernels();

// A multilingual variant folder ("metadata.json", "tokenizer.json", the encoder
// and the chosen step models); returns the relative paths of the files written.
std::vector<std::string> writeNemotronMultilingualStandIn(const std::filesystem::path& folder,
                                                          const NemotronStandInOptions& options = {});
// An English model set folder ("encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
// "joint.mlmodelc", the optional "decoder_joint.mlmodelc", "tokenizer.json",
// "metadata.json" and the registry's "preprocessor.mlmodelc").
std::vector<std::string> writeNemotronEnglishStandIn(const std::filesystem::path& folder,
                                                     const NemotronStandInOptions& options = {});

// The word token of a speech frame and its vocabulary piece ("▁b<bin>p<p mod 8>").
int64_t nemotronStandInWord(int64_t position, int bin);
std::string nemotronStandInPiece(int64_t token);

// Mel bins whose tone the mel extractor places in the bin itself, in order.
const std::vector<int>& nemotronStandInBins();
// A tone in a bin's band.
double nemotronStandInToneFrequency(int bin);

struct NemotronSpokenWord {
  int64_t frame;  // encoder frame of the stream (80 ms each)
  int bin;
};
// Silence with each word's tone (amplitude 0.3) over its 80 ms frame.
std::vector<float> renderNemotronWords(const std::vector<NemotronSpokenWord>& words, int64_t totalSamples);
// The word tokens the stand-ins give for the words when the stream starts at
// frame 0 and every frame is encoded once, in order.
std::vector<int64_t> expectedNemotronWords(const std::vector<NemotronSpokenWord>& words);
// `count` words, one every `spacing` frames from `firstFrame`, cycling through the bins.
std::vector<NemotronSpokenWord> nemotronWordScript(int64_t count, int64_t firstFrame = 2, int64_t spacing = 3);

}  // namespace voxlet::testing
