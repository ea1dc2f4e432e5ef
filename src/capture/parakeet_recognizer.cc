/*
 * Takes an audio file through resampling, the speech package's recognizer and word grouping to
 * give timed words. An instance comes from load, which returns only once the models are in place;
 * later calls to words share its one manager under a lock.
 */
#include "src/capture/parakeet_recognizer.h"

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace corvel::capture {
namespace {

}  // namespace

std::unique_ptr<ParakeetRecognizer> ParakeetRecognizer::load(const std::function<void(double)>& progress) {
  const auto handler = [progress](const voxlet::download::DownloadProgress& p) {
    if (progress) progress(p.fractionCompleted);
  };
  const auto version = voxlet::AsrModelVersion::v2;
  const auto precision = voxlet::ParakeetEncoderPrecision::int8;
  const auto directory = voxlet::AsrModels::download(std::nullopt, false, version, precision, handler);
  const auto models = voxlet::AsrModels::load(directory, std::nullopt, version, precision, std::nullopt, handler);
  auto manager = std::make_unique<voxlet::AsrManager>(voxlet::ASRConfig::defaultConfig(), models);
  manager->loadModels(models);
  if (progress) progress(1.0);
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<ParakeetRecognizer>(new ParakeetRecognizer(std::move(manager)));
}

ParakeetRecognizer::ParakeetRecognizer(std::unique_ptr<voxlet::AsrManager> manager) : manager_(std::move(manager)) {}

// Defined here because the header only declares AsrManager, and unique_ptr needs the complete type
// to delete it.
ParakeetRecognizer::~ParakeetRecognizer() = default;

std::vector<TimedWord> ParakeetRecognizer::words(const std::filesystem::path& file) {
  // A damaged microphone file is transcribed as far as it reads; the log says
  // it was cut short.
  const auto samples = voxlet::AudioConverter().resampleAudioFile(file, voxlet::componentLogger<"Corvel", "capture">());
  if (samples.empty()) return {};
  // Taken after the file is read, so one thread can resample its file while another is
  // transcribing.
  std::lock_guard lock(mutex_);
  // A new decoder state per call keeps one file's speech from carrying over into the next.
  auto state = voxlet::TdtDecoderState::make(2);
  const auto result = manager_->transcribe(samples, state, std::nullopt);
  std::vector<TimedWord> out;
  // A result without token timings gives an empty list, not an error.
  for (const auto& w : voxlet::buildWordTimings(result.tokenTimings.value_or(std::vector<voxlet::TokenTiming>{}))) {
    out.push_back({w.word, w.startTime, w.endTime});
  }
  return out;
}

}  // namespace corvel::capture
