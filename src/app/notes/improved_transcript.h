// The improved transcript: after a recording whose microphones were each
// recorded to a file of their own, every microphone file is transcribed
// again with the speech package's Parakeet recognizer, each word is given
// the speaker of the microphone it was heard on, and the result takes the
// place of the live words while notes, highlights and cuts follow by time.
// The live words are kept first as "transcript-live.json" (written once per
// folder), so "Use Live Transcript" can put them back.
//
// This is the application model's extension for that flow: it holds the
// run's status and progress, and reaches the rest of the model through
// ImproveModel, whose status and progress fields the run sets. Everything here runs on the main thread except the loading
// of the recognizer and the transcribing (background work, stopped and
// waited for within its bound when this ends), and the merged save of a folder that
// is no longer open (on the session-files queue); their results hop back
// to the main thread. At most one run exists; the recognizer, once loaded,
// is kept for the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/core/session/mic_transcript.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/timing/channel_strip.h"

namespace corvel::capture {
class WordRecognizer;
}

namespace corvel::app {

class BackgroundWork;

// What the flow needs of the application model (main thread).
class ImproveModel {
 public:
  virtual ~ImproveModel() = default;
  virtual bool isStopped() const = 0;
  virtual std::optional<std::filesystem::path> folder() const = 0;
  virtual std::shared_ptr<core::Session> session() const = 0;
  virtual std::vector<core::ChannelStrip> strips() const = 0;
  virtual const core::SessionStore& store() const = 0;
  virtual void save() = 0;
  virtual void publishClientRoomFull() = 0;
  virtual void publishClientRoomSessions() = 0;
  virtual void clientRoomFilesChanged() = 0;
  virtual void setErrorMessage(const std::string& message) = 0;
  // A failure nobody asked about, said where it stays until read.
  virtual void report(const std::string& text) = 0;
  // The same, with the failing code's own words for whoever asks for them.
  virtual void report(const std::string& text, const std::string& details) {
    (void)details;
    report(text);
  }
  // Runs `work` (any thread) in turn with the other writers of sessions
  // not open, once the model's own writes asked for so far of `folder` are
  // on the disk.
  virtual void writeStored(const std::filesystem::path& folder, std::function<void()> work);
  // The run's status and progress are the model's own fields.
  virtual std::optional<std::string> improveStatus() const = 0;
  virtual void setImproveStatus(std::optional<std::string> status) = 0;
  virtual void setImproveProgress(std::optional<double> progress) = 0;
};

class ImprovedTranscript final {
 public:
  static constexpr const char* liveCopyName = "transcript-live.json";
  static constexpr const char* improving = "Improving transcript…";
  static constexpr const char* gettingModel = "Getting the transcript model…";

  using Progress = std::function<void(double)>;
  // Loads the recognizer (downloading it when missing); may throw.
  using Loader = std::function<std::shared_ptr<capture::WordRecognizer>(const Progress&)>;
  // Transcribes the strips' files of a folder; may throw.
  using Improver = std::function<std::vector<core::MicWord>(const std::filesystem::path&, const std::vector<int>&,
                                                            capture::WordRecognizer&, const Progress&)>;

  // The real recognizer and improver by default.
  explicit ImprovedTranscript(ImproveModel& model, Loader loader = {}, Improver improver = {});
  ~ImprovedTranscript();

  bool running() const { return running_; }

  bool canImproveTranscript() const;
  bool canUseLiveTranscript() const;
  // Starts a run for the folder and returns at once. Asked for by the
  // operator, a failure goes to the error alert; the run that follows a
  // recording by itself reports it instead, so no alert takes the next click.
  void startImproving(const std::filesystem::path& folder);
  void improveAfterRecording(const std::filesystem::path& folder);
  void useLiveTranscript();

 private:
  void applyImproved(const std::vector<core::MicWord>& words, const std::filesystem::path& folder,
                     const std::map<int, std::string>& labels, const std::map<int, std::optional<int>>& colors);
  void run(const std::filesystem::path& folder, bool asked);
  void finish();

  ImproveModel& model_;
  Loader loader_;
  Improver improver_;
  std::shared_ptr<capture::WordRecognizer> parakeet_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<BackgroundWork> work_;  // loads the recognizer and transcribes
};

// Writes the words as the live copy unless the folder has one; failures are
// ignored. Any thread.
void writeLiveCopy(const std::filesystem::path& folder, const std::vector<core::Word>& words);

}  // namespace corvel::app
