// Nemotron3Config: the settings of the Nemotron 3 streaming diarizer, with
// the presets that match each published model.
//
// Three time bases: a mel frame is 10 ms (hop 160 at 16 kHz); an encoder
// frame is subsamplingFactor mel frames (80 ms); an output frame is an
// encoder frame divided by upsampleFactor (10 ms), so output frames line up
// with mel frames. Chunk sizes, context, FIFO and speaker cache count encoder
// frames. The architecture's fields (speakers, widths, factors, rate) keep
// their defaults in every preset; a model set and a diarizer refuse a
// configuration they cannot run (`validate`).
//
// A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

struct Nemotron3Config {
  int64_t numSpeakers = 8;         // speaker slots: width of every prediction row
  int64_t preEncoderDims = 512;    // width of one pre-encoder embedding
  int64_t subsamplingFactor = 8;   // mel frames per encoder frame
  int64_t melFeatures = 128;       // mel bins per mel frame
  int64_t sampleRate = 16000;
  int64_t upsampleFactor = 8;      // output frames per encoder frame
  int64_t chunkLen = 0;            // core encoder frames per chunk
  int64_t chunkLeftContext = 0;
  int64_t chunkRightContext = 0;   // look-ahead encoder frames
  int64_t fifoLen = 0;             // FIFO capacity, encoder frames
  int64_t spkcacheLen = 0;         // speaker-cache capacity, encoder frames
  int64_t spkcacheUpdatePeriod = 0;  // fewest frames moved to the cache when the FIFO overflows
  float silenceThreshold = 0.2f;     // carried, not read
  float predScoreThreshold = 0.25f;  // floor of p and 1 − p in the cache scores
  float scoresBoostLatest = 0.05f;   // bonus of the newest frames in a compression
  float strongBoostRate = 0.75f;     // share of a speaker's cache room given the strong boost
  float weakBoostRate = 1.5f;        // share given the weak boost
  float minPosScoresRate = 0.5f;     // share that decides when non-positive scores are dropped
  int64_t spkcacheSilFramesPerSpk = 1;  // silence rows per speaker in a compressed cache
  int64_t maxIndex = 99999;             // sentinel of empty selections; above every score index
  bool debugMode = false;               // carried, not read
  std::string modelFileName;            // the compiled model bundle of this configuration
  bool splitGraph = false;              // the model computes its first layer on the CPU side
  bool operator==(const Nemotron3Config&) const = default;

  Nemotron3Config(int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                  int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

  static Nemotron3Config offline();
  static Nemotron3Config low();
  static Nemotron3Config veryLow();
  static Nemotron3Config ultraLow();
  static Nemotron3Config fast();
  static Nemotron3Config efficient();
  static Nemotron3Config fast24();
  static Nemotron3Config fast32();
  static Nemotron3Config fast128();
  // The preset of a name ("low", "fast32-split", …); a trailing "-int8" picks
  // the int8 model of the preset. Nothing for any other name.
  static std::optional<Nemotron3Config> preset(std::string_view name);

  int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
  int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
  // Frames of the packed model input: speaker cache, FIFO and chunk.
  int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
  float outputFrameSeconds() const { return 0.01f; }
  double chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
  double latencySeconds() const {
    return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
  }
  // The folder of the model repository that holds this configuration's model.
  std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic"; }

  // Throws Nemotron3Error(invalidState) for sizes that would divide by zero,
  // index outside the model's arrays or overflow the selection sentinel.
  void validate() const;
};

}  // namespace voxlet
