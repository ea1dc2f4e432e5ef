/*
 * Drives a model whose key/value cache lives in its own state rather than in arrays passed on each
 * call. A cache is first put in place with reset() or resetToZero(), then prefill() appends
 * conditioning and generateFrame() yields one latent per call. These calls share state_ and
 * position_, and position_ must match what the buffers hold, because it is sent to the model as an
 * input with each prediction. Raw buffer access goes through validBuffer(), which checks type and
 * size before a copy.
 */
#include "voxlet/tts/pockettts/pocket_tts_state_engine.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "voxlet/tts/pockettts/pocket_tts_pipeline.h"

namespace voxlet::tts {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Copies the smaller of count and values.size(), so a short vector is not read past its end. The
// shape must have room for that many values, since the copy doesn't check it. The factor 4 is the
// byte size of a float32.
ml::MLMultiArrayPtr floats(std::vector<int64_t> shape, const std::vector<float>& values, size_t count) {
  auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  std::memcpy(a->dataPointer(), values.data(), std::min(count, values.size()) * 4);
  return a;
}

uint16_t half(float v) { return std::bit_cast<uint16_t>(static_cast<ml::Float16>(v)); }

}  // namespace

// The range is tested before the cast because converting a double outside the int range is
// undefined behaviour. Thus 125.0 gives 125, while 125.5, -1 and NaN throw with the value in the
// message.
int PocketTtsStateEngine::cachePosition(double position, const std::string& source) {
  if (std::isfinite(position) && position >= 0 && position <= std::numeric_limits<int>::max() &&
      position == std::floor(position))
    return static_cast<int>(position);
  std::ostringstream text;
  text << position;
  throw PocketTTSError::processingFailed(source + " " + text.str() + " is not a cache position");
}

// The state is made by the generate model, yet prefill() passes the same state to the other model,
// so both must accept its layout. models_ is declared before state_ and so is ready when
// makeState() runs; generate must not be null.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

// Gives a buffer of state_ after checking that it exists and is float16, which the two-byte copies
// in the callers rely on. A negative expectedCount skips the size check, as readStateBuffer() does
// because it sizes its result from the buffer.
ml::MLMultiArray& PocketTtsStateEngine::validBuffer(const std::string& name, int64_t expectedCount) const {
  const auto buffer = state_->buffer(name);
  if (!buffer || buffer->dataType() != MLMultiArrayDataType::float16)
    throw StateError(StateError::Kind::unsupportedStateLayout, "PocketTTS state buffer " + name + " is not float16");
  if (expectedCount >= 0 && buffer->count() != expectedCount)
    throw StateError(StateError::Kind::stateBufferMismatch, "PocketTTS state buffer " + name + " holds " +
                                                                std::to_string(buffer->count()) + " values, expected " +
                                                                std::to_string(expectedCount));
  return *buffer;
}

void PocketTtsStateEngine::writeStateBuffer(const std::vector<uint16_t>& values, const std::string& name) {
  auto& buffer = validBuffer(name, static_cast<int64_t>(values.size()));
  if (buffer.isDense()) {
    std::memcpy(buffer.dataPointer(), values.data(), values.size() * 2);
    return;
  }
  // A buffer that isn't dense has gaps between its values, so each logical index is mapped to its
  // place in storage. One memcpy would put values into the gaps.
  auto* data = buffer.data<uint16_t>();
  for (size_t n = 0; n < values.size(); ++n) data[buffer.offsetOfLinearIndex(static_cast<int64_t>(n))] = values[n];
}

// The result is packed in logical order whatever the buffer's layout, so writeStateBuffer() can
// put it back unchanged.
std::vector<uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) const {
  const auto& buffer = validBuffer(name, -1);
  std::vector<uint16_t> out(static_cast<size_t>(buffer.count()));
  if (buffer.isDense()) {
    std::memcpy(out.data(), buffer.dataPointer(), out.size() * 2);
  } else {
    const auto* data = buffer.data<uint16_t>();
    for (size_t n = 0; n < out.size(); ++n) out[n] = data[buffer.offsetOfLinearIndex(static_cast<int64_t>(n))];
  }
  return out;
}

// Layer counts and position are checked before the first write, so a snapshot that fails these
// checks leaves the state as it was. Layers beyond layers_ are ignored.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
  if (snapshot.kBuffers.size() < static_cast<size_t>(layers_) || snapshot.vBuffers.size() < static_cast<size_t>(layers_))
    throw PocketTTSError::processingFailed("PocketTTS state snapshot holds fewer layers than the model");
  // Called for its exception alone; the returned index isn't needed.
  cachePosition(snapshot.position, "PocketTTS state snapshot position");
  for (int i = 0; i < layers_; ++i) {
    writeStateBuffer(snapshot.kBuffers[static_cast<size_t>(i)], "k_cache" + std::to_string(i));
    writeStateBuffer(snapshot.vBuffers[static_cast<size_t>(i)], "v_cache" + std::to_string(i));
  }
  position_ = snapshot.position;
}

// Works only if each cache buffer holds exactly 512 * 1024 = 524,288 values, since
// writeStateBuffer() throws on any other count.
void PocketTtsStateEngine::resetToZero() {
  const std::vector<uint16_t> zeros(static_cast<size_t>(kBufferValues), 0);
  for (int i = 0; i < layers_; ++i) {
    writeStateBuffer(zeros, "k_cache" + std::to_string(i));
    writeStateBuffer(zeros, "v_cache" + std::to_string(i));
  }
  position_ = 0;
}

// Copies the buffers out bit for bit, so later frames don't alter the snapshot and reset() can
// return to this point without rounding.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() const {
  Fp16Snapshot s;
  for (int i = 0; i < layers_; ++i) {
    s.kBuffers.push_back(readStateBuffer("k_cache" + std::to_string(i)));
    s.vBuffers.push_back(readStateBuffer("v_cache" + std::to_string(i)));
  }
  s.position = position_;
  return s;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& flat, int tokenCount) {
  if (tokenCount < 1) return;
  // Checks room for the whole request before the first window runs, so a request that is too long
  // fails with the state untouched.
  PocketTtsSynthesizer::validateKVCacheCapacity(cachePosition(), tokenCount);
  constexpr int64_t dim = PocketTtsConstants::transformerDim;
  for (int offset = 0; offset < tokenCount;) {
    // With a window limit of 256, 300 tokens run as 256 and then 44. The input array keeps its
    // full size both times, and valid_len tells the model how many rows count.
    const int window = std::min(tokenCount - offset, PocketTtsConstants::condPrefillMaxTokens);
    auto conditioning = MLMultiArray::make({1, PocketTtsConstants::condPrefillMaxTokens, dim}, MLMultiArrayDataType::float32);
    // Limits the copy to what flat still holds. The arithmetic is signed, so an offset past the
    // end gives a negative count and the copy is skipped.
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(flat.size()) - offset * dim, window * dim);
    if (count > 0) std::memcpy(conditioning->dataPointer(), flat.data() + offset * dim, static_cast<size_t>(count) * 4);
    ml::MLDictionaryFeatureProvider inputs(
        {{"conditioning", ml::MLFeatureValue::multiArray(conditioning)},
         {"valid_len", ml::MLFeatureValue::multiArray(floats({1}, {static_cast<float>(window)}, 1))},
         {"position", ml::MLFeatureValue::multiArray(floats({1}, {position_}, 1))}});
    const auto out = models_.prefill->prediction(inputs, *state_);
    const auto next = out->featureValue("new_position");
    // The position reported by the model wins when there is one; otherwise it moves on by the
    // window length. The next window sends this value, so it must be updated inside the loop.
    if (next && next->type() == ml::MLFeatureType::multiArray && next->multiArrayValue() &&
        next->multiArrayValue()->count() > 0)
      position_ = static_cast<float>(cachePosition(next->multiArrayValue()->number(0), "PocketTTS prefill new_position"));
    else
      position_ += static_cast<float>(window);
    offset += window;
  }
}

// Needs one free cache position. Both inputs are 32 values long, and longer vectors are cut to
// that.
PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                               const std::vector<float>& noise) {
  PocketTtsSynthesizer::validateKVCacheCapacity(cachePosition(), 1);
  ml::MLDictionaryFeatureProvider inputs(
      {{"sequence", ml::MLFeatureValue::multiArray(floats({1, 1, 32}, sequence, 32))},
       {"latent_init", ml::MLFeatureValue::multiArray(floats({1, 32}, noise, 32))},
       {"position", ml::MLFeatureValue::multiArray(floats({1}, {position_}, 1))}});
  const auto out = models_.generate->prediction(inputs, *state_);
  const auto array = [&](const std::string& name) {
    const auto v = out->featureValue(name);
    if (!v || v->type() != ml::MLFeatureType::multiArray || !v->multiArrayValue())
      throw StateError(StateError::Kind::missingOutput, "PocketTTS generate output missing: " + name);
    return v->multiArrayValue();
  };
  const auto latent = array("latent_final");
  const auto eos = array("is_eos");
  Frame frame;
  frame.latent = PocketTtsSynthesizer::readModelFloats(*latent, PocketTtsConstants::latentDim, "generate latent");
  frame.eosLogit = PocketTtsSynthesizer::readModelFloats(*eos, 1, "generate EOS logit")[0];
  // Advanced after both outputs were read, so a missing or unreadable output throws with position_
  // unchanged.
  position_ += 1;
  return frame;
}

// Converts a voice's float cache into full-size half-precision buffers. Each layer stores its keys
// first and its values second: for a cacheSeqLen of 125, half_ is 128,000, the layer must hold
// 256,000 floats, and the values begin at index 128,000. The length check keeps half_ within
// kBufferValues, so the loop stays inside k and v, whose remaining positions stay zero.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                     int layers) {
  if (static_cast<int>(snapshot.layers.size()) != layers)
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                           " != model layer count " + std::to_string(layers));
  if (snapshot.cacheSeqLen > PocketTtsConstants::kvCacheMaxLen)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) +
                                           " exceeds capacity 512");
  const size_t half_ = static_cast<size_t>(snapshot.cacheSeqLen) * 1024;
  Fp16Snapshot out;
  for (size_t i = 0; i < snapshot.layers.size(); ++i) {
    const auto& cache = snapshot.layers[i].cache;
    if (cache.size() != half_ * 2)
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                             std::to_string(cache.size()) + " floats, expected " +
                                             std::to_string(half_ * 2));
    std::vector<uint16_t> k(static_cast<size_t>(kBufferValues), 0), v(static_cast<size_t>(kBufferValues), 0);
    for (size_t n = 0; n < half_; ++n) {
      k[n] = half(cache[n]);
      v[n] = half(cache[half_ + n]);
    }
    out.kBuffers.push_back(std::move(k));
    out.vBuffers.push_back(std::move(v));
  }
  // The first layer's offset stands for all layers. An empty list gets this far only when layers
  // is 0.
  out.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
  return out;
}

}  // namespace voxlet::tts
