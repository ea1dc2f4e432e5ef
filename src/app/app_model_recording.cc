// Recording start and stop, the capture wiring and microphone routing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "src/app/app_model.h"
#include "src/app/app_model_pipeline.h"
#include "src/app/live_results.h"
#include "src/app/pipeline_parts.h"
#include "src/app/flows/background_work.h"
#include "src/app/recording_files.h"
#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/base/main_thread.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/headphone_monitor.h"
#include "src/capture/plain_reason.h"
#include "src/capture/speaker_tracker.h"
#include "src/capture/transcriber.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"
#include "src/core/session/sidecars.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/media/media_reading.h"
#include "src/platform/speech/speech_engine.h"

namespace corvel::app {


namespace {

// Removes a session folder that a failed start made; it holds nothing of
// the user's yet.
void removeStartedFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The strips that get a file of their own: live, with a channel that is
// not the timecode's.
std::vector<int> stripsWithFiles(const std::vector<core::ChannelStrip>& strips, std::optional<int> timecode) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
    const auto& s = strips[static_cast<std::size_t>(i)];
    if (s.isLive() && s.channel != timecode) out.push_back(i);
  }
  return out;
}

// "The microphone files of Host and Guest (mic-1.m4a and mic-2.m4a) couldn't
// be made: the disk is full. ...": the strips by the names the session gives
// them; none when every file was made.
std::optional<std::string> unmadeFilesLine(const std::vector<MicFiles::Unmade>& unmade,
                                           const std::vector<core::ChannelStrip>& strips, bool outOfFiles) {
  if (unmade.empty()) return std::nullopt;
  const auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
      out += items[i];
    }
    return out;
  };
  std::vector<std::string> who, files;
  for (const auto& u : unmade) {
    const auto at = static_cast<std::size_t>(u.strip);
    const std::string label = at < strips.size() ? strips[at].label : std::string();
    who.push_back(label.empty() ? "microphone " + std::to_string(u.strip + 1) : label);
    files.push_back(u.file);
  }
  auto reason = capture::plainReason(unmade.front().error, "A file couldn't be made.").sentence;
  // The writer's error may carry no errno: the disk, read when it failed, says why.
  if (unmade.front().noMoreFiles || (outOfFiles && DiskAlerts::errnoOf(unmade.front().error) == ENOSPC)) {
    reason = DiskAlerts::noMoreFiles;
  }
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  const bool one = unmade.size() == 1;
  return std::string("The microphone file") + (one ? "" : "s") + " of " + list(who) + " (" + list(files) + ") couldn't be made: " +
         reason + (one ? " Its" : " Their") + " sound is recorded in the programme's audio only.";
}

}  // namespace

void AppModel::startRecording() {
  later([](AppModel& m) { m.start(); });
}

void AppModel::stopRecording() {
  later([](AppModel& m) { m.stop(); });
}

void AppModel::start() {
  if (role_ != Role::host) return;
  // Never two captures: a start or stop under way, or a recording that
  // runs, refuses another start.
  if (operation_ != Operation::none) return;
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return;

  call(companions_->endLineUp);
  teardownPlayback();
  const auto device = selectedDevice();
  if (!device) return;
  if (micDenied_.get()) {
    errorMessage_.set("Corvel doesn't have access to the microphone.");
    return;
  }
  auto p = std::make_unique<Pipeline>();
  p->device = *device;
  try {
    p->folder = store_.get()->newSessionFolder(base::Date::now());
  } catch (const std::exception& e) {
    errorMessage_.set(e.what());
    return;
  }
  p->session = std::make_shared<core::Session>();
  p->session->setCreatedAt(base::Date::now());
  p->session->setTitle(session_.get()->title().get());
  try {
    p->recorder = std::make_shared<capture::AudioRecorder>(p->folder / core::SessionStore::audioFile,
                                                           capture::AudioInput::canonicalFormat(), 96000);
  } catch (const std::exception& e) {
    removeStartedFolder(p->folder);
    errorMessage_.set(e.what());
    return;
  }
  // The sound comes first on a disk that can make few more files: each
  // microphone's file is made now, beside the programme's, before the
  // movie, the session's document and the mark.
  {
    const auto& strips = strips_.get();
    const bool anyChannel = std::any_of(strips.begin(), strips.end(), [](const auto& s) { return s.channel.has_value(); });
    micFiles_->reserve(p->folder, anyChannel ? stripsWithFiles(strips, timecodeChannel_.get()) : std::vector<int>{});
  }
  // Without live transcription (its speech model is not installed yet, or
  // failed to install, as the report said) the recording goes on without
  // live words; without the speaker models, without live speakers.
  if (liveTranscription_) {
    auto engine = speechEngine_ ? speechEngine_ : platform::SpeechEngine::current();
    p->transcriber = std::make_shared<capture::Transcriber>(locale_, engine);
  }
  if (speakerModels_) {
    p->tracker = std::make_shared<capture::SpeakerTracker>(*speakerModels_);
    // Results go to the session they were recorded for, even after it is
    // no longer the one on screen.
    p->tracker->onSpans = [session = p->session](const std::vector<capture::SpeakerSpan>& spans) {
      base::MainThread::post([session, spans] { applySpeakerSpans(*session, spans); });
    };
  }
  setOperation(Operation::starting);
  starting_ = std::move(p);
  // Starting the recognizer may block while its model loads.
  workQueue_->async([transcriber = starting_->transcriber, session = starting_->session, post = poster()] {
    std::optional<std::string> failure;
    try {
      if (transcriber) transcriber->start(
          [session](const std::string& text) {
            base::MainThread::post([session, text] { session->setVolatile(text); });
          },
          [session](const std::vector<capture::TimedWord>& words) {
            base::MainThread::post([session, words] { applyFinalWords(*session, words); });
          });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    post([failure](AppModel& m) {
      if (failure) {
        m.abandonStart(*failure);
      } else {
        m.finishStart();
      }
    });
  });
}

void AppModel::abandonStart(const std::string& message) {
  auto p = std::move(starting_);
  setOperation(Operation::none);
  stopQueued_ = false;
  if (p) {
    p->recorder->close();
    if (auto transcriber = p->transcriber) workQueue_->async([transcriber] { transcriber->finish(); });
    // A save asked for while the start was shown must not land after the
    // folder is gone.
    saveQueue_->sync([] {});
    removeStartedFolder(p->folder);
  }
  errorMessage_.set(message);
}

void AppModel::finishStart() {
  auto p = std::move(starting_);
  if (!p) return;
  const auto previousSession = session_.get();
  const auto previousFolder = folder_.get();
  showSession(p->session, p->folder);
  recorder_ = p->recorder;
  diskAlerts_ = std::make_unique<DiskAlerts>();
  diskOffered_.clear();
  placeAsked_ = false;
  folderWatch_ = FolderWatch{};
  transcriber_ = p->transcriber;
  tracker_ = p->tracker;
  if (monitor_) {
    monitor_->stop();
    monitor_.reset();
  }
  audio_ = std::make_unique<capture::AudioInput>();
  cleanup_.set(Cleanup{});
  clock_.set(0);
  bool anyChannel = false;
  for (const auto& s : strips_.get()) anyChannel |= s.channel.has_value();
  session_.get()->setUsesMics(anyChannel);
  router_->reset(*pipelineQueue_);
  try {
    startCapture(p->device);
  } catch (const std::exception& e) {
    // Nothing of the failed start stays: no recorder, no files, no folder,
    // the session and phase of before.
    audio_->stop();
    micFiles_->close();
    recorder_.reset();
    transcriber_.reset();
    tracker_.reset();
    showSession(previousSession, previousFolder, false);
    const auto message = std::string(e.what());
    starting_ = std::move(p);
    abandonStart(message);
    refreshDevices();
    startMonitoring();
    return;
  }
  if (companions_->startVideoRecording && folder_.get()) companions_->startVideoRecording(*folder_.get());
  save();
  // What Stop renames to its mark, made after the recording's files and
  // its first save, in turn with the saves: a disk that can make few more
  // files gives them to those first, and Stop's rename needs none.
  if (folder_.get()) {
    saveQueue_->async([folder = *folder_.get()] {
      std::error_code ec;
      if (std::filesystem::exists(folder / core::SessionStore::sessionFile, ec) &&
          !core::SessionStore::stopMarked(folder)) {
        core::SessionStore::markRecording(folder);
      }
    });
  }
  call(companions_->setRecording ? std::function<void()>([this] { companions_->setRecording(true); }) : nullptr);
  call(companions_->publishClientRoomFull);
  call(companions_->publishClientRoomSessions);
  setOperation(Operation::none);
  if (std::exchange(stopQueued_, false)) stop();
}

void AppModel::resumeRecording() {
  if (operation_ != Operation::none || phase_->kind != Phase::Kind::interrupted) return;
  const auto device = selectedDevice();
  if (!device) {
    errorMessage_.set("Choose an audio input to resume the recording.");
    return;
  }
  try {
    startCapture(*device);
  } catch (const std::exception& e) {
    errorMessage_.set(e.what());
  }
}

void AppModel::startCapture(const capture::AudioDevice& device) {
  auto& input = *audio_;
  attachTimecode(input);
  const auto& strips = strips_.get();
  const bool usesMics = session_.get()->usesMics().get();
  std::vector<int> micStrips;
  std::vector<int> micChannels;
  if (usesMics) {
    micStrips = stripsWithFiles(strips, timecodeChannel_.get());
    for (int i : micStrips) micChannels.push_back(*strips[static_cast<std::size_t>(i)].channel);
  }
  if (folder_.get()) {
    // With every strip muted the files already open stay open and keep the
    // session's clock: the input hands over no channel, but still says when.
    if (!micStrips.empty()) micFiles_->begin(*folder_.get(), micStrips);
    // The files take their channels by strip, fixed for the recording: a
    // mute or unmute changes the mix, never which file a channel goes to.
    input.setRawChannels(micChannels);
    input.onRawChannelAudio = [files = micFiles_, in = &input](std::span<const std::span<const float>> blocks,
                                                                double rate, double) {
      // The clock has already counted this block: its start is a block earlier.
      const double seconds = blocks.empty() || !(rate > 0) ? 0.0 : static_cast<double>(blocks[0].size()) / rate;
      files->write(blocks, rate, std::max(in->clock() - seconds, 0.0));
    };
  } else {
    input.setRawChannels(std::nullopt);
    input.onRawChannelAudio = nullptr;
  }
  input.setCompressor(compressor_.get().clamped());
  capture::HeadphoneMonitor* headphones = headphones_.get();
  auto pushLive = companions_->pushLiveAudio;
  input.onHostAudio = [headphones, pushLive](std::span<const float> samples, double rate, double host) {
    headphones->feed(samples, rate, host);
    if (pushLive) pushLive(samples, rate, host);
  };
  input.onRawHostAudio = companions_->syncMeterFeed
                             ? capture::AudioInput::HostSamplesCallback(companions_->syncMeterFeed)
                             : capture::AudioInput::HostSamplesCallback();
  input.onTranscriptBuffer = [queue = pipelineQueue_, transcriber = transcriber_](const voxlet::AudioPCMBuffer& b) {
    if (!transcriber) return;
    queue->async([transcriber, copy = b] { transcriber->feed(copy); });
  };
  auto tracker = usesMics ? nullptr : tracker_;
  input.onBuffer = [queue = pipelineQueue_, recorder = recorder_, tracker](const voxlet::AudioPCMBuffer& b) {
    queue->async([recorder, tracker, copy = b] {
      if (recorder) recorder->write(copy);
      if (tracker) tracker->feed(copy);
    });
  };
  if (usesMics) {
    applyStripsToCapture();
    input.onChannelLevels = [queue = pipelineQueue_, router = router_, picker = panelPicker_, post = poster()](
                                std::span<const float> levels, double start, double duration) {
      queue->async([router, picker, post, copy = std::vector<float>(levels.begin(), levels.end()), start, duration] {
        if (auto decision = picker->feed(copy, start, duration)) {
          post([strip = decision->strip](AppModel& m) { m.showLoudest(strip); });
        }
        auto spans = router->feed(copy, start, duration);
        if (!spans.empty()) post([spans](AppModel& m) { m.applyMicSpans(spans); });
      });
    };
  } else {
    input.setMixChannels(std::nullopt);
    input.onChannelLevels = nullptr;
  }
  input.onInterrupted = [post = poster()] {
    post([](AppModel& m) {
      if (m.phase_->kind != Phase::Kind::recording) return;
      m.phase_.set(Phase::interrupted());
      m.speakingShown_ = m.speakingSent_;
      m.refreshDevices();
      m.save();
    });
  };
  input.start(device);
  // A file device played faster than real time waits for the writers
  // rather than losing audio; live capture never waits.
  if (recorder_) recorder_->setPaced(!input.isLive());
  micFiles_->setPaced(!input.isLive());
  speakingShown_ = speakingSent_;
  activeStrip_.set(std::nullopt);
  phase_.set(Phase::recording());
}

void AppModel::applyMicSpans(const std::vector<core::MicActivityDetector::Span>& spans) {
  auto& session = *session_.get();
  if (!session.usesMics().get() || spans.empty()) return;
  const auto& strips = strips_.get();
  for (const auto& span : spans) {
    // Strips changed since the span was measured: it names nothing now.
    if (span.strip < 0 || span.strip >= static_cast<int>(strips.size())) continue;
    const auto& s = strips[static_cast<std::size_t>(span.strip)];
    // A person takes the colour their strip shows, not one by who spoke first.
    const int color = core::SpeakerColors::forStrip(span.strip, s.colorIndex);
    session.assignSpeaker(session.speakerForStrip(span.strip, s.label, color), span.start, span.end);
  }
  const auto n = ++speakingSent_;
  const int strip = spans.back().strip;
  const double end = spans.back().end;
  const double delay = companions_->liveSoundDelay ? companions_->liveSoundDelay() : 0.0;
  if (phase_->kind != Phase::Kind::stopped && delay > 0) {
    if (const auto h = audio_->syncMap().hostTime(end)) {
      const double wait = delay + *h - platform::hostTimeNow();
      if (wait > 0) {
        workQueue_->after(std::chrono::duration<double>(wait), [post = poster(), n, strip] {
          post([n, strip](AppModel& m) {
            if (m.phase_->kind == Phase::Kind::recording && m.speakingShown_ < n) {
              m.speakingShown_ = n;
              m.activeStrip_.set(strip);
            }
          });
        });
        return;
      }
    }
  }
  if (phase_->kind == Phase::Kind::recording && speakingShown_ < n) {
    speakingShown_ = n;
    activeStrip_.set(strip);
  }
}

void AppModel::showLoudest(std::optional<int> strip) {
  if (phase_->kind == Phase::Kind::interrupted) return;
  if (!(companions_->showsLiveVideo && companions_->showsLiveVideo()) || !strip) return;
  const auto& strips = strips_.get();
  if (*strip < 0 || *strip >= static_cast<int>(strips.size()) || !strips[static_cast<std::size_t>(*strip)].videoRegion) {
    return;
  }
  if (panelStrip_.get() != strip) {
    panelStrip_.set(strip);
    call(companions_->updateViewerPanel);
  }
}

std::optional<double> AppModel::captureStartHost() const {
  return audio_ ? audio_->startHostSeconds() : std::nullopt;
}

void AppModel::stop() {
  if (operation_ == Operation::starting) {
    stopQueued_ = true;  // runs once the start has finished
    return;
  }
  if (operation_ == Operation::stopping) return;
  const auto k = phase_->kind;
  if (k != Phase::Kind::recording && k != Phase::Kind::interrupted) return;
  setOperation(Operation::stopping);
  // The folder says the recording was stopped before Stop answers and
  // before anything of its end touches the disk, so that whatever ends the
  // program from here on (a kill, Quit Anyway on a slow disk) the next start
  // never takes it for a recording the app closed in the middle of. Queued
  // behind other work, a busy machine let a kill come first, so Stop waits
  // for it: one rename of the file made at Record start (a disk with no file
  // left to make takes it too), with no byte written. A disk slow on its own
  // bookkeeping (a network share, a stalled journal) can hold even that for
  // seconds, so the rename runs on a thread of its own and the window waits
  // a moment at most; on such a disk a kill in the moment after is told as
  // a recording the app closed in. Its flush, which a slow disk makes slow,
  // comes first on the closing work. Made again once a folder taken away is
  // back.
  const bool marks = folder_.get() && !folderWatch_.lost;
  folderWatch_.camera = companions_->recordsVideo && companions_->recordsVideo();
  // A folder missing at Stop takes every file of the recording with it: the
  // line that said the recording goes on says so from now.
  if (folder_.get() && folderWatch_.missing) {
    tellFolderLost(*folder_.get(), folderWatch_.missing->takenByFile, folderWatch_.camera);
  }
  if (marks) {
    constexpr auto kMarkWait = std::chrono::milliseconds(100);
    auto making = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> marked = making->get_future().share();
    std::thread([making, folder = *folder_.get()] { making->set_value(core::SessionStore::markStopped(folder)); })
        .detach();
    marked.wait_for(kMarkWait);
    closing_->async([folder = *folder_.get(), marked] {
      if (marked.get()) core::SessionStore::flushStopMark(folder);
    });
  }
  // Sound and picture end at one moment, where the captured sound ends: the
  // camera records nothing past it, however long the consumers below take.
  audio_->stop();
  const double end = audio_->clock();
  // A folder or file taken away since the last check (the instant before
  // Stop) is written again before any file closes: the closing work runs
  // this first, and each writer's descriptor still reaches all it wrote.
  if (marks) {
    closing_->async(folderCheckJob(true));
    closing_->async([folder = *folder_.get()] {
      if (!core::SessionStore::stopMarked(folder) && core::SessionStore::markStopped(folder)) {
        core::SessionStore::flushStopMark(folder);
      }
    });
  }
  closingState_ = std::make_shared<FilesClosing>();
  if (companions_->endVideoRecording) {
    // The movie's file is finished on the closing work once its last
    // pictures are in and the sound files are closed, beside the words.
    companions_->endVideoRecording(audio_->syncMap().hostTime(end).value_or(platform::hostTimeNow()),
                                  [closing = closing_, closed = closingState_](std::function<capture::MovieFinished()> job) {
                                    auto finish = [job = std::move(job), closed] { closed->movie = job(); };
                                    if (auto now = closed->afterSound(std::move(finish))) closing->async(std::move(now));
                                  });
  }
  level_.set(0);
  speakingShown_ = speakingSent_;
  activeStrip_.set(std::nullopt);
  closingSession_ = session_.get();
  closingFolder_ = folder_.get();
  // The words are waited for from now, while the queued audio still goes in.
  const auto wordsUntil = std::chrono::steady_clock::now() + transcriberBound;
  workQueue_->async([queue = pipelineQueue_, tracker = tracker_, transcriber = transcriber_, recorder = recorder_,
                     files = micFiles_, session = session_.get(), end, wordsUntil, closing = closing_,
                     closed = closingState_, post = poster()] {
    // Every buffer already queued reaches the recorder, tracker and
    // transcriber before they finish.
    queue->sync([tracker] {
      if (tracker) tracker->finish();
    });
    // The files are made whole on the closing work, beside the words and
    // the main thread: the sound files now, the movie once its last
    // pictures are in, then all of them are read back. A disk that takes
    // seconds a write holds the files, never the stop. The microphone files
    // end where the session does, even when the last stretch gave them
    // nothing.
    closing->async([recorder, files, end, closed] {
      closed->sound = closeSoundFiles(recorder, *files, end);
      if (auto movie = closed->soundClosed()) movie();
    });
    // A recognizer that has fallen behind the audio (a busy machine) holds
    // the stop no longer than its bound; the words it finds after that
    // still reach the session.
    const bool caughtUp = !transcriber || transcriber->finish(wordsUntil);
    post([late = caughtUp ? nullptr : transcriber, session, closed](AppModel& m) {
      if (late) m.awaitLateWords(late, session);
      auto afterVideo = [&m, closed](std::function<capture::MovieFinished()> movie) {
        m.finishFiles(std::move(movie));
        // A short pause lets the last results reach the session; past a
        // short wait for the files the stop goes on without them.
        m.workQueue_->async([closed, post = m.poster()] {
          const auto paused = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          closed->waitWritten(filesCloseWait);
          std::this_thread::sleep_until(paused);
          post([](AppModel& m2) { m2.finishStop(); });
        });
      };
      if (m.companions_->finishVideoRecording) {
        m.companions_->finishVideoRecording(afterVideo);
      } else {
        afterVideo(nullptr);
      }
    });
  });
}

std::vector<RecordedFile> AppModel::closeSoundFiles(const std::shared_ptr<capture::AudioRecorder>& recorder,
                                                    MicFiles& files, double end) {
  const auto troubled = [](const MediaState& s) {
    return s.stallError != 0 || s.lostSeconds > 0 || s.droppedSeconds > 0;
  };
  std::vector<RecordedFile> out;
  const auto programme = recorder ? std::optional(mediaState(*recorder)) : std::nullopt;
  const auto health = files.health();
  const auto made = files.files();
  // The programme's file and each microphone's close side by side: a slow
  // disk holds the end of eight of them no longer than one.
  const auto closed = files.close(end, {recorder});
  if (recorder) {
    const bool cut = recorder->endedShort();
    out.push_back({programme->file, false, 0, troubled(*programme) || cut, {}, cut, recorder->keptAsWritten(),
                   cut ? mediaState(*recorder).refusedFrom : std::nullopt});
  }
  const auto& kept = closed.kept;
  const auto& cut = closed.cut;
  for (const auto& [strip, path] : made) {
    const auto name = path.filename().string();
    const bool told = std::any_of(health.begin(), health.end(), [&](const MediaState& s) {
      return s.file == name && troubled(s);
    });
    const auto k = kept.find(name);
    const auto ended = std::find_if(cut.begin(), cut.end(), [&](const MediaState& s) { return s.file == name; });
    out.push_back({name, false, 0, told || files.endedShort(), {}, files.endedShort(),
                   k == kept.end() ? nullptr : k->second, ended == cut.end() ? std::nullopt : ended->refusedFrom});
  }
  return out;
}

void AppModel::finishFiles(std::function<capture::MovieFinished()> movie) {
  const auto folder = folder_.get();
  if (!folder) return;
  closing_->async([movie = std::move(movie), closed = closingState_, into = *folder, post = poster()] {
    auto files = std::move(closed->sound);
    if (movie) closed->movie = movie();
    // A movie lost with its folder is told as such; there is nothing to read.
    if (const auto& finished = closed->movie; finished && !finished->removed && !finished->lost) {
      files.push_back({core::SessionStore::videoFile, true, 0, finished->troubled, {}, finished->endedShort,
                       finished->keptAsWritten});
    }
    // Before the session says it was stopped: a check that a later start
    // finishes vouches for the files kept as written as this one does.
    try {
      saveKeptAsWritten(into, files);
    } catch (const std::exception& e) {
      // Such a check decodes them whole instead.
      base::log::warning("sessions", "couldn't note the files kept as written in " + into.filename().string() +
                                         ": " + e.what());
    }
    if (closed->markWritten(std::move(files))) post([](AppModel& m) { m.filesWritten(); });
  });
}

void AppModel::awaitLateWords(std::shared_ptr<capture::Transcriber> transcriber,
                              std::shared_ptr<core::Session> session) {
  lateWords_.push_back(transcriber);
  lateWordsQueue_->async([transcriber, session, post = poster()] {
    transcriber->finish();
    post([transcriber, session](AppModel& m) {
      std::erase(m.lateWords_, transcriber);
      const auto improve = m.lateWords_.empty() ? std::exchange(m.improveAfterLateWords_, std::nullopt) : std::nullopt;
      // Saved with the stopped session while it is the one open; once
      // another has replaced it, its late results go nowhere, as any do.
      if (m.home_.session == session) {
        // Words found since the files were read back may lie where the
        // programme has no sound too.
        if (const auto& gaps = session->mediaGaps().get()) {
          session->markWordsOverGaps(*gaps, core::SessionStore::audioFile);
        }
        m.save();
        if (improve && m.folder_.get() == improve && m.companions_->startImproving) m.companions_->startImproving(*improve);
      }
      m.quitWhenStopped();
    });
  });
}

void AppModel::finishStop() {
  filesClosing_ = closingState_ && !closingState_->isWritten();
  // A file whose disk still refused it when it closed ends early: the
  // session says where, and is not complete (the sound files tell it as
  // they close). A folder that went away with its disk leaves nothing whole.
  bool missing = folderWatch_.lost;
  if (diskAlerts_) {
    watchDisk();
    missing = missing || diskAlerts_->videoStalled();
    // A file the disk still refused as it closed holds what it was cut back
    // to: what it lacks is told from where its sound ends, not from where
    // its writer had seen the refusal.
    if (closingState_ && closingState_->isWritten()) {
      for (const auto& f : closingState_->writtenFiles()) {
        if (f.soundEnd) diskAlerts_->closedShort(f.file, *f.soundEnd);
      }
    }
  }
  stoppedShort_ = missing;
  recorder_.reset();
  transcriber_.reset();
  tracker_.reset();
  auto& session = *session_.get();
  session.setDuration(audio_->clock());
  clock_.set(audio_->clock());
  if (diskAlerts_) {
    diskAlerts_->finish(audio_->clock());
    auto gaps = diskAlerts_->gaps();
    if (!gaps.empty()) session.setMediaGaps(std::move(gaps));
    // The standing alert gives way to what was lost; a summary the operator
    // has already dismissed stays dismissed.
    const auto summary = diskAlerts_->summary();
    standingKinds_.erase("disk");
    if (!summary || diskOffered_["disk"] != summary) report("disk", summary);
    endedAlerts_ = std::move(diskAlerts_);
  }
  // Stopped, not cut off, once its files are written: whatever happens to
  // the program from then on, the next start reads them back rather than
  // asking to restore it. Files still on their way to a slow disk are not
  // there yet: a program that ends before they are leaves them cut short,
  // and the next start offers the session for restoring with what they
  // hold. Complete only once its files are written and read back whole.
  if (!filesClosing_) session.setRecordingEnd(core::RecordingEnd::stopped);
  session.setIsCompleted(false);
  phase_.set(Phase::stopped());
  if (!filesClosing_) startCheck();
  save();
  if (companions_->setRecording) companions_->setRecording(false);
  call(companions_->publishClientRoomSessions);
  if (filesClosing_) {
    report("closing", "The recording's files are still being written to the disk. Record comes back once they "
                      "are whole.");
    return;
  }
  afterFilesClosed();
}

void AppModel::filesWritten() {
  // Only after a stop that went on without them; otherwise the stop reads them itself.
  if (!filesClosing_) return;
  filesClosing_ = false;
  report("closing", std::nullopt);
  // The files are on the disk, in their final form or kept as written
  // while recording: from now on the session is a stopped one.
  // The stopped session goes to its own folder, whichever is shown now.
  const auto folder = closingSession_ ? closingFolder_ : folder_.get();
  if (const auto stopped = closingSession_ ? closingSession_ : session_.get()) {
    stopped->setRecordingEnd(core::RecordingEnd::stopped);
    if (home_.session == stopped) {
      save();
    } else if (folder) {
      writeSession(std::make_shared<const core::SessionData>(stopped->snapshot()), *folder, false);
    }
  }
  startCheck();
  afterFilesClosed();
}

void AppModel::afterFilesClosed() {
  auto& session = *session_.get();
  const auto folder = folder_.get();
  if (folder && session.usesMics().get() && companions_->startImproving) {
    // The improved transcript replaces the live words: it waits for the
    // last of them.
    if (lateWords_.empty()) {
      companions_->startImproving(*folder);
    } else {
      improveAfterLateWords_ = *folder;
    }
  }
  if (folder) {
    writeAlignment(*folder, std::nullopt, [post = poster(), f = *folder] {
      post([f](AppModel& m) {
        if (m.companions_->clientRoomSessionComplete) m.companions_->clientRoomSessionComplete(f);
      });
    });
  }
  setOperation(Operation::none);
  startMonitoring();
  preparePlayback();
}

void AppModel::startCheck() {
  auto check = std::make_shared<RecordingCheck>();
  check->session = closingSession_ ? closingSession_ : session_.get();
  check->folder = closingSession_ ? closingFolder_ : folder_.get();
  check->files = closingState_ ? closingState_->takeFiles() : std::vector<RecordedFile>{};
  check->stoppedShort = stoppedShort_;
  // Read once the files are written: the closing work wrote it before.
  check->movieLost = closingState_ && closingState_->movie && closingState_->movie->lost;
  check->alerts = std::move(endedAlerts_);
  closingSession_.reset();
  closingFolder_.reset();
  if (!check->folder) return;
  checks_.push_back(check);
  checkingFiles_.set(true);
  // Beside the main thread and beside the next take: Record is free while
  // the files are read back, and the outcome goes to this recording alone.
  checking_->async([folder = *check->folder, files = check->files, post = poster(), check,
                    before = beforeReadBack_]() mutable {
    if (before) before(folder);
    // Read from the disk as the files are: a folder missing now (a file in
    // its place) leaves every file unreadable for one reason, told once.
    std::optional<DiskAlerts::FolderState> gone;
    if (struct stat st {}; ::stat(folder.c_str(), &st) != 0) {
      gone.emplace();
    } else if (!S_ISDIR(st.st_mode)) {
      gone.emplace();
      gone->takenByFile = true;
    }
    readRecordedFiles(folder, files);
    post([check, files = std::move(files), gone](AppModel& m) mutable {
      check->files = std::move(files);
      check->folderGone = gone;
      m.recordingChecked(check);
    });
  });
}

FilesJudgement AppModel::settleFiles(core::Session& session, const std::vector<RecordedFile>& files, bool stoppedShort,
                                     bool movieLost) {
  auto recorded = session.mediaGaps().get().value_or(std::vector<core::MediaGap>{});
  // A movie that is not on the disk lacks the whole session: there is no
  // file to read it from, so the gap is said here.
  const double duration = session.duration().get();
  if (movieLost && duration > 0) {
    std::erase_if(recorded, [](const core::MediaGap& g) { return g.file == core::SessionStore::videoFile; });
    recorded.push_back({core::SessionStore::videoFile, 0, duration});
  }
  auto judged = judgeFiles(duration, files, std::move(recorded),
                           session.videoSync().get() ? movieToSessionTime(*session.videoSync().get())
                                                     : std::function<std::optional<double>(double)>());
  session.setMediaGaps(judged.gaps.empty() ? std::nullopt : std::optional(judged.gaps));
  // Words the live transcriber heard where the programme has no sound.
  session.markWordsOverGaps(judged.gaps, core::SessionStore::audioFile);
  const bool endedShort =
      std::any_of(files.begin(), files.end(), [](const RecordedFile& f) { return f.endedShort; });
  session.setIsCompleted(judged.complete && !stoppedShort && !endedShort && !movieLost);
  session.setRecordingEnd(core::RecordingEnd::checked);
  return judged;
}

void AppModel::recordingChecked(const std::shared_ptr<RecordingCheck>& check) {
  checkEnded(check);
  applyCheck(*check->folder, check->session, check->files, check->stoppedShort, check->alerts.get(), check->movieLost,
             check->folderGone ? &*check->folderGone : nullptr);
}

void AppModel::applyCheck(const std::filesystem::path& folder, std::shared_ptr<core::Session> session,
                          const std::vector<RecordedFile>& files, bool stoppedShort, const DiskAlerts* alerts,
                          bool movieLost, const DiskAlerts::FolderState* folderGone) {
  // The session open from that folder now takes the outcome, whichever
  // object it is; otherwise the one the check was made for.
  const bool shown = home_.folder == folder && home_.session;
  if (shown) session = home_.session;
  if (!session) return;
  const auto judged = settleFiles(*session, files, stoppedShort, movieLost);
  // A disk that went away, or a folder gone with every file of it, is said
  // once for all of them: not a list of each file that cannot be opened,
  // nor of files kept as they were written, which nothing is.
  const bool saidForAll = goneFolders_.contains(folder) || folderGone;
  // Nothing is tried again once the recording has stopped: what is lost no
  // longer stands for a state that may pass.
  if ((folderGone || movieLost) && phase_->kind == Phase::Kind::stopped && shown) standingKinds_.erase("folder");
  if (folderGone && !goneFolders_.contains(folder)) {
    const bool camera =
        movieLost || std::any_of(files.begin(), files.end(), [](const RecordedFile& f) { return f.video; });
    tellFolderLost(folder, folderGone->takenByFile, camera);
  } else if (movieLost && !goneFolders_.contains(folder)) {
    report("folder", "The camera's recording of this session is lost: its file was taken out of the session folder, "
                     "and could not be written there again.");
  }
  report(filesKind(folder), saidForAll ? std::nullopt
                                       : filesProblemLine(judged, shown ? std::nullopt
                                                                        : std::optional(folder.filename().string())));
  // What the disk holds is told as it is: a file whose rewrite failed is
  // whole, but not in the form the operator may expect of it.
  report("kept " + folder.string(),
         saidForAll ? std::nullopt
                    : keptAsWrittenLine(files, shown ? std::nullopt : std::optional(folder.filename().string())));
  // What the disk took, counted from what the files lack; while a later
  // take records, the disk lines are its own.
  bool counted = false;
  if (alerts && shown && !folderGone) {
    if (const auto summary = alerts->summaryOf(judged.gaps)) {
      report("disk", summary);
      counted = true;
      // The slow-disk line's figures were the recording's; the summary now
      // counts what the files lack, and nothing waits to be written.
      report("disk slow", std::nullopt);
      diskOffered_.erase("disk slow");
    }
  }
  // A stretch lost that nothing told while recording is told now, unless
  // the summary above counts it.
  report("lost " + folder.string(),
         counted || saidForAll
             ? std::nullopt
             : lostLine(judged, shown ? std::nullopt : std::optional(folder.filename().string())));
  if (shown) {
    save();
    return;
  }
  // Another session is open. What the folder holds may be newer than this
  // object (a transcript improved meanwhile): the outcome goes onto that,
  // after this model's own writes to the folder and in turn with the other
  // writers of sessions not open.
  auto settled = std::make_shared<const core::SessionData>(session->snapshot());
  writeStored(folder, [store = store_.get(), folder, settled, gaps = judged.gaps] {
    try {
      core::SessionData data = *settled;
      try {
        core::Session stored(store->load(folder));
        stored.setMediaGaps(settled->mediaGaps);
        stored.markWordsOverGaps(gaps, core::SessionStore::audioFile);
        stored.setIsCompleted(settled->isCompleted);
        stored.setRecordingEnd(settled->recordingEnd);
        data = stored.snapshot();
      } catch (const std::exception&) {
        // Nothing readable there: the session as the check left it.
      }
      store->save(data, folder);
    } catch (const std::exception& e) {
      // Left stopped and unchecked: the next start reads the files back again.
      base::log::warning("sessions", "couldn't save the check of " + folder.filename().string() + ": " + e.what());
    }
  });
}

void AppModel::checkEnded(const std::shared_ptr<RecordingCheck>& check) {
  std::erase(checks_, check);
  checkingFiles_.set(!checks_.empty());
  later([](AppModel& m) { m.quitWhenStopped(); });
}

void AppModel::finishChecks() {
  // Stopped recordings whose read-back the program did not live to finish
  // (Quit during it): finished now, beside the main thread, without a word
  // unless a file is not whole. Such a session was stopped; it is never
  // offered as cut off. One check stands for the whole pass.
  auto pass = std::make_shared<RecordingCheck>();
  checks_.push_back(pass);
  checkingFiles_.set(true);
  checking_->async([store = store_.get(), post = poster(), pass] {
    for (const auto& folder : store->uncheckedSessions()) {
      // A file kept as written is vouched for by what the stop noted beside it.
      auto files = readStoppedFiles(folder);
      // Loaded here: a long session is not read from the disk on the main thread.
      std::shared_ptr<core::Session> session;
      try {
        session = std::make_shared<core::Session>(store->load(folder));
      } catch (const std::exception& e) {
        base::log::warning("sessions", "couldn't finish the check of " + folder.filename().string() + ": " + e.what());
        continue;
      }
      post([folder, session, files = std::move(files)](AppModel& m) {
        m.applyCheck(folder, session, files, false, nullptr);
      });
    }
    post([pass](AppModel& m) { m.checkEnded(pass); });
  });
}

std::string AppModel::filesKind(const std::filesystem::path& folder) { return "files " + folder.string(); }

void AppModel::watchDisk() {
  if (!diskAlerts_) return;
  std::vector<MediaState> states;
  if (recorder_) states.push_back(mediaState(*recorder_));
  for (auto& s : micFiles_->health()) states.push_back(std::move(s));
  if (companions_->videoDiskState) {
    if (auto video = companions_->videoDiskState()) states.push_back(std::move(*video));
  }
  diskAlerts_->observe(clock_.get(), states);
  const double now = base::Date::now().sinceReferenceDate;
  // A microphone file the disk would not make asks it too: its cause may
  // be want of room for another file rather than for bytes.
  const bool unmade = !micFiles_->unmade().empty();
  if ((diskAlerts_->stalled() || unmade) && !placeAsked_ && now - placeAskedAt_ >= 1 && folder_.get()) {
    // Free space and the mount point come from the disk, which may be the
    // one in trouble: asked beside the main thread, at most once a second.
    placeAsked_ = true;
    placeAskedAt_ = now;
    workQueue_->async([folder = *folder_.get(), post = poster()] {
      auto place = DiskAlerts::placeOf(folder);
      post([place = std::move(place)](AppModel& m) {
        m.placeAsked_ = false;
        if (m.diskAlerts_) m.diskAlerts_->setPlace(place.mount, place.freeBytes, place.freeFiles);
      });
    });
  }
  // The standing alert stays while the disk refuses writes, dismissed or
  // not; the other lines come back only with news.
  auto offer = [this](const std::string& kind, std::optional<std::string> text) {
    auto& last = diskOffered_[kind];
    if (last == text) return;
    last = text;
    report(kind, std::move(text));
  };
  if (diskAlerts_->stalled()) {
    diskOffered_.erase("disk");
    standingKinds_.insert("disk");
    report("disk", diskAlerts_->standing());
  } else {
    standingKinds_.erase("disk");
    offer("disk", diskAlerts_->summary());
  }
  watchFolder();
  offer("mic files", unmadeFilesLine(micFiles_->unmade(), strips_.get(), diskAlerts_->outOfFiles()));
  offer("disk slow", diskAlerts_->slow());
  if (const double lost = audio_ ? audio_->droppedSeconds() : 0; lost > 0) {
    offer("capture", "The studio fell behind the sound input: " + DiskAlerts::seconds(lost) +
                         " of audio could not be recorded");
  }
  auto gaps = diskAlerts_->gaps();
  auto& session = *session_.get();
  if (gaps.empty() ? session.mediaGaps().get().has_value() : session.mediaGaps().get() != gaps) {
    session.setMediaGaps(gaps.empty() ? std::nullopt : std::optional(std::move(gaps)));
  }
}

void AppModel::watchFolder() {
  const auto k = phase_->kind;
  if (k != Phase::Kind::recording && k != Phase::Kind::interrupted) return;
  if (!folder_.get() || folderWatch_.asked || folderWatch_.lost) return;
  const double now = base::Date::now().sinceReferenceDate;
  if (now - folderWatch_.askedAt < 1) return;
  folderWatch_.asked = true;
  folderWatch_.askedAt = now;
  // A check may wait on a disk in trouble: it has a queue of its own, and
  // each writer keeps writing (or holding) meanwhile.
  folderQueue_->async([job = folderCheckJob(false)] { job(); });
}

std::function<void()> AppModel::folderCheckJob(bool atStop) {
  std::vector<std::shared_ptr<capture::AudioRecorder>> recorders = micFiles_->openRecorders();
  if (recorder_) recorders.insert(recorders.begin(), recorder_);
  return [folder = *folder_.get(), device = folderWatch_.device, recorders, video = companions_->keepVideoInPlace,
          atStop, post = poster()] {
    FolderCheck check;
    check.atStop = atStop;
    check.folder = DiskAlerts::keepFolder(folder, device);
    // Made again while recording: so is what Stop renames to its mark.
    if (check.folder.made && !atStop) core::SessionStore::markRecording(folder);
    if (device == 0 && check.folder.present) check.mount = DiskAlerts::placeOf(folder).mount;
    if (check.folder.present) {
      const auto note = [&](const std::string& name, const capture::FilePlace& place) {
        if (place.error != 0) {
          check.failed.emplace_back(name, place.error);
        } else if (place.rewritten) {
          check.rewritten.push_back(name);
        }
      };
      for (const auto& r : recorders) note(r->url().filename().string(), r->keepInPlace());
      // The movie's writer holds its file open too: taken away, it is
      // written again from there like the sound.
      if (video) note(core::SessionStore::videoFile, video());
    }
    post([folder, check](AppModel& m) { m.folderChecked(folder, check); });
  };
}

void AppModel::folderChecked(const std::filesystem::path& folder, const FolderCheck& check) {
  if (!check.atStop) folderWatch_.asked = false;
  const auto k = phase_->kind;
  const bool running = k == Phase::Kind::recording || k == Phase::Kind::interrupted;
  if (folder_.get() != folder || !(running || check.atStop)) return;
  if (folderWatch_.device == 0) {
    folderWatch_.device = check.folder.device;
    folderWatch_.mount = check.mount;
  }
  const auto names = [](const std::vector<std::string>& files) {
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      out += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    return out;
  };
  const std::string name = folder.filename().string();
  if (check.folder.diskGone) {
    // Nothing reaches that disk any more, and a folder made in its place
    // would be on another one: the recording ends, and says why.
    folderWatch_.lost = true;
    goneFolders_.insert(folder);
    // A save that failed meanwhile waits for a disk that is gone: it goes.
    if (unsaved_.erase(folder) > 0 && unsaved_.empty()) report("autosave", std::nullopt);
    standingKinds_.erase("folder");
    const std::string disk = folderWatch_.mount.empty() ? "The disk of the session folder " + name
                                                        : "The disk at " + folderWatch_.mount;
    report("folder", disk + " went away while recording (unplugged or unmounted): the recording stopped at " +
                         core::formatElapsed(clock_.get()) + ", and nothing after that could be saved.");
    stop();
    return;
  }
  if (!check.folder.present) {
    folderWatch_.missing = check.folder;
    // Once Stop has come nothing is tried again, and nothing records.
    if (check.atStop || operation_ == Operation::stopping) {
      tellFolderLost(folder, check.folder.takenByFile, folderWatch_.camera);
      return;
    }
    standingKinds_.insert("folder");
    report("folder", DiskAlerts::folderNotMadeLine(name, check.folder));
    return;
  }
  folderWatch_.missing.reset();
  lostFolders_.erase(folder);
  if (!check.failed.empty()) {
    std::vector<std::string> files;
    for (const auto& [file, _] : check.failed) files.push_back(file);
    standingKinds_.insert("folder");
    report("folder", DiskAlerts::filesNotWrittenAgainLine(files, check.failed.front().second));
    return;
  }
  if (check.folder.made) {
    standingKinds_.erase("folder");
    report("folder", "The session folder " + name +
                         " was deleted while recording: Corvel made it again with everything recorded so far, and "
                         "the recording goes on.");
    // Its session.json too, at once rather than at the next autosave.
    save();
  } else if (!check.rewritten.empty()) {
    standingKinds_.erase("folder");
    const bool one = check.rewritten.size() == 1;
    report("folder", names(check.rewritten) + (one ? " was" : " were") +
                         " deleted or moved out of the session folder while recording: Corvel wrote " +
                         (one ? "it" : "them") + " again there with everything recorded so far, and the recording "
                         "goes on.");
  } else if (standingKinds_.erase("folder") > 0) {
    report("folder", std::nullopt);
  }
}

void AppModel::tellFolderLost(const std::filesystem::path& folder, bool takenByFile, bool camera) {
  lostFolders_.insert(folder);
  standingKinds_.erase("folder");
  report("folder", DiskAlerts::folderLostLine(folder.filename().string(), takenByFile, camera));
  // A save refused there was refused for the same cause, already told.
  if (unsaved_.erase(folder) > 0 && unsaved_.empty()) report("autosave", std::nullopt);
}

void AppModel::newSession() {
  if (phase_->kind != Phase::Kind::stopped || operation_ != Operation::none) return;
  teardownPlayback();
  searchQuery_.set("");
  showSession(std::make_shared<core::Session>(), std::nullopt);
  clock_.set(0);
  cleanup_.set(Cleanup{});
  // The next recording needs no model: whatever is still on its way stays
  // off until it comes.
  phase_.set(Phase::ready());
  call(companions_->publishClientRoomFull);
  call(companions_->publishClientRoomSessions);
}

namespace {

// The level envelope of the folder's programme into alignment.json, its cook
// mark and microphone starts kept. Reads and writes the disk: never on the
// main thread.
void writeAlignmentNow(const std::filesystem::path& folder, const std::optional<core::CookMark>& cook) {
  try {
    auto envelope = capture::AudioFileReader::envelope(folder / core::SessionStore::audioFile);
    // A file that does not read is put aside; when even that fails, it
    // stays where it is and nothing is written over it.
    const auto old = core::Sidecars::readAlignmentForRewrite(folder);
    auto mark = cook;
    if (!mark && old) mark = old->cook;
    core::Sidecars::Alignment alignment(100, std::move(envelope), mark);
    // Where the microphone files start is known only from when they were made.
    if (old) alignment.micStarts = old->micStarts;
    try {
      core::Sidecars::writeAlignment(alignment, folder);
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

void AppModel::writeAlignment(const std::filesystem::path& folder, std::optional<core::CookMark> cook,
                              std::function<void()> done) {
  // Runs beside the main thread; touches no model state.
  alignmentQueue_->async([folder, cook, done = std::move(done)] {
    writeAlignmentNow(folder, cook);
    if (done) base::MainThread::post(done);
  });
}

void AppModel::writeAlignmentIfMissing(const std::filesystem::path& folder) {
  // Whether it is there is read beside the main thread too: on a disk slow
  // to look up names, a session opened or restored held the window for it.
  alignmentQueue_->async([folder] {
    std::error_code ec;
    bool missing = !std::filesystem::exists(folder / core::Sidecars::alignmentFile, ec);
    if (!missing) {
      // A recording cut off before its stop may have left only the starts of
      // its microphone files there.
      try {
        missing = core::Sidecars::readAlignment(folder).envelope.empty();
      } catch (const std::exception&) {
      }
    }
    if (missing) writeAlignmentNow(folder, std::nullopt);
  });
}

}  // namespace corvel::app
