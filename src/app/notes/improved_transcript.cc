#include "src/app/notes/improved_transcript.h"

#include <fstream>
#include <sstream>
#include <stop_token>

#include "src/app/flows/background_work.h"
#include "src/base/atomic_file.h"
#include "src/base/main_thread.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/parakeet_recognizer.h"
#include "src/capture/plain_reason.h"
#include "src/capture/transcript_improver.h"
#include "src/core/export/speaker_colors.h"
#include "voxlet/download/cancellation_scope.h"

namespace corvel::app {

namespace fs = std::filesystem;

void writeLiveCopy(const fs::path& folder, const std::vector<core::Word>& words) {
  std::error_code ec;
  const auto file = folder / ImprovedTranscript::liveCopyName;
  if (fs::exists(file, ec)) return;
  try {
    base::Json list = base::Json::array();
    for (const auto& w : words) list.push_back(w);
    base::writeFileAtomically(file, list.dump());
  } catch (const std::exception&) {
    // Without the copy the improvement still goes on; only going back is lost.
  }
}

void ImproveModel::writeStored(const std::filesystem::path&, std::function<void()> work) {
  capture::FileTransfer::sessionFilesQueue().async(std::move(work));
}

ImprovedTranscript::ImprovedTranscript(ImproveModel& model, Loader loader, Improver improver)
    : model_(model),
      loader_(std::move(loader)),
      improver_(std::move(improver)),
      work_(std::make_unique<BackgroundWork>("improve")) {
  if (!loader_) {
    loader_ = [](const Progress& progress) -> std::shared_ptr<capture::WordRecognizer> {
      return capture::ParakeetRecognizer::load(progress);
    };
  }
  if (!improver_) {
    improver_ = [](const fs::path& folder, const std::vector<int>& strips, capture::WordRecognizer& recognizer,
                   const Progress& progress) {
      // Runs as background work: its stop (a quit) ends it between files.
      std::stop_source stop;
      const auto heed = voxlet::download::CancellationScope::current().onCancel([&stop] { stop.request_stop(); });
      return capture::TranscriptImprover::improve(folder, strips, recognizer, progress, stop.get_token());
    };
  }
}

ImprovedTranscript::~ImprovedTranscript() {
  *alive_ = false;
  // Its download is cancelled; a recognizer being read into memory or a
  // file being transcribed is waited for only within the work's bound.
  work_.reset();
}

bool ImprovedTranscript::canImproveTranscript() const {
  const auto folder = model_.folder();
  return model_.isStopped() && !model_.improveStatus() && folder &&
         !capture::TranscriptImprover::micStrips(*folder).empty();
}

bool ImprovedTranscript::canUseLiveTranscript() const {
  const auto folder = model_.folder();
  std::error_code ec;
  return model_.isStopped() && !model_.improveStatus() && folder && fs::exists(*folder / liveCopyName, ec);
}

void ImprovedTranscript::startImproving(const fs::path& folder) { run(folder, true); }

void ImprovedTranscript::improveAfterRecording(const fs::path& folder) { run(folder, false); }

void ImprovedTranscript::run(const fs::path& folder, bool asked) {
  if (running_) return;
  const auto strips = capture::TranscriptImprover::micStrips(folder);
  if (strips.empty()) return;
  // The live words are kept before anything replaces them, by the run's own
  // work: a disk slow to take or flush them holds up the run, not the window.
  std::optional<std::vector<core::Word>> live;
  if (model_.folder() == folder) live = model_.session()->words().get();
  std::map<int, std::string> labels;
  std::map<int, std::optional<int>> colors;
  const auto all = model_.strips();
  for (std::size_t i = 0; i < all.size(); ++i) {
    labels[static_cast<int>(i)] = all[i].label;
    // A strip's new speaker takes the colour the strip shows.
    colors[static_cast<int>(i)] = core::SpeakerColors::forStrip(static_cast<int>(i), all[i].colorIndex);
  }
  model_.setImproveStatus(std::string(improving));
  model_.setImproveProgress(0.0);
  running_ = true;

  std::weak_ptr<bool> alive = alive_;
  // Runs a step on the main thread while this object is there.
  auto onMain = [alive](std::function<void()> step) {
    base::MainThread::post([alive, step = std::move(step)] {
      if (auto a = alive.lock(); a && *a) step();
    });
  };
  auto progress = [this, onMain](double f) { onMain([this, f] { model_.setImproveProgress(f); }); };
  // Loading and transcribing never hold up the model's end; the job keeps
  // what it uses and reaches this object only through `onMain`.
  work_->async([this, onMain, progress, folder, strips, labels, colors, asked, recognizer = parakeet_,
                loader = loader_, improver = improver_, live = std::move(live)]() mutable {
    if (live) writeLiveCopy(folder, *live);
    try {
      if (!recognizer) {
        onMain([this] { model_.setImproveStatus(std::string(gettingModel)); });
        recognizer = loader(progress);
        onMain([this, recognizer] {
          parakeet_ = recognizer;
          model_.setImproveProgress(0.0);
        });
      }
      onMain([this] { model_.setImproveStatus(std::string(improving)); });
      auto words = improver(folder, strips, *recognizer, progress);
      onMain([this, words = std::move(words), folder, labels, colors] {
        applyImproved(words, folder, labels, colors);
        finish();
      });
    } catch (const capture::ImprovementCancelled&) {
      onMain([this] { finish(); });
    } catch (const std::exception&) {
      // A library's message names its insides: the operator reads a sentence.
      auto reason = capture::plainReason(std::current_exception(), "Something went wrong while it ran.");
      onMain([this, asked, message = "Couldn't improve the transcript: " + reason.sentence,
              details = reason.details == reason.sentence ? std::string() : reason.details] {
        if (asked) {
          model_.setErrorMessage(message);
        } else {
          model_.report(message, details);
        }
        finish();
      });
    }
  });
}

void ImprovedTranscript::finish() {
  model_.setImproveStatus(std::nullopt);
  model_.setImproveProgress(std::nullopt);
  running_ = false;
}

void ImprovedTranscript::applyImproved(const std::vector<core::MicWord>& words, const fs::path& folder,
                                       const std::map<int, std::string>& labels,
                                       const std::map<int, std::optional<int>>& colors) {
  if (words.empty()) return;
  if (model_.folder() == folder) {
    auto session = model_.session();
    std::vector<core::Word> next;
    next.reserve(words.size());
    for (const auto& w : words) {
      const auto label = labels.find(w.strip);
      const auto color = colors.find(w.strip);
      core::Word word{};
      word.text = w.text;
      word.start = w.start;
      word.end = w.end;
      word.speakerID = session->speakerForStrip(w.strip, label == labels.end() ? "" : label->second,
                                                color == colors.end() ? std::nullopt : color->second);
      next.push_back(word);
    }
    session->replace(core::MicTranscript::remap(session->snapshot(), next));
    model_.save();
    model_.publishClientRoomFull();
    model_.publishClientRoomSessions();
    return;
  }
  // The model has moved on: the improvement goes into what the folder holds
  // when it is written, after the model's last save of it, so that neither
  // that save nor another writer's change made meanwhile (the read-back's
  // outcome) is lost.
  std::weak_ptr<bool> alive = alive_;
  model_.writeStored(folder, [this, alive, words, labels, colors, folder] {
    core::SessionData data;
    try {
      data = core::SessionStore(folder.parent_path()).load(folder);
    } catch (const std::exception&) {
      return;
    }
    writeLiveCopy(folder, data.words);
    const auto next = core::MicTranscript::sessionWords(words, data, labels, colors);
    if (!capture::FileTransfer::saveMerging(core::MicTranscript::remap(data, next), folder)) return;
    base::MainThread::post([this, alive] {
      if (auto a = alive.lock(); a && *a) model_.clientRoomFilesChanged();
    });
  });
}

void ImprovedTranscript::useLiveTranscript() {
  if (!canUseLiveTranscript()) return;
  const auto folder = *model_.folder();
  std::vector<core::Word> words;
  try {
    std::ifstream in(folder / liveCopyName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto list = base::Json::parse(text.str());
    if (!list.is_array()) return;
    for (const auto& item : list) words.push_back(item.get<core::Word>());
  } catch (const std::exception&) {
    return;
  }
  auto session = model_.session();
  session->replace(core::MicTranscript::remap(session->snapshot(), words));
  model_.save();
  model_.publishClientRoomFull();
  model_.publishClientRoomSessions();
}

}  // namespace corvel::app
