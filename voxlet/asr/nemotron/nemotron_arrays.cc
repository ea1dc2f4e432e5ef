/*
 * Copies frames between model arrays whose element type and strides may vary, and scans arrays for
 * their largest or first non-zero value. The copying functions follow one path: check the source,
 * check the index or geometry, then allocate a float32 result or check the caller's buffer, and
 * only then copy. The copy helpers do no checking themselves, so the checks must come first.
 * Nothing is kept between calls; the caller carries the mel cache from one chunk to the next.
 */
#include "voxlet/asr/nemotron/nemotron_arrays.h"

#include <algorithm>
#include <string>

#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet::NemotronArrays {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// A rank-3 (or higher, trailing dimensions read at 0) float array with a
// first dimension to read index 0 from.
void requireFrames(const MLMultiArray& a, std::string_view what) {
  requireFloatArray(a, what);
  if (a.shape().size() < 3 || a.shape()[0] < 1)
    throw ASRError::processingFailed(std::string(what) + " has shape " + shapeText(a.shape()) +
                                     ", expected [1, channels, frames]");
}

// The copies write consecutive floats through the raw pointer, so the destination must be dense
// float32. It may be larger than width; the elements after the first width keep their old values.
void requireDestination(MLMultiArray& d, int64_t width, std::string_view what) {
  if (d.dataType() != MLMultiArrayDataType::float32 || !isDense(d) || d.count() < width)
    throw ASRError::processingFailed("The reusable " + std::string(what) + " array cannot take " +
                                     std::to_string(width) + " float32 values");
}

// Valid frames are 0 to frames - 1, so an empty source refuses even frame 0. The slice functions
// rely on this when they ask for step 0.
void requireIndex(int64_t t, int64_t frames, std::string_view what) {
  if (t < 0 || t >= frames)
    throw ASRError::processingFailed("Frame " + std::to_string(t) + " is outside the " + std::to_string(frames) +
                                     " frames of " + std::string(what));
}

// Element [0, i, j] of a float array (trailing dimensions at 0).
inline float at(const MLMultiArray& a, int64_t i, int64_t j) {
  // Index 0 in the first dimension adds nothing to the offset, so strides()[0] is not needed. With
  // strides {8, 4, 1}, element [0, 1, 1] is at storage offset 5.
  return readFloatAt(a, i * a.strides()[1] + j * a.strides()[2]);
}

// Neighbouring elements of a column lie strides()[1] apart, so they are gathered one by one. The
// caller has already checked t, and out must have room for shape()[1] floats.
void copyColumn(const MLMultiArray& source, int64_t t, float* out) {
  const int64_t d = source.shape()[1];
  for (int64_t i = 0; i < d; ++i) out[i] = at(source, i, t);
}

void copyRow(const MLMultiArray& source, int64_t t, float* out) {
  const int64_t p = source.shape()[2];
  // A block copy is right only if the row is contiguous and already float32. Padding between rows
  // does no harm, since the row's start is found through strides()[1].
  if (source.dataType() == MLMultiArrayDataType::float32 && source.strides()[2] == 1) {
    std::copy_n(source.data<float>() + t * source.strides()[1], p, out);
    return;
  }
  for (int64_t i = 0; i < p; ++i) out[i] = at(source, t, i);
}

}  // namespace

bool isDense(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  // Walks from the last dimension to the first, with expected holding the product of the sizes
  // already passed. Shape [1, 2, 2] with strides {8, 4, 1} fails at the middle dimension, where 4
  // is found and 2 expected.
  int64_t expected = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    // A dimension of size 1 is only ever indexed at 0, so its stride cannot move an element and is
    // ignored.
    if (shape[k] > 1 && strides[k] != expected) return false;
    expected *= shape[k];
  }
  return true;
}

bool isStepShape(const MLMultiArray& array, int64_t width) {
  const auto& s = array.shape();
  return s.size() == 3 && s[0] == 1 && s[1] == width && s[2] == 1;
}

// readFloatAt treats whatever is not float32 as float16, so other types have to be stopped here
// before an element is read.
void requireFloatArray(const MLMultiArray& array, std::string_view what) {
  if (array.dataType() != MLMultiArrayDataType::float32 && array.dataType() != MLMultiArrayDataType::float16)
    throw ASRError::processingFailed(std::string(what) + " is " + std::string(ml::dataTypeName(array.dataType())) +
                                     ", expected float32 or float16");
}

ml::MLMultiArrayPtr prependMelCache(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                    int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache) {
  // totalMelFrames may equal preEncodeCache; the chunk then gets no room and m below is 0.
  if (melFeatures < 1 || preEncodeCache < 0 || totalMelFrames < preEncodeCache)
    throw ASRError::processingFailed("Mel geometry does not fit the encoder input");
  requireFrames(chunkMel, "The chunk's mel");
  if (chunkMel.shape()[1] < melFeatures)
    throw ASRError::processingFailed("The chunk's mel has fewer than " + std::to_string(melFeatures) + " bins");
  auto result = MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
  float* r = result->data<float>();
  // The cache is written before the chunk. If it holds more than preEncodeCache frames, the chunk
  // overwrites the surplus where the two overlap; a shorter cache leaves zeros between its last
  // frame and the chunk.
  if (melCache) {
    requireFrames(*melCache, "The mel cache");
    if (melCache->shape()[1] < melFeatures)
      throw ASRError::processingFailed("The mel cache has fewer than " + std::to_string(melFeatures) + " bins");
    const int64_t n = std::min(melCache->shape()[2], totalMelFrames);
    for (int64_t f = 0; f < melFeatures; ++f)
      for (int64_t j = 0; j < n; ++j) r[f * totalMelFrames + j] = at(*melCache, f, j);
  }
  // With 5 total frames, 2 of them for the cache, a chunk of 6 frames gives m = min(3, 6) = 3, and
  // its last 3 frames are left out.
  const int64_t m = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
  for (int64_t f = 0; f < melFeatures; ++f) {
    float* row = r + f * totalMelFrames + preEncodeCache;
    if (chunkMel.dataType() == MLMultiArrayDataType::float32 && chunkMel.strides()[2] == 1) {
      std::copy_n(chunkMel.data<float>() + f * chunkMel.strides()[1], m, row);
    } else {
      for (int64_t j = 0; j < m; ++j) row[j] = at(chunkMel, f, j);
    }
  }
  return result;
}

ml::MLMultiArrayPtr extractMelCache(const MLMultiArray& chunkMel, int64_t melFeatures, int64_t preEncodeCache) {
  if (melFeatures < 1 || preEncodeCache < 0) throw ASRError::processingFailed("Mel geometry is not positive");
  requireFrames(chunkMel, "The chunk's mel");
  if (chunkMel.shape()[1] < melFeatures)
    throw ASRError::processingFailed("The chunk's mel has fewer than " + std::to_string(melFeatures) + " bins");
  const int64_t a = chunkMel.shape()[2];
  // The copy starts at frame a - n: with 6 frames and a carry-over of 2 it takes frames 4 and 5. A
  // chunk shorter than the carry-over is kept whole, so the result can be narrower than
  // preEncodeCache.
  const int64_t n = std::min(a, preEncodeCache);
  auto result = MLMultiArray::make({1, melFeatures, n}, MLMultiArrayDataType::float32);
  float* r = result->data<float>();
  for (int64_t f = 0; f < melFeatures; ++f)
    for (int64_t j = 0; j < n; ++j) r[f * n + j] = at(chunkMel, f, a - n + j);
  return result;
}

ml::MLMultiArrayPtr extractEncoderStep(const MLMultiArray& encoded, int64_t t) {
  requireFrames(encoded, "The encoder output");
  requireIndex(t, encoded.shape()[2], "the encoder output");
  auto step = MLMultiArray::make({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
  copyColumn(encoded, t, step->data<float>());
  return step;
}

// Gives the same values as extractEncoderStep but writes into the caller's array, which saves an
// allocation for each frame. The destination is checked before the first write, so a refused call
// leaves it unchanged.
void fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded, int64_t t) {
  requireFrames(encoded, "The encoder output");
  requireIndex(t, encoded.shape()[2], "the encoder output");
  requireDestination(destination, encoded.shape()[1], "encoder step");
  copyColumn(encoded, t, destination.data<float>());
}

// Here time is the second dimension and the features are the third, the reverse of the encoder
// output. That is why t is checked against shape()[1] and a row is copied.
ml::MLMultiArrayPtr extractEncoderProjStep(const MLMultiArray& encoderProj, int64_t t) {
  requireFrames(encoderProj, "The encoder projection");
  requireIndex(t, encoderProj.shape()[1], "the encoder projection");
  auto step = MLMultiArray::make({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
  copyRow(encoderProj, t, step->data<float>());
  return step;
}

void fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& encoderProj, int64_t t) {
  requireFrames(encoderProj, "The encoder projection");
  requireIndex(t, encoderProj.shape()[1], "the encoder projection");
  requireDestination(destination, encoderProj.shape()[2], "projection step");
  copyRow(encoderProj, t, destination.data<float>());
}

// Later steps of the output are ignored, but at least one must exist.
ml::MLMultiArrayPtr sliceDecoderOutput(const MLMultiArray& decoderOut) {
  requireFrames(decoderOut, "The decoder output");
  requireIndex(0, decoderOut.shape()[2], "the decoder output");
  auto step = MLMultiArray::make({1, decoderOut.shape()[1], 1}, MLMultiArrayDataType::float32);
  copyColumn(decoderOut, 0, step->data<float>());
  return step;
}

void fillDecoderSlice(MLMultiArray& destination, const MLMultiArray& decoderOut) {
  requireFrames(decoderOut, "The decoder output");
  requireIndex(0, decoderOut.shape()[2], "the decoder output");
  requireDestination(destination, decoderOut.shape()[1], "decoder step");
  copyColumn(decoderOut, 0, destination.data<float>());
}

// In a dense array the logical index is the storage offset; otherwise it is translated through the
// strides. The index is not checked, so it must lie in 0 to count() - 1.
float valueAt(const MLMultiArray& a, int64_t index) {
  const int64_t offset = isDense(a) ? index : a.offsetOfLinearIndex(index);
  switch (a.dataType()) {
    case MLMultiArrayDataType::float32: return a.data<float>()[offset];
    case MLMultiArrayDataType::float16: return static_cast<float>(a.data<ml::Float16>()[offset]);
    case MLMultiArrayDataType::float64: return static_cast<float>(a.data<double>()[offset]);
    case MLMultiArrayDataType::int32: return static_cast<float>(a.data<int32_t>()[offset]);
  }
  return 0;
}

// Returns a logical index, not a storage offset. The two dense loops avoid asking for layout and
// type at each element; other arrays go through valueAt and are compared as floats. The strict >
// in all three loops keeps the earlier of two equal values.
int64_t argmax(const MLMultiArray& logits) {
  const int64_t n = logits.count();
  if (n <= 0) return -1;
  const bool dense = isDense(logits);
  if (logits.dataType() == MLMultiArrayDataType::float32 && dense) {
    const float* v = logits.data<float>();
    int64_t best = 0;
    for (int64_t i = 1; i < n; ++i)
      if (v[i] > v[best]) best = i;
    return best;
  }
  if (logits.dataType() == MLMultiArrayDataType::float16 && dense) {
    const ml::Float16* v = logits.data<ml::Float16>();
    int64_t best = 0;
    for (int64_t i = 1; i < n; ++i)
      if (v[i] > v[best]) best = i;
    return best;
  }
  int64_t best = 0;
  float bestValue = valueAt(logits, 0);
  for (int64_t i = 1; i < n; ++i) {
    const float v = valueAt(logits, i);
    if (v > bestValue) {
      best = i;
      bestValue = v;
    }
  }
  return best;
}

// Stops at the first hit. Negative zero counts as zero, and NaN counts as non-zero.
bool anyNonZero(const MLMultiArray& array) {
  for (int64_t i = 0; i < array.count(); ++i)
    if (valueAt(array, i) != 0.0f) return true;
  return false;
}

}  // namespace voxlet::NemotronArrays
