#include "src/app/media_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/capture/audio_file_reader.h"
#include "src/capture/playback/past_readers.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::app {
namespace {

constexpr double kOutputRate = capture::PastAudioReader::sampleRate;
constexpr int kBlock = 4800;   // 0.1 s
constexpr double kLead = 0.5;  // seconds of sound scheduled ahead of the clock
// A block handed over later than this before it enters the stream may miss
// its place in the device's next write.
constexpr double kScheduleMargin = 0.02;
// The clock starts this long after play(), a seek or a rate change while
// playing: time to open the file and the output, so that the first sound is
// heard when the clock says rather than cut.
constexpr double kStartDelay = 0.1;

class AudioFilePlayer final : public MediaPlayer {
 public:
  AudioFilePlayer(std::filesystem::path file, std::optional<std::string> outputUid, AudioReaderOpener open)
      : file_(std::move(file)),
        outputUid_(std::move(outputUid)),
        duration_(capture::AudioFileReader::duration(file_)),
        open_(open ? std::move(open) : [](const std::filesystem::path& f, double from, double rate) {
          return std::make_unique<capture::PastAudioReader>(f, from, rate);
        }) {
    // Opening a long file reads its whole index: done once, ahead of Play,
    // without the reader's lock (a feeder waits for it, but stops at once
    // when told to), on a thread nobody joins.
    std::thread([source = source_, file = file_, open = open_] {
      std::unique_ptr<capture::PastAudioReader> reader;
      try {
        reader = open(file, 0, 1);
      } catch (const std::exception&) {
      }
      std::lock_guard hold(source->mutex);
      if (!source->reader) source->reader = std::move(reader);
      source->opened = true;
    }).detach();
  }
  ~AudioFilePlayer() override { stopFeeder(); }

  double duration() const override { return duration_; }
  double currentTime() const override {
    if (!playing_) return position_;
    return std::min(duration_, position_ + std::max(0.0, platform::hostTimeNow() - anchorHost_) * rate_);
  }
  bool isPlaying() const override { return playing_ && currentTime() < duration_; }
  void play() override {
    settleAtEnd();
    if (playing_) return;
    rate_ = defaultRate_;
    anchorHost_ = platform::hostTimeNow() + kStartDelay;
    playing_ = true;
    startFeeder();
  }
  void pause() override {
    settleAtEnd();
    if (!playing_) return;
    position_ = currentTime();
    playing_ = false;
    stopFeeder();
  }
  void seek(double seconds) override {
    settleAtEnd();
    position_ = std::clamp(seconds, 0.0, duration_);
    anchorHost_ = platform::hostTimeNow() + kStartDelay;
    if (playing_) {
      stopFeeder();
      startFeeder();
    }
  }
  double rate() const override { return playing_ ? rate_ : 0; }
  void setRate(double rate) override {
    if (!(rate > 0)) return;
    settleAtEnd();
    if (playing_) {
      position_ = currentTime();
      anchorHost_ = platform::hostTimeNow() + kStartDelay;
      rate_ = rate;
      stopFeeder();
      startFeeder();
    } else {
      rate_ = rate;
    }
  }
  void setDefaultRate(double rate) override {
    if (rate > 0) defaultRate_ = rate;
  }

 private:
  // A player whose clock reached the end has stopped there: play() starts
  // it again at the default rate, and a seek does not set it running.
  void settleAtEnd() {
    if (!playing_ || currentTime() < duration_) return;
    position_ = duration_;
    playing_ = false;
    stopFeeder();
  }

  // The file's reader, kept open between runs of the feeder; held by the
  // opener, then by each feeder in turn.
  struct Source {
    std::mutex mutex;
    std::unique_ptr<capture::PastAudioReader> reader;
    bool opened = false;  // the opener has finished, with a reader or without
  };

  struct Feed {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };

  void startFeeder() {
    auto feed = std::make_shared<Feed>();
    feed_ = feed;
    feeder_ = std::thread([feed, source = source_, file = file_, uid = outputUid_, from = position_,
                           anchor = anchorHost_, rate = rate_, end = duration_,
                           open = open_] { run(*feed, *source, file, uid, from, anchor, rate, end, open); });
  }
  void stopFeeder() {
    if (feed_) {
      {
        std::lock_guard lock(feed_->mutex);
        feed_->stop = true;
      }
      feed_->wake.notify_all();
    }
    if (feeder_.joinable()) feeder_.join();
    feed_.reset();
  }

  // Reads from `from` to `end` at `rate` and schedules every block to be
  // heard at the host time its position is due; the stream is closed when
  // the feed stops.
  static void run(Feed& feed, Source& source, const std::filesystem::path& file, const std::optional<std::string>& uid,
                  double from, double anchor, double rate, double end, const AudioReaderOpener& open) {
    std::unique_ptr<platform::PlaybackStream> out;
    try {
      auto backend = platform::AudioBackend::current();
      std::string target;
      if (uid) {
        target = *uid;
      } else {
        for (const auto& d : backend->devices()) {
          if (d.outputChannels > 0) {
            target = d.uid;
            break;
          }
        }
      }
      if (target.empty()) return;
      out = backend->openPlayback(target, kOutputRate, {});
    } catch (const std::exception&) {
      return;  // a silent player: the clock still runs
    }
    // The opener's reader is worth the wait (a long file's index takes a
    // while); a stop during the wait ends it.
    for (bool opened = false; !opened;) {
      {
        std::lock_guard hold(source.mutex);
        opened = source.opened;
      }
      if (opened) break;
      std::unique_lock lock(feed.mutex);
      if (feed.wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return feed.stop; })) break;
    }
    try {
      std::lock_guard hold(source.mutex);
      if (!source.opened) throw std::runtime_error("stopped while the file opened");
      if (source.reader) {
        try {
          source.reader->restart(from, rate);
        } catch (const std::exception&) {
          source.reader.reset();
        }
      }
      if (!source.reader) source.reader = open(file, from, rate);
      auto& reader = *source.reader;
      std::int64_t read = 0;  // output samples taken from the reader
      // The reader pads its last block with silence: the clock stops at the end.
      const auto total = static_cast<std::int64_t>(std::llround((end - from) / rate * kOutputRate));
      while (read < total) {
        auto block = reader.read(kBlock);
        if (!block || block->empty()) break;
        if (read + static_cast<std::int64_t>(block->size()) > total) block->resize(static_cast<std::size_t>(total - read));
        // A block enters the stream the output's latency before it is heard.
        double enters = anchor + static_cast<double>(read) / kOutputRate - out->presentationLatency();
        read += static_cast<std::int64_t>(block->size());
        const double late = platform::hostTimeNow() + kScheduleMargin - enters;
        if (late > 0) {
          const auto cut = std::min(block->size(), static_cast<std::size_t>(std::ceil(late * kOutputRate)));
          block->erase(block->begin(), block->begin() + static_cast<std::ptrdiff_t>(cut));
          enters += static_cast<double>(cut) / kOutputRate;
          if (block->empty()) continue;
        }
        std::unique_lock lock(feed.mutex);
        feed.wake.wait_for(lock, std::chrono::duration<double>(std::max(0.0, enters - kLead - platform::hostTimeNow())),
                           [&] { return feed.stop; });
        if (feed.stop) break;
        lock.unlock();
        out->schedule(*block, enters);
      }
    } catch (const std::exception&) {
      // An unreadable file plays silence while the clock runs.
    }
    std::unique_lock lock(feed.mutex);
    feed.wake.wait(lock, [&] { return feed.stop; });
    out->stop();
  }

  std::filesystem::path file_;
  std::optional<std::string> outputUid_;
  double duration_ = 0;
  double position_ = 0;
  double anchorHost_ = 0;
  double rate_ = 1;
  double defaultRate_ = 1;
  bool playing_ = false;
  AudioReaderOpener open_;
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<Feed> feed_;
  std::thread feeder_;
};

}  // namespace

std::unique_ptr<MediaPlayer> makeAudioFilePlayer(const std::filesystem::path& file,
                                                 std::optional<std::string> outputUid, AudioReaderOpener open) {
  return std::make_unique<AudioFilePlayer>(file, std::move(outputUid), std::move(open));
}

}  // namespace corvel::app
