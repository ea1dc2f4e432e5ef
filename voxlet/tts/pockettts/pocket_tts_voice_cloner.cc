/*
 * Turns a recording into a voice prompt and moves such prompts to and from disk. A file is first
 * resampled to mono floats, then takes the same path as raw samples: length check, encoder run,
 * extraction of the frames that cover real audio, NaN check and optional projection. Each frame is
 * a row of values in one flat vector, and promptLength has to match the number of rows. The voice
 * file stores only that vector, so loading derives the frame count from the file size.
 */
#include "voxlet/tts/pockettts/pocket_tts_voice_cloner.h"

#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/tts/pockettts/pocket_tts_constants.h"
#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"
#include "voxlet/tts/shared/safetensors_file.h"

namespace voxlet::tts::PocketTtsVoiceCloner {
namespace {

namespace fs = std::filesystem;

PocketTTSError failed(const std::string& message) { return PocketTTSError::processingFailed(message); }

// Used for durations in messages; it rounds, so 0.99996 reads "1.0".
std::string oneDecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Frame-major values of batch 0 of a [batch, frames, dimension] array.
std::vector<float> extractConditioning(const ml::MLMultiArray& array, int64_t frames, int64_t embDim) {
  // Strides count elements, not bytes. With fewer than three of them the rows are taken as tightly
  // packed.
  const auto& strides = array.strides();
  const int64_t frameStride = strides.size() >= 3 ? strides[1] : embDim;
  const int64_t dimStride = strides.size() >= 3 ? strides[2] : 1;
  std::vector<float> out(static_cast<size_t>(frames * embDim));
  const bool contiguous = dimStride == 1 && frameStride == embDim;
  // A plain copy works only for packed float32 data; float16 has to be widened value by value
  // below, even when it is packed.
  if (contiguous && array.dataType() == ml::MLMultiArrayDataType::float32) {
    std::memcpy(out.data(), array.dataPointer(), out.size() * 4);
    return out;
  }
  for (int64_t i = 0; i < frames; ++i)
    for (int64_t j = 0; j < embDim; ++j) {
      // The source may have gaps between rows while the output has none. With a frame stride of
      // 1088 and 1024 values per frame, value 3 of frame 2 is read at 2179 and written at 2051.
      const int64_t at = i * frameStride + j * dimStride;
      out[static_cast<size_t>(i * embDim + j)] =
          array.dataType() == ml::MLMultiArrayDataType::float16
              ? static_cast<float>(array.data<ml::Float16>()[at])
              : array.data<float>()[at];
    }
  return out;
}

// Maps each frame from 1024 values down to 32 with encoderRecoverPinv and back up to 1024 with
// targetProj, so the result has the shape of the input.
std::vector<float> reproject(const std::vector<float>& conditioning, int frames, const SpeakerProjection& p) {
  // BLAS gets bare pointers and checks no buffer sizes, so wrong sizes must be refused here or it
  // would read past the vectors. This also rejects an encoder whose frames are not 1024 values
  // wide.
  if (conditioning.size() != static_cast<size_t>(frames) * 1024 || p.encoderRecoverPinv.size() != 32768 ||
      p.targetProj.size() != 32768)
    throw failed("PocketTTS speaker projection needs frames of 1024 values and two 1024 x 32 matrices");
  std::vector<float> latent(static_cast<size_t>(frames) * 32), result(static_cast<size_t>(frames) * 1024);
  // (frames x 1024) times (1024 x 32) gives frames x 32. The leading dimensions are row lengths
  // because the data is row-major, and the factor 0 makes the output overwritten, not added to.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, frames, 32, 1024, 1.0f, conditioning.data(), 1024,
              p.encoderRecoverPinv.data(), 32, 0.0f, latent.data(), 32);
  // targetProj is stored as 1024 x 32 too, so it is transposed to lead from 32 values back to
  // 1024.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, frames, 1024, 32, 1.0f, latent.data(), 32, p.targetProj.data(),
              32, 0.0f, result.data(), 1024);
  return result;
}

}  // namespace

// Expects mono samples at audioSampleRate; the duration and the frame count below are both derived
// from the sample count. Throws processingFailed on short audio or unusable encoder output.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / PocketTtsConstants::audioSampleRate;
  if (duration < 1.0)
    throw failed("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum 1.0s required)");
  // Caps the input at the encoder's fixed length, so 300,000 samples become 240,000. The copy into
  // the array below relies on n never exceeding encoderSamples.
  const size_t n = std::min(samples.size(), static_cast<size_t>(encoderSamples));
  componentLogger<"PocketTtsVoiceCloner">().info("Encoding " + std::to_string(n) + " samples (" +
                                                 oneDecimal(static_cast<double>(n) / 24000) +
                                                 "s) padded/truncated to " + std::to_string(encoderSamples));
  auto audio = ml::MLMultiArray::make({1, 1, encoderSamples}, ml::MLMultiArrayDataType::float32);
  std::memcpy(audio->dataPointer(), samples.data(), n * 4);
  const auto outputs = encoder.prediction(
      ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue::multiArray(audio)}}));
  const auto value = outputs->featureValue("conditioning");
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue())
    throw failed("Failed to get conditioning output from encoder");
  const auto& conditioningArray = *value->multiArrayValue();
  // extractConditioning indexes by frame and dimension and reads whatever is not float16 as
  // float32, so other ranks and types must be stopped before it.
  if (conditioningArray.shape().size() != 3 ||
      (conditioningArray.dataType() != ml::MLMultiArrayDataType::float32 &&
       conditioningArray.dataType() != ml::MLMultiArrayDataType::float16))
    throw failed("PocketTTS Mimi encoder returned conditioning of shape " +
                 safetensorsShapeText(conditioningArray.shape()) + ", expected [batch, frames, dimension] floats");
  const int64_t encoderFrames = conditioningArray.shape()[1];
  const int64_t embDim = conditioningArray.shape()[2];
  // Rounds up so that a partly covered last frame is kept: 24,000 samples give (24000 + 1919) /
  // 1920 = 13 frames, and 240,000 give 125. Frames beyond the recording are dropped, and the
  // encoder's own count bounds the read.
  const int64_t usedFrames =
      std::min<int64_t>((static_cast<int64_t>(n) + frameSize - 1) / frameSize, encoderFrames);
  componentLogger<"PocketTtsVoiceCloner">().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " +
                                                 std::to_string(usedFrames));
  auto conditioning = extractConditioning(conditioningArray, usedFrames, embDim);
  // Checked before the projection, where one NaN would spread over its whole frame through the
  // matrix products.
  for (const float v : conditioning)
    if (std::isnan(v)) throw failed("PocketTTS Mimi encoder conditioning holds NaN");
  if (projection) conditioning = reproject(conditioning, static_cast<int>(usedFrames), *projection);
  // No cache snapshot is set, so the prompt alone describes a cloned voice.
  PocketTtsVoiceData voice;
  voice.audioPrompt = std::move(conditioning);
  voice.promptLength = static_cast<int>(usedFrames);
  return voice;
}

PocketTtsVoiceData cloneVoice(const fs::path& recording, const ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  std::vector<float> samples;
  try {
    // The other overload takes no sample rate, so the conversion to its rate and to one channel
    // has to happen here.
    samples = AudioConverter(AudioFormat::monoFloat(PocketTtsConstants::audioSampleRate))
                  .resampleAudioFile(recording, componentLogger<"PocketTtsVoiceCloner">());
    if (samples.empty()) throw failed("Audio file contains no samples");
  } catch (const std::exception& e) {
    throw failed(std::string("Failed to load audio file: ") + e.what());
  }
  // Kept outside the try block, so encoder and length errors are not reported as failures to load
  // the file.
  return cloneVoice(samples, encoder, projection);
}

// Writes the prompt values only, with no header: neither promptLength nor a cache snapshot is
// stored. A full prompt of 125 frames takes 125 x 1024 x 4 = 512,000 bytes.
void saveVoice(const PocketTtsVoiceData& voice, const fs::path& destination) {
  const size_t bytes = voice.audioPrompt.size() * 4;
  std::vector<uint8_t> data(bytes);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (bytes) std::memcpy(data.data(), voice.audioPrompt.data(), bytes);
  // Written beside the destination and renamed over it, so a failed write keeps an older file.
  PocketTtsSynthesizer::writeFileAtomically(destination, data);
  componentLogger<"PocketTtsVoiceCloner">().info("Saved voice to " + destination.filename().string() + " (" +
                                                 std::to_string(bytes / 1024) + " KB)");
}

// Reverses saveVoice by deriving the frame count from the size: 8,192 bytes are 2,048 floats, or 2
// frames.
PocketTtsVoiceData loadVoice(const fs::path& file) {
  const auto bytes = readFileBytes(file);
  const size_t size = bytes.size();
  // The division drops one to three trailing bytes, so 4,097 bytes still count as one frame while
  // 4,100 bytes make 1,025 floats and are refused. The test for less than 4 is needed because 0 %
  // 1024 is 0 and an empty file would pass.
  if (size < 4 || (size / 4) % 1024 != 0)
    throw failed("Invalid voice file size: " + std::to_string(size) + " bytes (not divisible by embedding dim 1024)");
  const size_t frames = size / 4 / 1024;
  // The maximum is what cloning can produce, 240,000 / 1,920 = 125 frames. Checking it first keeps
  // a larger file from being copied into a prompt.
  if (frames > static_cast<size_t>(maxVoiceFrames))
    throw failed("Voice file too large: " + std::to_string(frames) + " frames (max " + std::to_string(maxVoiceFrames) + ")");
  PocketTtsVoiceData voice;
  voice.audioPrompt.resize(size / 4);
  // The length comes from the resized vector and not from the file, so leftover bytes are not
  // copied past its end.
  std::memcpy(voice.audioPrompt.data(), bytes.data(), voice.audioPrompt.size() * 4);
  voice.promptLength = static_cast<int>(frames);
  componentLogger<"PocketTtsVoiceCloner">().info("Loaded voice from " + file.filename().string() + ": " +
                                                 std::to_string(frames) + " frames (" + std::to_string(size / 1024) +
                                                 " KB)");
  return voice;
}

}  // namespace voxlet::tts::PocketTtsVoiceCloner
