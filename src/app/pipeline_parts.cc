#include "src/app/pipeline_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "src/app/disk_alerts.h"
#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/buffer_converter.h"
#include "src/capture/mic_recorders.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::app {

std::vector<std::optional<int>> routerChannels(const std::vector<core::ChannelStrip>& strips) {
  std::vector<std::optional<int>> out;
  out.reserve(strips.size());
  for (const auto& s : strips) out.push_back(s.isLive() ? s.channel : std::nullopt);
  return out;
}

std::vector<std::optional<int>> panelChannels(const std::vector<core::ChannelStrip>& strips) {
  std::vector<std::optional<int>> out;
  out.reserve(strips.size());
  for (const auto& s : strips) out.push_back(s.isLive() && s.videoRegion ? s.channel : std::nullopt);
  return out;
}

void levelsFor(const std::vector<std::optional<int>>& channels, std::span<const float> levels,
               std::vector<std::optional<float>>& out) {
  out.clear();
  for (const auto& c : channels) {
    if (c && *c >= 0 && static_cast<std::size_t>(*c) < levels.size()) {
      out.push_back(levels[static_cast<std::size_t>(*c)]);
    } else {
      out.push_back(std::nullopt);
    }
  }
}

void MicRouter::reset(base::DispatchQueue& queue) {
  queue.async([this] { detector_ = core::MicActivityDetector(threshold, dominance, hold); });
}

void MicRouter::configure(const std::vector<core::ChannelStrip>& strips, base::DispatchQueue& queue) {
  queue.async([this, channels = routerChannels(strips)] { stripChannels_ = channels; });
}

std::vector<core::MicActivityDetector::Span> MicRouter::feed(std::span<const float> levels, double start,
                                                             double duration) {
  levelsFor(stripChannels_, levels, scratch_);
  std::vector<core::MicActivityDetector::Span> spans;
  if (auto span = detector_.feed(scratch_, start, duration)) spans.push_back(*span);
  return spans;
}

void PanelPicker::configure(const std::vector<core::ChannelStrip>& strips, base::DispatchQueue& queue) {
  queue.async([this, channels = panelChannels(strips)] { stripChannels_ = channels; });
}

std::optional<core::LoudestMic::Decision> PanelPicker::feed(std::span<const float> levels, double start,
                                                           double duration) {
  levelsFor(stripChannels_, levels, scratch_);
  return picker_.feed(scratch_, start, duration);
}

MicFiles::MicFiles() = default;
MicFiles::~MicFiles() { close(); }

std::filesystem::path MicFiles::freeName(const std::filesystem::path& folder, int strip) {
  auto path = folder / capture::MicRecorders::file(strip);
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(path, ec); ++n) {
    path = folder / ("mic-" + std::to_string(strip + 1) + "-" + std::to_string(n) + ".m4a");
  }
  return path;
}

void MicFiles::reserve(const std::filesystem::path& folder, const std::vector<int>& strips) {
  std::lock_guard lock(lock_);
  reservedIn_ = folder;
  reserved_.clear();
  unmade_.clear();
  for (int s : strips) {
    const auto path = folder / capture::MicRecorders::file(s);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int why = errno;
      const auto error = std::make_exception_ptr(std::system_error(why, std::generic_category(),
                                                                   "couldn't make " + path.filename().string()));
      unmade_[s] = Unmade{s, path.filename().string(), error, why == ENOSPC && DiskAlerts::holdsNoMoreFiles(folder)};
      continue;
    }
    ::close(fd);
    reserved_[s] = path;
  }
}

std::vector<MicFiles::Unmade> MicFiles::unmade() const {
  std::lock_guard lock(lock_);
  std::vector<Unmade> out;
  for (const auto& [_, u] : unmade_) out.push_back(u);
  return out;
}

void MicFiles::begin(const std::filesystem::path& folder, std::vector<int> strips) {
  std::lock_guard lock(lock_);
  if (reservedIn_ && *reservedIn_ != folder) {
    reservedIn_.reset();
    reserved_.clear();
    unmade_.clear();
  }
  // A strip that lost its channel since Record was pressed records nothing:
  // its empty file would read as a file that can't be opened.
  for (auto it = reserved_.begin(); it != reserved_.end();) {
    if (std::find(strips.begin(), strips.end(), it->first) == strips.end()) {
      std::error_code ignored;
      std::filesystem::remove(it->second, ignored);
      it = reserved_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(unmade_, [&](const auto& u) { return std::find(strips.begin(), strips.end(), u.first) == strips.end(); });
  if (recording_ == folder && strips_ == strips) return;
  if (recording_ != folder) {
    endedShort_ = false;
    for (auto& [strip, recorder] : open_) {
      flushResampler(strip, *recorder);
      recorder->close();
    }
    open_.clear();
    files_.clear();
    resamplers_.clear();
    reached_.clear();
    starts_.clear();
  } else {
    // Resumed with other strips: the strips that stay keep their files.
    for (auto it = open_.begin(); it != open_.end();) {
      if (std::find(strips.begin(), strips.end(), it->first) == strips.end()) {
        flushResampler(it->first, *it->second);
        it->second->close();
        resamplers_.erase(it->first);
        reached_.erase(it->first);
        starts_.erase(it->first);
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  recording_ = folder;
  strips_ = std::move(strips);
  toCreate_.clear();
  for (int s : strips_) {
    if (!open_.count(s)) toCreate_.push_back(s);
  }
}

void MicFiles::write(std::span<const std::span<const float>> blocks, double sampleRate, double sessionTime) {
  std::lock_guard lock(lock_);
  if (!recording_) return;
  if (!toCreate_.empty()) {
    // The rate is known only with the first buffer; one try per strip.
    if (sampleRate > 0 && std::isfinite(sampleRate)) {
      const auto format = voxlet::AudioFormat::monoFloat(sampleRate);
      for (int s : toCreate_) {
        // The file made for it at Record start, when there is one: its writer
        // opens it without needing a new one from the disk.
        const auto reservation = reserved_.find(s);
        const auto path = reservation != reserved_.end() ? reservation->second : freeName(*recording_, s);
        if (reservation != reserved_.end()) reserved_.erase(reservation);
        try {
          open_[s] = std::make_shared<capture::AudioRecorder>(path, format, capture::MicRecorders::bitRate);
          unmade_.erase(s);
          open_[s]->setPaced(paced_);
          files_[s] = path;
          reached_[s] = sessionTime;
          starts_[s] = sessionTime < 0.001 ? 0.0 : sessionTime;
          // Less than a millisecond in: a file of the session's start.
          if (sessionTime >= 0.001 && onLateFile) onLateFile(path, sessionTime);
        } catch (const std::exception& e) {
          base::log::warning("mic files", "couldn't open " + path.filename().string() + ": " + e.what());
          open_.erase(s);
          // Beside the file's own making, which failed here: one look at the disk.
          const auto error = std::current_exception();
          unmade_[s] = Unmade{s, path.filename().string(), error, DiskAlerts::holdsNoMoreFiles(*recording_)};
        }
      }
    }
    toCreate_.clear();
  }
  // One block per strip, all of one length, or nothing: the files stay in
  // step. With nothing for them (every strip muted, a device without their
  // channels) the session's clock still moves, and the open files follow it
  // with silence as the audio comes, a buffer at a time, so that no long gap
  // waits for the unmute or the stop.
  const bool fits = !blocks.empty() && blocks.size() == strips_.size() && !blocks[0].empty() &&
                    std::all_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.size() == blocks[0].size(); });
  if (!fits) {
    const double end = blocks.empty() || !(sampleRate > 0) ? sessionTime
                                                             : sessionTime + static_cast<double>(blocks[0].size()) / sampleRate;
    for (auto& [strip, recorder] : open_) fillTo(strip, *recorder, end);
    return;
  }
  for (std::size_t i = 0; i < strips_.size(); ++i) {
    auto it = open_.find(strips_[i]);
    if (it == open_.end()) continue;
    auto& recorder = *it->second;
    const int strip = strips_[i];
    const double fileRate = recorder.format().sampleRate;
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) continue;
    fillTo(strip, recorder, sessionTime);
    reached_[strip] += static_cast<double>(blocks[i].size()) / sampleRate;
    if (sampleRate == fileRate) {
      flushResampler(strip, recorder);
      recorder.write(std::vector<float>(blocks[i].begin(), blocks[i].end()));
      continue;
    }
    // Written as they come, these samples would play at the wrong speed for
    // the rest of the file.
    const auto frames = static_cast<std::uint32_t>(blocks[i].size());
    auto* input = capture::reuseBuffer(input_, voxlet::AudioFormat::monoFloat(sampleRate), frames);
    if (!input) continue;
    std::copy(blocks[i].begin(), blocks[i].end(), input->floatChannel(0));
    auto& resampler = resamplers_[strip];
    if (!resampler) resampler = std::make_unique<capture::BufferConverter>(voxlet::AudioFormat::monoFloat(fileRate));
    if (const auto* out = resampler->convert(*input)) {
      const float* samples = out->floatChannel(0);
      recorder.write(std::vector<float>(samples, samples + out->frameLength()));
    }
  }
}

void MicFiles::flushResampler(int strip, capture::AudioRecorder& recorder) {
  auto it = resamplers_.find(strip);
  if (it == resamplers_.end()) return;
  if (const auto* out = it->second->flush()) {
    const float* samples = out->floatChannel(0);
    recorder.write(std::vector<float>(samples, samples + out->frameLength()));
  }
  resamplers_.erase(it);
}

void MicFiles::fillTo(int strip, capture::AudioRecorder& recorder, double sessionTime) {
  // The clock is counted after the programme's own resampler, which runs a
  // few milliseconds behind the device; a real gap is at least a buffer.
  constexpr double tolerance = 0.02;
  auto it = reached_.find(strip);
  if (it == reached_.end() || !std::isfinite(sessionTime) || !(sessionTime - it->second > tolerance)) return;
  // Held samples belong before the gap, not after it.
  flushResampler(strip, recorder);
  const double fileRate = recorder.format().sampleRate;
  recorder.writeSilence(std::llround((sessionTime - it->second) * fileRate));
  it->second = sessionTime;
}

void closeTogether(const std::vector<capture::AudioRecorder*>& recorders) {
  if (recorders.empty()) return;
  // What a rewrite needs: a copy of the file beside it, with what the
  // writer still holds, until the copy replaces it.
  constexpr std::uintmax_t kHeldRoom = 8u << 20;
  std::uintmax_t need = 0;
  for (const auto* r : recorders) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(r->url(), ec);
    need += (ec ? 0 : size) + kHeldRoom;
  }
  std::error_code ec;
  const auto room = std::filesystem::space(recorders.front()->url().parent_path(), ec);
  if (ec || room.available < need) {
    for (auto* r : recorders) r->close();
    return;
  }
  std::vector<std::thread> helpers;
  std::size_t first = 0;
  for (; first + 1 < recorders.size(); ++first) {
    try {
      helpers.emplace_back([r = recorders[first]] {
        try {
          r->close();
        } catch (const std::exception& e) {
          // Its file's trouble is told by its own state, as when it closes alone.
          base::log::warning("recording", "couldn't close " + r->url().filename().string() + ": " + e.what());
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the rest close here, in turn.
      break;
    }
  }
  std::exception_ptr failed;
  try {
    for (std::size_t i = first; i < recorders.size(); ++i) recorders[i]->close();
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& t : helpers) t.join();
  if (failed) std::rethrow_exception(failed);
}

MicFiles::Closed MicFiles::close(std::optional<double> sessionEnd,
                                 const std::vector<std::shared_ptr<capture::AudioRecorder>>& alongside) {
  std::map<int, std::shared_ptr<capture::AudioRecorder>> open;
  std::map<int, double> starts;
  std::vector<capture::AudioRecorder*> closing;
  {
    std::lock_guard lock(lock_);
    for (const auto& r : alongside) {
      if (r) closing.push_back(r.get());
    }
    for (auto& [strip, recorder] : open_) {
      flushResampler(strip, *recorder);
      if (sessionEnd) fillTo(strip, *recorder, *sessionEnd);
      closing.push_back(recorder.get());
      closing_.push_back({recorder, starts_.count(strip) ? starts_[strip] : 0.0});
    }
    open = std::exchange(open_, {});
    starts = std::exchange(starts_, {});
    resamplers_.clear();
    reached_.clear();
    recording_.reset();
    strips_.clear();
    toCreate_.clear();
  }
  // The last writes and rewrites wait on the disk without the lock: the
  // disk watch asks how the files are doing on every tick of the main
  // thread, and a slow disk would hold it for as long as they take. The
  // files are told of until they are closed.
  struct Closing {
    MicFiles& files;
    const std::map<int, std::shared_ptr<capture::AudioRecorder>>& open;
    ~Closing() {
      std::lock_guard lock(files.lock_);
      std::erase_if(files.closing_, [&](const auto& c) {
        return std::any_of(open.begin(), open.end(), [&](const auto& o) { return o.second == c.first; });
      });
    }
  } told{*this, open};
  closeTogether(closing);
  Closed closed;
  bool endedShort = false;
  for (auto& [strip, recorder] : open) {
    if (auto k = recorder->keptAsWritten()) closed.kept[recorder->url().filename().string()] = std::move(k);
    if (recorder->endedShort()) {
      endedShort = true;
      const auto start = starts.find(strip);
      closed.cut.push_back(mediaState(*recorder, start == starts.end() ? 0.0 : start->second));
    }
  }
  if (endedShort) {
    std::lock_guard lock(lock_);
    endedShort_ = true;
  }
  return closed;
}

MediaState mediaState(const capture::AudioRecorder& recorder, double fileStart) {
  const double rate = std::max(recorder.format().sampleRate, 1.0);
  MediaState state{recorder.url().filename().string(), false, recorder.stallError(),
                   static_cast<double>(recorder.lostFrames()) / rate,
                   static_cast<double>(recorder.droppedFrames()) / rate,
                   static_cast<double>(recorder.unwrittenFrames()) / rate, std::nullopt};
  if (const auto from = recorder.refusedFrom(); from >= 0) state.refusedFrom = fileStart + static_cast<double>(from) / rate;
  state.diskBound = recorder.diskHoldsBack();
  return state;
}

void MicFiles::setPaced(bool paced) {
  std::lock_guard lock(lock_);
  paced_ = paced;
  for (auto& [_, recorder] : open_) recorder->setPaced(paced);
}

bool MicFiles::endedShort() const {
  std::lock_guard lock(lock_);
  return endedShort_;
}

std::vector<MediaState> MicFiles::health() const {
  std::lock_guard lock(lock_);
  std::vector<MediaState> out;
  for (const auto& [recorder, start] : closing_) out.push_back(mediaState(*recorder, start));
  for (const auto& [strip, recorder] : open_) {
    auto start = starts_.find(strip);
    out.push_back(mediaState(*recorder, start == starts_.end() ? 0.0 : start->second));
  }
  return out;
}

std::vector<std::shared_ptr<capture::AudioRecorder>> MicFiles::openRecorders() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<capture::AudioRecorder>> out;
  for (const auto& [recorder, _] : closing_) out.push_back(recorder);
  for (const auto& [_, recorder] : open_) out.push_back(recorder);
  return out;
}

std::map<int, std::filesystem::path> MicFiles::files() const {
  std::lock_guard lock(lock_);
  return files_;
}

std::optional<TimecodeReader::Reading> TimecodeReader::feed(std::span<const float> samples, double sampleRate,
                                                            std::optional<double> sessionStart, int input) {
  if (input != input_) return std::nullopt;
  if (!decoder_ || sampleRate != sampleRate_) {
    decoder_.emplace(sampleRate);
    sampleRate_ = sampleRate;
    streamSample_ = 0;
  }
  const long long before = streamSample_;
  const auto frames = decoder_->feed(samples);
  streamSample_ = before + static_cast<long long>(samples.size());
  if (frames.empty()) return std::nullopt;
  const auto& last = frames.back();
  if (!sessionStart) return Reading{last.timecode, std::nullopt};
  const auto rate = decoder_->standardRate(last.timecode.dropFrame);
  if (!rate) return Reading{last.timecode, std::nullopt};
  const double end = *sessionStart + static_cast<double>(last.endSample - before) / sampleRate;
  core::TimecodeClock clock;
  clock.startSeconds = last.timecode.secondsAt(*rate) + 1.0 / *rate - end;
  clock.rate = *rate;
  clock.dropFrame = last.timecode.dropFrame;
  return Reading{last.timecode, clock};
}

void TimecodeReader::reset(base::DispatchQueue& queue, int input) {
  queue.async([this, input] {
    input_ = input;
    decoder_.reset();
  });
}

}  // namespace corvel::app
