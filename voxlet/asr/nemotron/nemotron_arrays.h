// Array helpers of the Nemotron streaming pipelines: the mel context carried
// from one chunk to the next, one encoder frame (or projected frame) for the
// single-step models, the first step of the prediction network's output, and
// the arg-max over a step's logits.
//
// Sources are read through their strides and by their element type (float32
// and float16; the logits also float64 and int32); a source of another type,
// a frame index outside the source or a destination too small for the copy is
// refused with ASRError(processingFailed) before anything is read or written.
// New arrays are dense float32. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::NemotronArrays {

// A new [1, melFeatures, totalMelFrames] array: every frame of `melCache`
// (when given) from frame 0, then the chunk's frames from `preEncodeCache` on,
// as many as fit; the rest zero.
ml::MLMultiArrayPtr prependMelCache(const ml::MLMultiArray* melCache, const ml::MLMultiArray& chunkMel,
                                    int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache);
// A new [1, melFeatures, n] array of the chunk's last n = min(frames, preEncodeCache) frames.
ml::MLMultiArrayPtr extractMelCache(const ml::MLMultiArray& chunkMel, int64_t melFeatures, int64_t preEncodeCache);

// Column t of a [1, D, T] encoder output as a new [1, D, 1] array, or into the
// first D elements of a dense float32 destination.
ml::MLMultiArrayPtr extractEncoderStep(const ml::MLMultiArray& encoded, int64_t t);
void fillEncoderStep(ml::MLMultiArray& destination, const ml::MLMultiArray& encoded, int64_t t);
// Row t of a [1, T, P] projection as a new [1, 1, P] array, or into a destination.
ml::MLMultiArrayPtr extractEncoderProjStep(const ml::MLMultiArray& encoderProj, int64_t t);
void fillEncoderProjStep(ml::MLMultiArray& destination, const ml::MLMultiArray& encoderProj, int64_t t);
// Step 0 of a [1, H, U] prediction output as a new [1, H, 1] array, or into a destination.
ml::MLMultiArrayPtr sliceDecoderOutput(const ml::MLMultiArray& decoderOut);
void fillDecoderSlice(ml::MLMultiArray& destination, const ml::MLMultiArray& decoderOut);

// The index of the largest of the array's `count()` logical elements; the
// lowest index wins among equal values. An empty array gives -1.
int64_t argmax(const ml::MLMultiArray& logits);
// Logical element i as a float (float32, float16, float64 and int32 arrays).
float valueAt(const ml::MLMultiArray& array, int64_t index);
// Whether any logical element differs from 0.
bool anyNonZero(const ml::MLMultiArray& array);

// Whether the array is laid out densely in row-major order (no allocation,
// unlike MLMultiArray::isDense, so the decode loops can ask at every step).
bool isDense(const ml::MLMultiArray& array);
// Whether the array's shape is [1, width, 1] (a one-frame step input).
bool isStepShape(const ml::MLMultiArray& array, int64_t width);

// Refuses an array whose element type is not float32 or float16.
void requireFloatArray(const ml::MLMultiArray& array, std::string_view what);
// The element of a float32 or float16 array at a storage offset.
inline float readFloatAt(const ml::MLMultiArray& array, int64_t offset) {
  return array.dataType() == ml::MLMultiArrayDataType::float32
             ? array.data<float>()[offset]
             : static_cast<float>(array.data<ml::Float16>()[offset]);
}

}  // namespace voxlet::NemotronArrays
