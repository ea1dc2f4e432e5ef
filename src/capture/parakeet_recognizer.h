// Turning a recorded audio file into timed words, for the improved
// transcript made after a recording from each microphone's file.
//
// WordRecognizer is the interface the improvement runs over; the
// ParakeetRecognizer is the one the application uses: the speech package's
// Parakeet TDT recognizer (version 2, 8-bit encoder), its models downloaded
// when missing and loaded once per process, the first time an improvement
// is asked for. Its calls run one at a time, even when it is shared.
// Everything blocks the calling thread: call it off the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/capture/timed_word.h"

namespace voxlet {
class AsrManager;
}

namespace corvel::capture {

class WordRecognizer {
 public:
  virtual ~WordRecognizer() = default;
  // The file's words in the order spoken, times in seconds from its start.
  // Throws when the file cannot be read or recognised.
  virtual std::vector<TimedWord> words(const std::filesystem::path& file) = 0;
};

class ParakeetRecognizer final : public WordRecognizer {
 public:
  // Downloads when missing and loads the models, reporting fractions from
  // any thread, then 1.0. Throws the package's download and load errors.
  static std::unique_ptr<ParakeetRecognizer> load(const std::function<void(double)>& progress);
  ~ParakeetRecognizer() override;

  // A file without samples gives no words; one shorter than 0.3 s is refused
  // by the recognizer (its error passes through). A file cut short by damage
  // gives the words of what reads, and a warning is logged.
  std::vector<TimedWord> words(const std::filesystem::path& file) override;

 private:
  explicit ParakeetRecognizer(std::unique_ptr<voxlet::AsrManager> manager);

  std::mutex mutex_;
  std::unique_ptr<voxlet::AsrManager> manager_;
};

}  // namespace corvel::capture
