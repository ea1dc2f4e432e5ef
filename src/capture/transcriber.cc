/*
 * Carries audio from the caller to a speech engine task and turns the task's results into text and
 * timed words. start() must come first, since it makes the converter and the task that feed()
 * needs; both finish() overloads then close the way for further buffers and wait on the task.
 * Results come back through handlers that hold only the caller's callbacks, and words() and
 * trimmedVolatile() shape them without touching the object's state.
 */
#include "src/capture/transcriber.h"

#include <span>

namespace corvel::capture {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (isWhitespace(c)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // gathered.
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

}  // namespace

Transcriber::Transcriber(std::string locale, std::shared_ptr<platform::SpeechEngine> engine)
    : locale_(std::move(locale)), engine_(std::move(engine)) {}

// Blocks like finish() when there is a task, even after an earlier finish(until) ran out of time.
Transcriber::~Transcriber() { finish(); }

std::string Transcriber::preferredLocale(const platform::SpeechEngine& engine) {
  return engine.supportedLocale(platform::currentLocaleIdentifier()).value_or("en-US");
}

void Transcriber::prepareAssets(const std::string& locale, const std::function<void(double)>& progress,
                                platform::SpeechEngine& engine) {
  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  if (engine.assetStatus(locale) == platform::SpeechAssetStatus::installed) {
    report(1.0);
    return;
  }
  engine.reserve(locale);
  auto request = engine.assetInstallationRequest(locale);
  if (!request) {
    report(1.0);
    return;
  }
  request->onProgress = report;
  request->downloadAndInstall();
  // The reporter refers to this call's own locals, so the request lets go of it once the install
  // is done.
  request->onProgress = nullptr;
  report(1.0);
}

void Transcriber::start(VolatileHandler onVolatile, FinalHandler onFinal) {
  const auto format = engine_->bestAvailableAudioFormat(locale_);
  if (!format) throw TranscriberError(TranscriberError::Kind::noAudioFormat);
  converter_ = std::make_unique<BufferConverter>(*format);
  platform::SpeechTaskHandlers handlers;
  handlers.onResult = [onVolatile = std::move(onVolatile), onFinal = std::move(onFinal)](const platform::SpeechResult& r) {
    if (r.isFinal) {
      if (onFinal) onFinal(words(r.text));
    } else if (onVolatile) {
      onVolatile(trimmedVolatile(r.plainText()));
    }
  };
  task_ = engine_->startTask(locale_, std::move(handlers));
}

void Transcriber::feed(const voxlet::AudioPCMBuffer& buffer) {
  if (!converter_ || !task_ || finished_) return;
  const voxlet::AudioPCMBuffer* converted = converter_->convert(buffer);
  if (!converted || converted->frameLength() == 0 || !converted->floatChannel(0)) return;
  task_->append(std::span<const float>(converted->floatChannel(0), converted->frameLength()));
}

void Transcriber::finish() {
  // Set before the wait, so that feed() drops later buffers instead of appending them to a task
  // whose input has ended.
  finished_ = true;
  if (task_) task_->finishThroughEndOfInput();
}

bool Transcriber::finish(std::chrono::steady_clock::time_point until) {
  finished_ = true;
  return !task_ || task_->finishThroughEndOfInput(until);
}

void Transcriber::cancel() {
  if (task_) task_->cancel();
}

std::vector<TimedWord> Transcriber::words(const std::vector<platform::SpeechTextRun>& text) {
  std::vector<TimedWord> out;
  for (const platform::SpeechTextRun& run : text) {
    const auto parts = pieces(run.text);
    if (parts.empty()) continue;
    if (!run.audioTimeRange) {
      if (out.empty()) continue;
      std::string joined;
      for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
      // Joined without a space, as for punctuation: "world" followed by an untimed " !" becomes
      // "world!", and the word keeps its times.
      out.back().text += joined;
      continue;
    }
    const double start = run.audioTimeRange->start;
    // The parts are not empty here, so the division is sound. "good morning" at 2.0 s lasting 1.0
    // s gives a share of 0.5: "good" runs from 2.0 to 2.5, "morning" from 2.5 to 3.0.
    const double share = run.audioTimeRange->duration / static_cast<double>(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out.push_back(TimedWord{parts[i], start + share * static_cast<double>(i), start + share * static_cast<double>(i + 1)});
    }
  }
  return out;
}

std::string Transcriber::trimmedVolatile(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text that is empty or all spaces and tabs ends here, so the search from the end below is sure
  // to find a character.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace corvel::capture
