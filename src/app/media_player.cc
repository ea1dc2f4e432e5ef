#include "src/app/media_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/capture/audio_file_reader.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::app {
namespace {

constexpr double kOutputRate = 48000;
constexpr double kLead = 0.5;  // seconds of sound scheduled ahead of the clock

class AudioFilePlayer final : public MediaPlayer {
 public:
  AudioFilePlayer(std::filesystem::path file, std::optional<std::string> outputUid)
      : file_(std::move(file)), outputUid_(std::move(outputUid)), duration_(capture::AudioFileReader::duration(file_)) {}
  ~AudioFilePlayer() override { stopFeeder(); }

  double duration() const override { return duration_; }
  double currentTime() const override {
    if (!playing_) return position_;
    return std::min(duration_, position_ + (platform::hostTimeNow() - anchorHost_) * rate_);
  }
  bool isPlaying() const override { return playing_ && currentTime() < duration_; }
  void play() override {
    if (playing_) return;
    rate_ = defaultRate_;
    anchorHost_ = platform::hostTimeNow();
    playing_ = true;
    startFeeder();
  }
  void pause() override {
    if (!playing_) return;
    position_ = currentTime();
    playing_ = false;
    stopFeeder();
  }
  void seek(double seconds) override {
    position_ = std::clamp(seconds, 0.0, duration_);
    anchorHost_ = platform::hostTimeNow();
    if (playing_) {
      stopFeeder();
      startFeeder();
    }
  }
  double rate() const override { return playing_ ? rate_ : 0; }
  void setRate(double rate) override {
    if (!(rate > 0)) return;
    if (playing_) {
      position_ = currentTime();
      anchorHost_ = platform::hostTimeNow();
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
  struct Feed {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };

  void startFeeder() {
    auto feed = std::make_shared<Feed>();
    feed_ = feed;
    feeder_ = std::thread([feed, file = file_, uid = outputUid_, from = position_, anchor = anchorHost_, rate = rate_] {
      run(*feed, file, uid, from, anchor, rate);
    });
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

  // Decodes from `from` and schedules every block at the host time its
  // position is due; the stream is closed when the feed stops.
  static void run(Feed& feed, const std::filesystem::path& file, const std::optional<std::string>& uid, double from,
                  double anchor, double rate) {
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
    std::vector<float> block;
    try {
      capture::AudioFileReader::monoWindows(file, 1.0, 1.0, [&](double start, const capture::AudioFileReader::MonoSamples& w) {
        if (start + 1.0 <= from || w.samples.empty() || !(w.rate > 0)) return true;
        const double skip = std::max(0.0, from - start);
        // Resample the window to the output rate at the playback rate.
        const double step = w.rate / kOutputRate * rate;
        block.clear();
        for (double i = skip * w.rate; i < static_cast<double>(w.samples.size()); i += step) {
          block.push_back(w.samples[static_cast<std::size_t>(i)]);
        }
        const double due = anchor + (start + skip - from) / rate;
        std::unique_lock lock(feed.mutex);
        feed.wake.wait_for(lock, std::chrono::duration<double>(std::max(0.0, due - kLead - platform::hostTimeNow())),
                           [&] { return feed.stop; });
        if (feed.stop) return false;
        lock.unlock();
        out->schedule(block, due);
        return true;
      });
    } catch (const std::exception&) {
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
  std::shared_ptr<Feed> feed_;
  std::thread feeder_;
};

}  // namespace

std::unique_ptr<MediaPlayer> makeAudioFilePlayer(const std::filesystem::path& file,
                                                 std::optional<std::string> outputUid) {
  return std::make_unique<AudioFilePlayer>(file, std::move(outputUid));
}

}  // namespace corvel::app
