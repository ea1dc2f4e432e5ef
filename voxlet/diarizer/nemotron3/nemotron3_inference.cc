// One Nemotron 3 model pass: fill the set's inputs from the chunk and the
// speaker memory, predict into the set's output buffers, read them back.
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "voxlet/diarizer/nemotron3/nemotron3_models.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

using ml::MLMultiArrayDataType;

// Prefers the array the prediction returned under this name and falls back to the set's own output
// buffer when there is none.
ml::MLMultiArrayPtr outputOr(const ml::MLFeatureProvider& out, const std::string& name,
                             const ml::MLMultiArrayPtr& backing) {
  auto value = out.featureValue(name);
  if (value && value->type() == ml::MLFeatureType::multiArray && value->multiArrayValue())
    return value->multiArrayValue();
  return backing;
}

// Runs before an Output is returned, so a pass with NaN or infinity throws while the caller's
// cache and FIFO are still unchanged.
void requireFinite(const std::vector<float>& values, const char* what) {
  for (float v : values)
    if (!std::isfinite(v))
      throw Nemotron3Error::inferenceFailed(std::string("the model produced non-finite values in ") + what);
}

// The lengths must fit the configured capacities, and the vectors must hold at least that many
// rows of D values; longer vectors are allowed. runSplit copies length * D values without a
// further check and depends on this.
void checkState(const Nemotron3StreamingState& state, const Nemotron3Config& c) {
  const int64_t D = c.preEncoderDims;
  if (state.spkcacheLength < 0 || state.spkcacheLength > c.spkcacheLen || state.fifoLength < 0 ||
      state.fifoLength > c.fifoLen || static_cast<int64_t>(state.spkcache.size()) < state.spkcacheLength * D ||
      static_cast<int64_t>(state.fifo.size()) < state.fifoLength * D)
    throw Nemotron3Error::invalidState("the speaker cache (" + std::to_string(state.spkcacheLength) +
                                       " rows) or FIFO (" + std::to_string(state.fifoLength) +
                                       " rows) does not fit the model's inputs");
}

// Restarts the clock as it reads it, so successive calls time adjoining stages: input preparation,
// prediction, readback.
double since(std::chrono::steady_clock::time_point& t) {
  const double s = secondsSince(t);
  t = std::chrono::steady_clock::now();
  return s;
}

}  // namespace

// Hands the cache, the FIFO and the chunk to the model as separate inputs, each with its count of
// valid rows. The method is const but overwrites the set's input arrays, so one pass must end
// before the next begins.
Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int64_t chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
  checkState(state, config);
  if (chunkLength < 0 || chunkLength > config.chunkMelFrames())
    throw Nemotron3Error::invalidState("a chunk of " + std::to_string(chunkLength) + " mel frames does not fit " +
                                       std::to_string(config.chunkMelFrames()));
  Output out;
  auto t = std::chrono::steady_clock::now();
  memoryOptimizer->optimizedCopy(chunk, *chunkArray);
  memoryOptimizer->optimizedCopy(state.spkcache, *spkcacheArray);
  memoryOptimizer->optimizedCopy(state.fifo, *fifoArray);
  chunkLengthArray->data<int32_t>()[0] = static_cast<int32_t>(chunkLength);
  spkcacheLengthArray->data<int32_t>()[0] = static_cast<int32_t>(state.spkcacheLength);
  fifoLengthArray->data<int32_t>()[0] = static_cast<int32_t>(state.fifoLength);
  using V = ml::MLFeatureValue;
  ml::MLDictionaryFeatureProvider inputs({{"chunk", V::multiArray(chunkArray)},
                                          {"chunk_lengths", V::multiArray(chunkLengthArray)},
                                          {"spkcache", V::multiArray(spkcacheArray)},
                                          {"spkcache_lengths", V::multiArray(spkcacheLengthArray)},
                                          {"fifo", V::multiArray(fifoArray)},
                                          {"fifo_lengths", V::multiArray(fifoLengthArray)}});
  out.inputPrepSeconds = since(t);
  auto result = model->prediction(inputs, predictionOptions);
  out.predictSeconds = since(t);
  auto embs = outputOr(*result, "chunk_pre_encode_embs", embsBacking);
  if (!embs) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
  // floats copies the values out, so the result stays valid when the next pass reuses the output
  // buffers.
  out.predictions = floats(*outputOr(*result, "speaker_preds", predsBacking));
  out.highResPredictions = floats(*outputOr(*result, "speaker_preds_10ms", hiresBacking));
  out.chunkEmbeddings = floats(*embs);
  // Rounds up, so a partly filled group of mel frames still counts as a row: with a factor of 8,
  // 105 frames give (105 + 7) / 8 = 14. processComplete uses the same rounding for skipped chunks.
  out.chunkLength = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
  requireFinite(out.predictions, "speaker_preds");
  requireFinite(out.highResPredictions, "speaker_preds_10ms");
  requireFinite(out.chunkEmbeddings, "chunk_pre_encode_embs");
  out.readbackSeconds = since(t);
  return out;
}

// Computes the chunk embeddings here and gives the model one packed sequence instead of separate
// inputs. It fills the same Output fields as run, so the state update need not know which graph
// was used.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
  if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
    throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
  checkState(state, config);
  const int64_t E = config.chunkEncFrames(), D = config.preEncoderDims, P = config.packedFrames();
  const int64_t group = config.subsamplingFactor * config.melFeatures;
  // The multiplication below has 1024 written in and reads all E rows whatever chunkLength says,
  // so a shorter chunk span would be read past its end.
  if (group != 1024 || D != 512 || static_cast<int64_t>(chunk.size()) < E * group)
    throw Nemotron3Error::invalidState("a split pass needs " + std::to_string(E * 1024) +
                                       " chunk values in groups of 1024 and 512-wide embeddings, not " +
                                       std::to_string(chunk.size()));
  Output out;
  auto t = std::chrono::steady_clock::now();
  std::vector<float> emb(static_cast<size_t>(E * D));
  // Each row is subsamplingFactor mel frames laid end to end, 1024 values, which the projection
  // turns into one embedding of D values. Beta is 0, so emb is overwritten, not added to.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(E), static_cast<int>(D), 1024, 1.0f,
              chunk.data(), 1024, preEncodeProjection->data(), static_cast<int>(D), 0.0f, emb.data(),
              static_cast<int>(D));
  // Limits the row count to 0..E, where run would throw for a chunk length out of range.
  const int64_t c = std::min(E, std::max<int64_t>(0, (chunkLength + config.subsamplingFactor - 1) /
                                                        config.subsamplingFactor));
  const int64_t s = state.spkcacheLength, f = state.fifoLength, n = s + f + c;
  // The valid rows packed at the front, whatever the cache and FIFO capacities.
  std::vector<float> packed(static_cast<size_t>(P * D), 0.0f);
  // The order is cache, FIFO, chunk, oldest first. With s = 2, f = 9 and c = 14, the FIFO starts
  // at row 2, the chunk at row 11, and n is 25.
  std::copy_n(state.spkcache.begin(), s * D, packed.begin());
  std::copy_n(state.fifo.begin(), f * D, packed.begin() + s * D);
  std::copy_n(emb.begin(), c * D, packed.begin() + (s + f) * D);
  memoryOptimizer->optimizedCopy(packed, *packedArray);
  float* bias = attnBiasArray->data<float>();
  float* mask = outputMaskArray->data<float>();
  // Writes all P entries on each pass, since a previous pass with more valid rows would otherwise
  // leave its marks behind. The offsets come from the array because its elements need not be
  // adjacent.
  for (int64_t i = 0; i < P; ++i) {
    bias[attnBiasArray->offsetOfLinearIndex(i)] = i < n ? 0.0f : -30000.0f;
    mask[outputMaskArray->offsetOfLinearIndex(i)] = i < n ? 1.0f : 0.0f;
  }
  using V = ml::MLFeatureValue;
  ml::MLDictionaryFeatureProvider inputs({{"packed", V::multiArray(packedArray)},
                                          {"attn_bias", V::multiArray(attnBiasArray)},
                                          {"output_mask", V::multiArray(outputMaskArray)}});
  out.inputPrepSeconds = since(t);
  auto result = model->prediction(inputs, predictionOptions);
  out.predictSeconds = since(t);
  out.predictions = floats(*outputOr(*result, "speaker_preds", predsBacking));
  out.highResPredictions = floats(*outputOr(*result, "speaker_preds_10ms", hiresBacking));
  requireFinite(out.predictions, "speaker_preds");
  requireFinite(out.highResPredictions, "speaker_preds_10ms");
  out.readbackSeconds = since(t);
  // emb still holds all E rows, including those past the valid part; chunkLength tells the updater
  // how many count.
  out.chunkEmbeddings = std::move(emb);
  out.chunkLength = c;
  return out;
}

// Returns the values densely in row-major order, whatever padding the array has between rows.
// Layouts and types without a fast path are read element by element, which is slower but gives the
// same order.
std::vector<float> Nemotron3Models::floats(const ml::MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
  auto elementwise = [&] {
    for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<float>(array.number(i));
    return out;
  };
  if (count <= 0) return out;
  if (strides.empty() || strides.back() != 1) return elementwise();
  int64_t rows = 1, cols = count, rowStride = count;
  bool leadingOnes = shape.size() >= 2;
  for (size_t k = 0; k + 2 < shape.size(); ++k) leadingOnes = leadingOnes && shape[k] == 1;
  // With all leading dimensions 1, the array is a single matrix whose rows may be padded. Shape
  // [1, 3, 8] with a row stride of 16 gives rows = 3, cols = 8, and 8 values skipped after each
  // row.
  if (leadingOnes) {
    rows = shape[shape.size() - 2];
    cols = shape.back();
    rowStride = strides[strides.size() - 2];
  } else {
    // Any other shape must be fully dense to be copied as one long row: going backwards, each
    // stride has to equal the product of the dimensions after it.
    int64_t expected = 1;
    for (size_t k = shape.size(); k-- > 0;) {
      if (strides[k] != expected) return elementwise();
      expected *= shape[k];
    }
  }
  if (array.dataType() == MLMultiArrayDataType::float16) {
    const auto* source = array.data<ml::Float16>();
    // Converts the padding between rows too, but stops at the last value of the last row: 8 + 16 *
    // 2 = 40 values for 3 rows of 8 with stride 16.
    const int64_t span = cols + rowStride * (rows - 1);
    std::vector<float> wide(static_cast<size_t>(span));
    for (int64_t i = 0; i < span; ++i) wide[static_cast<size_t>(i)] = static_cast<float>(source[i]);
    for (int64_t r = 0; r < rows; ++r)
      std::copy_n(wide.begin() + r * rowStride, cols, out.begin() + r * cols);
    return out;
  }
  if (array.dataType() == MLMultiArrayDataType::float32) {
    const float* source = array.data<float>();
    for (int64_t r = 0; r < rows; ++r) std::copy_n(source + r * rowStride, cols, out.begin() + r * cols);
    return out;
  }
  return elementwise();
}

}  // namespace voxlet
