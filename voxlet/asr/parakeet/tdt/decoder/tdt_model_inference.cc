/*
 * Prepares the inputs of the joint model, runs it and checks what it returns. A view finds the
 * hidden and time axes of the encoder output and copies single frames out of it, and the decoder
 * output is brought into one fixed layout. Both land in arrays that a reusable provider hands to
 * the model, so the decoder step has to be written before a joint run. Outputs of the wrong type,
 * size or layout raise a processing error instead of reaching the decoder loop.
 */
#include "voxlet/asr/parakeet/tdt/decoder/tdt_model_inference.h"

#include <climits>
#include <cstring>
#include <utility>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_state.h"
#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

namespace {

// Formats a shape for error messages, such as [1, 640, 1]; an empty shape gives [].
std::string shapeList(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Strides and n count floats, not bytes. Contiguous data goes through memmove, which allows
// overlapping ranges; the element loop gives no such guarantee.
void stridedCopy(const float* src, int64_t srcStride, float* dst, int64_t dstStride, int64_t n) {
  if (srcStride == 1 && dstStride == 1) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  for (int64_t i = 0; i < n; ++i) dst[i * dstStride] = src[i * srcStride];
}

}  // namespace

int64_t multiArrayDataTypeRawValue(ml::MLMultiArrayDataType type) { return ml::dataTypeRawValue(type); }

EncoderFrameView::EncoderFrameView(ml::MLMultiArrayPtr encoderOutput, int64_t validLength, int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array(std::move(encoderOutput)) {
  const auto& shape = array->shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeList(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  // Accepts [1, hidden, time] as well as [1, time, hidden]. If both axes have the expected size,
  // axis 1 is taken as the hidden one.
  if (shape[1] == expectedHiddenSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else if (shape[2] == expectedHiddenSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeList(shape) + ", expected " +
                                     std::to_string(expectedHiddenSize));
  }
  // Strides come from the array rather than from the shape, so padding between rows does not shift
  // the frames.
  timeStride = array->strides()[static_cast<size_t>(timeAxis)];
  hiddenStride = array->strides()[static_cast<size_t>(hiddenAxis)];
  // The array may be longer than its valid part: 20 frames with a validLength of 12 give a count
  // of 12, and copyFrame refuses index 12.
  count = std::min(shape[static_cast<size_t>(timeAxis)], validLength);
  if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
  // Has to come before the data is read as float below.
  if (array->dataType() != ml::MLMultiArrayDataType::float32)
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     std::string(ml::dataTypeName(array->dataType())));
  timeBaseOffset = 0;
  // The pointer stays usable because the view keeps its own reference to the array.
  basePointer = array->data<float>();
}

// Gathers one frame's hidden values, which need not be adjacent. In a dense [1, 4, 20] array the
// time stride is 1 and the hidden stride 20, so frame 5 is read from offsets 5, 25, 45 and 65.
void EncoderFrameView::copyFrame(int64_t index, float* destination, int64_t destinationStride) const {
  // This is the bounds check for the pointer arithmetic below, so it must stay ahead of it.
  if (index < 0 || index >= count)
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
  const float* source = basePointer + index * timeStride + timeBaseOffset;
  // A zero stride would fill the whole destination with copies of a single value.
  if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  if (!std::in_range<int32_t>(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!std::in_range<int32_t>(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!std::in_range<int32_t>(destinationStride))
    throw ASRError::processingFailed("Destination stride exceeds supported range");
  stridedCopy(source, hiddenStride, destination, destinationStride, hiddenSize);
}

// Answers the joint model's two inputs with the same arrays each time; new values get in through
// those arrays and not through this object.
std::optional<ml::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
  if (name == "encoder_step") return ml::MLFeatureValue::multiArray(encoderStep_);
  if (name == "decoder_step") return ml::MLFeatureValue::multiArray(decoderStep_);
  return std::nullopt;
}

// Takes one decoder step as [1, 1, 640] or [1, 640, 1] and writes it as [1, 640, 1]. It fills and
// returns `into` when given; a null one costs an allocation per call, which the decoder loop
// avoids by passing its own array.
ml::MLMultiArrayPtr TdtModelInference::normalizeDecoderProjection(const ml::MLMultiArray& projection,
                                                                  ml::MLMultiArrayPtr into) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeList(shape));
  if (shape[0] != 1)
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  if (projection.dataType() != ml::MLMultiArrayDataType::float32)
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     std::string(ml::dataTypeName(projection.dataType())));
  size_t hiddenAxis, timeAxis;
  if (shape[2] == kTdtDecoderHiddenSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == kTdtDecoderHiddenSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeList(shape));
  }
  // The copy below moves a single step, so an output holding several is refused rather than cut
  // short.
  if (shape[timeAxis] != 1)
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeList(shape));
  if (into) {
    const auto& q = into->shape();
    // The copy writes 640 floats with no further bounds check, so type and shape must match
    // exactly here.
    if (into->dataType() != ml::MLMultiArrayDataType::float32 || q != std::vector<int64_t>{1, kTdtDecoderHiddenSize, 1}) {
      std::string dims;
      for (size_t i = 0; i < q.size(); ++i) dims += (i ? "x" : "") + std::to_string(q[i]);
      throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
    }
  } else {
    into = ANEMemoryUtils::createAlignedArray({1, kTdtDecoderHiddenSize, 1}, ml::MLMultiArrayDataType::float32, true);
  }
  // Axis 1 is the hidden axis of the target, whichever axis it was in the source.
  int64_t dstStride = into->strides()[1];
  int64_t srcStride = projection.strides()[hiddenAxis];
  if (!std::in_range<int32_t>(dstStride))
    throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!std::in_range<int32_t>(srcStride))
    throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  stridedCopy(projection.data<float>(), srcStride, into->data<float>(), dstStride, kTdtDecoderHiddenSize);
  return into;
}

// Copies the frame, runs the model and reads one decision. encoderDestPtr must point into the
// encoder step array that inputProvider holds, and the decoder step must already be filled, since
// neither is checked here.
TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                                     const ml::MLModel& model, float* encoderDestPtr,
                                                     int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const ml::MLMultiArrayPtr& tokenIdBacking,
                                                     const ml::MLMultiArrayPtr& tokenProbBacking,
                                                     const ml::MLMultiArrayPtr& durationBacking, bool needsTopK) {
  encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
  // Reassigning existing keys keeps the per-frame path free of map allocations.
  auto& backings = predictionOptions.outputBackings;
  // True on the first call, or when the options hold other keys; later calls skip the rebuild.
  if (backings.size() != 3 || !backings.count("token_id") || !backings.count("token_prob") ||
      !backings.count("duration")) {
    backings.clear();
    backings.emplace("token_id", nullptr);
    backings.emplace("token_prob", nullptr);
    backings.emplace("duration", nullptr);
  }
  backings.find("token_id")->second = tokenIdBacking;
  backings.find("token_prob")->second = tokenProbBacking;
  backings.find("duration")->second = durationBacking;
  auto out = model.prediction(inputProvider, predictionOptions);
  // Reads from the returned provider and not from the backings, so the result is right even if the
  // model answered with arrays of its own.
  auto read = [&](const char* key) {
    auto v = out->featureValue(key);
    if (!v || v->type() != ml::MLFeatureType::multiArray)
      throw ASRError::processingFailed(std::string("Joint decision output missing ") + key);
    return v->multiArrayValue();
  };
  auto tokenId = read("token_id");
  auto tokenProb = read("token_prob");
  auto duration = read("duration");
  // A decision is one token, one probability and one duration class, so element 0 is the whole
  // output.
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1)
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  TdtJointDecision d;
  d.token = static_cast<int64_t>(tokenId->number(0));
  d.probability = static_cast<float>(tokenProb->number(0));
  d.durationBin = static_cast<int64_t>(duration->number(0));
  // Both outputs may be absent, which leaves the optionals empty and the filters idle. Just one of
  // them is an error.
  if (needsTopK) {
    auto ids = extractInt32Array(*out, "top_k_ids");
    auto logits = extractFloat32Array(*out, "top_k_logits");
    if (ids.has_value() != logits.has_value())
      throw ASRError::processingFailed(
          "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    if (ids) {
      // Callers pair ids and logits by index, so the lengths must agree.
      if (ids->size() != logits->size())
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                         " vs " + std::to_string(logits->size()));
      // Narrowing to int loses nothing, as the ids were read from an int32 array.
      d.topKIds = std::vector<int>(ids->begin(), ids->end());
      d.topKLogits = std::move(*logits);
    }
  }
  return d;
}

namespace {

// The array under key as `Out` values; none when the key holds no array, an
// error when it holds elements of another type.
template <typename Element, typename Out>
std::optional<std::vector<Out>> extractArray(const ml::MLFeatureProvider& from, const std::string& key,
                                             ml::MLMultiArrayDataType type, const char* typeName) {
  auto v = from.featureValue(key);
  if (!v || v->type() != ml::MLFeatureType::multiArray) return std::nullopt;
  const auto& a = v->multiArrayValue();
  // A wrong element type is an error rather than an absent value, because reading it through the
  // typed pointer would give meaningless numbers.
  if (a->dataType() != type)
    throw ASRError::processingFailed("Expected " + std::string(typeName) + " for " + key + ", got " +
                                     std::to_string(multiArrayDataTypeRawValue(a->dataType())));
  const Element* p = a->data<Element>();
  // Copies count() elements in a row from the start without consulting the strides, so it relies
  // on a dense array.
  return std::vector<Out>(p, p + a->count());
}

}  // namespace

// Widens the int32 elements to int64 while copying.
std::optional<std::vector<int64_t>> TdtModelInference::extractInt32Array(const ml::MLFeatureProvider& from,
                                                                          const std::string& key) {
  return extractArray<int32_t, int64_t>(from, key, ml::MLMultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const ml::MLFeatureProvider& from,
                                                                         const std::string& key) {
  return extractArray<float, float>(from, key, ml::MLMultiArrayDataType::float32, "Float32");
}

// A missing feature, one that is no array and a null array all raise the caller's message, which
// does not mention the key.
ml::MLMultiArrayPtr extractMultiArrayFeature(const ml::MLFeatureProvider& from, const std::string& key,
                                             const std::string& errorMessage) {
  auto v = from.featureValue(key);
  if (!v || v->type() != ml::MLFeatureType::multiArray || !v->multiArrayValue())
    throw ASRError::processingFailed(errorMessage);
  return v->multiArrayValue();
}

}  // namespace voxlet
