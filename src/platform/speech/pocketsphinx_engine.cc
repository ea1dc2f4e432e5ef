/*
 * Turns a stream of float samples into volatile and final speech results with pocketsphinx.
 * Samples are gathered into 10 ms frames; a segmenter decides from them where an utterance begins
 * and ends, and the open utterance is fed to the decoder as 16-bit audio. Its audio is also kept,
 * so that an overlong utterance can be cut and its rest decoded again. The engine checks locale
 * and model files, then lends out decoders from a pool, each returned when its borrower is
 * destroyed.
 */
#include "src/platform/speech/pocketsphinx_engine.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace corvel::platform {
namespace {

constexpr int kFrameSamples = 160;  // 10 ms at 16 kHz, pocketsphinx's frame step
// 16000 / 160 gives 100 frames a second, the factor between every duration in seconds and its
// frame count below.
constexpr double kFramesPerSecond = PocketsphinxEngine::sampleRate / kFrameSamples;

struct ModelFiles {
  std::filesystem::path acoustic, language, dictionary;
  bool present() const {
    // The error_code overloads make a missing or unreadable path count as not present instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_directory(acoustic, ec) && std::filesystem::is_regular_file(language, ec) &&
           std::filesystem::is_regular_file(dictionary, ec);
  }
};

ModelFiles modelFiles(const std::filesystem::path& root) {
  return {root / "en-us" / "en-us", root / "en-us" / "en-us.lm.bin", root / "en-us" / "cmudict-en-us.dict"};
}

std::string notAvailable(std::string_view locale) {
  return "Speech recognition isn't available for " + std::string(locale) + ".";
}

std::string modelMissing() {
  return "The speech model for en-US isn't installed. Install the package pocketsphinx-en-us.";
}

ps_decoder_t* loadDecoder(const ModelFiles& files) {
  // Silence removal is off because the decoder would otherwise skip frames, and its frame numbers
  // would no longer match the audio's times. The best path search is on because word probabilities
  // are only computed with it. The argument list must end with the null pointer.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acoustic.c_str(), "-lm",
                                 files.language.c_str(), "-dict", files.dictionary.c_str(), "-remove_silence", "no",
                                 "-bestpath", "yes", "-logfn", "/dev/null", nullptr);
  if (!config) throw SpeechError(SpeechError::Kind::engineFailed, "The speech recognizer could not be configured.");
  ps_decoder_t* decoder = ps_init(config);
  // The decoder holds its own reference to the configuration, so this one is released whether or
  // not loading succeeded.
  cmd_ln_free_r(config);
  if (!decoder) throw SpeechError(SpeechError::Kind::engineFailed, "The speech recognizer could not load its model.");
  return decoder;
}

// Sentence marks, silence and noise: "<s>", "<sil>", "[NOISE]", "+BREATH+".
bool isFiller(std::string_view word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "the(2)" names the second pronunciation of "the".
std::string spelling(std::string_view word) {
  if (!word.empty() && word.back() == ')') {
    const auto open = word.rfind('(');
    // A word that is nothing but a bracketed part, such as "(2)", is kept whole rather than
    // becoming empty.
    if (open != std::string_view::npos && open > 0) return std::string(word.substr(0, open));
  }
  return std::string(word);
}

}  // namespace

// Holds only decoders nobody is using; a borrowed one belongs to its Lease. The mutex guards idle,
// since decoders may come back on other threads.
struct PocketsphinxEngine::Pool {
  std::mutex mutex;
  std::vector<ps_decoder_t*> idle;
  ~Pool() {
    for (ps_decoder_t* d : idle) ps_free(d);
  }
};

namespace {

// A decoder borrowed from the engine's pool, given back when released (or
// freed when the engine has gone).
class Lease {
 public:
  Lease(ps_decoder_t* decoder, std::weak_ptr<PocketsphinxEngine::Pool> pool) : decoder_(decoder), pool_(std::move(pool)) {}
  ~Lease() {
    // The locked pointer keeps the pool alive during the return. It outlives the lock_guard, so
    // the mutex is released before the pool can be destroyed, even if this was its last owner.
    if (auto pool = pool_.lock()) {
      std::lock_guard lock(pool->mutex);
      pool->idle.push_back(decoder_);
    } else {
      ps_free(decoder_);
    }
  }
  // A copy would give the same decoder back twice, and two tasks could then share it.
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ps_decoder_t* get() const { return decoder_; }

 private:
  ps_decoder_t* decoder_;
  std::weak_ptr<PocketsphinxEngine::Pool> pool_;
};

class PocketsphinxDecoder final : public SpeechDecoder {
 public:
  // Seconds become whole frames, so 0.5 s is 50. The maximum is at least 2 so that the half passed
  // to restartCut() is at least 1. ps_ is read from lease_, which must therefore stay declared
  // before it.
  PocketsphinxDecoder(std::unique_ptr<Lease> lease, const PocketsphinxOptions& options)
      : lease_(std::move(lease)),
        ps_(lease_->get()),
        segmenter_(options.segmenter),
        maxFrames_(std::max(2, static_cast<int>(std::lround(options.maxUtteranceSeconds * kFramesPerSecond)))),
        volatileFrames_(std::max(1, static_cast<int>(std::lround(options.volatileInterval * kFramesPerSecond)))),
        preRollFrames_(std::max(0, static_cast<int>(std::lround(options.preRollSeconds * kFramesPerSecond)))),
        guardFrames_(std::max(0, static_cast<int>(std::lround(options.restartGuardSeconds * kFramesPerSecond)))) {
    frame_.reserve(kFrameSamples);
    pcm_.resize(kFrameSamples);
  }

  ~PocketsphinxDecoder() override {
    // Runs before lease_ is destroyed, so the decoder goes back to the pool with no utterance
    // open; the next borrower could not start one otherwise.
    if (open_) ps_end_utt(ps_);
  }

  // Chunks may have any length: 400 samples give two frames, and the other 80 wait in frame_ for
  // the next call.
  void accept(std::span<const float> samples, std::vector<SpeechResult>& out) override {
    for (float s : samples) {
      frame_.push_back(s);
      if (frame_.size() == kFrameSamples) {
        onFrame(out);
        frame_.clear();
      }
    }
  }

  void finish(std::vector<SpeechResult>& out) override {
    // The last partial frame is decoded only inside an utterance, and the segmenter never sees it.
    // pcm_ keeps its full length with old samples behind the new ones, so just the first
    // frame_.size() are used.
    if (open_ && !frame_.empty()) {
      toPcm(frame_);
      utterance_.insert(utterance_.end(), pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(frame_.size()));
      process(pcm_.data(), frame_.size());
    }
    frame_.clear();
    if (open_) endUtterance(out);
  }

 private:
  void toPcm(std::span<const float> samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Clamping keeps louder samples from overflowing 16 bits; -1 and 1 map to -32767 and 32767.
      const float v = std::clamp(samples[i], -1.0f, 1.0f);
      pcm_[i] = static_cast<int16>(std::lrint(v * 32767.0f));
    }
  }

  void process(const int16* data, std::size_t count) {
    if (count == 0) return;
    if (ps_process_raw(ps_, data, count, FALSE, FALSE) < 0)
      throw SpeechError(SpeechError::Kind::engineFailed, "The speech recognizer failed while decoding.");
  }

  void onFrame(std::vector<SpeechResult>& out) {
    // The segmenter gets every full frame, whether or not an utterance is open, as it has to find
    // both the beginning and the end.
    const auto event = segmenter_.push(frame_);
    toPcm(frame_);
    ++framesSeen_;
    if (!open_) {
      preRoll_.insert(preRoll_.end(), pcm_.begin(), pcm_.end());
      // One frame more than the pre-roll is kept because the current frame is already in it.
      while (preRoll_.size() > static_cast<std::size_t>(preRollFrames_ + 1) * kFrameSamples)
        preRoll_.erase(preRoll_.begin(), preRoll_.begin() + kFrameSamples);
      if (event != UtteranceSegmenter::Event::begin) return;
      const auto frames = static_cast<std::int64_t>(preRoll_.size() / kFrameSamples);
      // framesSeen_ includes the current frame. With 500 seen and 21 held, the utterance starts at
      // frame 479 and its last frame so far is 499.
      beginUtterance(framesSeen_ - frames);
      utterance_.assign(preRoll_.begin(), preRoll_.end());
      // Refilled only while no utterance is open, so two utterances never share audio.
      preRoll_.clear();
      process(utterance_.data(), utterance_.size());
      return;
    }
    utterance_.insert(utterance_.end(), pcm_.begin(), pcm_.end());
    process(pcm_.data(), pcm_.size());
    // An end wins over the length limit, so an utterance that finishes on its last permitted frame
    // is not restarted. Volatile results are considered only when neither happens.
    if (event == UtteranceSegmenter::Event::end) {
      endUtterance(out);
    } else if (utteranceFrames() >= maxFrames_) {
      restart(out);
    } else if (++sinceVolatile_ >= volatileFrames_) {
      sinceVolatile_ = 0;
      reportVolatile(out);
    }
  }

  int utteranceFrames() const { return static_cast<int>(utterance_.size() / kFrameSamples); }

  // The decoder can have one utterance open at a time, so any earlier one must have been closed.
  // open_ is set only after the start succeeded, which keeps the destructor from ending one that
  // never began.
  void beginUtterance(std::int64_t firstFrame) {
    if (ps_start_utt(ps_) < 0) throw SpeechError(SpeechError::Kind::engineFailed, "The speech recognizer could not start.");
    open_ = true;
    utteranceStart_ = firstFrame;
    sinceVolatile_ = 0;
  }

  // Ends the utterance first, since the best path and its probabilities are computed at that
  // point. Fillers stay in the list, marked, because their frames count for the base below and for
  // the restart cut.
  std::vector<HeardSegment> closeAndRead() {
    ps_end_utt(ps_);
    open_ = false;
    std::vector<HeardSegment> segments;
    logmath_t* lmath = ps_get_logmath(ps_);
    // ps_seg_next() frees the iterator when it reaches the end, so running the loop to its end
    // leaves nothing to release.
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      int32 ascr = 0, lscr = 0, lback = 0;
      const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
      HeardSegment s;
      s.word = word ? word : "";
      s.filler = isFiller(s.word);
      s.word = spelling(s.word);
      s.startFrame = sf;
      s.endFrame = std::max(sf, ef);
      // The probability is a logarithm in the decoder's own base and is turned into a plain 0 to 1
      // value here.
      s.confidence = static_cast<float>(std::clamp(logmath_exp(lmath, prob), 0.0, 1.0));
      segments.push_back(std::move(s));
    }
    // The decoder numbers frames from its creation, not from the utterance;
    // the best path starts at the utterance's first frame.
    if (!segments.empty()) {
      const int base = segments.front().startFrame;
      // Segments at 1200 to 1250 and 1251 to 1300 become 0 to 50 and 51 to 100.
      for (HeardSegment& s : segments) {
        s.startFrame -= base;
        s.endFrame -= base;
      }
    }
    return segments;
  }

  // count is a number of segments, fillers included, not of words. Each run after the first
  // carries its leading space, so joining the runs gives the sentence.
  SpeechResult finalResult(const std::vector<HeardSegment>& segments, std::size_t count) const {
    SpeechResult result;
    result.isFinal = true;
    for (std::size_t i = 0; i < count && i < segments.size(); ++i) {
      const HeardSegment& s = segments[i];
      if (s.filler) continue;
      SpeechTextRun run;
      run.text = (result.text.empty() ? "" : " ") + s.word;
      // The end frame is inclusive, hence the + 1. With the utterance at frame 479, a word over
      // frames 30 to 69 starts at 5.09 s and lasts 0.40 s.
      run.audioTimeRange = SpeechTextRun::TimeRange{static_cast<double>(utteranceStart_ + s.startFrame) / kFramesPerSecond,
                                                    static_cast<double>(s.endFrame + 1 - s.startFrame) / kFramesPerSecond};
      run.confidence = s.confidence;
      result.text.push_back(std::move(run));
    }
    return result;
  }

  void endUtterance(std::vector<SpeechResult>& out) {
    const auto segments = closeAndRead();
    // Goes out even when no word was heard, unlike in restart().
    out.push_back(finalResult(segments, segments.size()));
    utterance_.clear();
    lastVolatile_.clear();
    // Only a real end resets the segmenter; after a restart the speech is still going on.
    segmenter_.reset();
  }

  // The utterance is too long for the decoder: what is surely heard becomes
  // final, and the rest is decoded again in a fresh utterance.
  void restart(std::vector<SpeechResult>& out) {
    const int frames = utteranceFrames();
    const auto segments = closeAndRead();
    const RestartCut cut = restartCut(segments, frames, guardFrames_, frames / 2);
    // Must come before beginUtterance() moves utteranceStart_, from which the words' times are
    // counted.
    SpeechResult final = finalResult(segments, cut.finalSegments);
    if (!final.text.empty()) out.push_back(std::move(final));
    // The cut is in frames and the audio in samples. A cut at 1200 drops 192000 samples, and a
    // start of 479 becomes 1679. The cast comes before the product so that it is not computed in
    // int.
    utterance_.erase(utterance_.begin(), utterance_.begin() + static_cast<std::ptrdiff_t>(cut.cutFrame) * kFrameSamples);
    beginUtterance(utteranceStart_ + cut.cutFrame);
    lastVolatile_.clear();
    process(utterance_.data(), utterance_.size());
  }

  void reportVolatile(std::vector<SpeechResult>& out) {
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps_, &score);
    std::string text = hyp ? hyp : "";
    // Unchanged text is not repeated. A missing hypothesis reads as empty, which equals the
    // cleared lastVolatile_, so nothing is reported before the first words.
    if (text == lastVolatile_) return;
    lastVolatile_ = text;
    SpeechResult result;
    result.text.push_back(SpeechTextRun{std::move(text), std::nullopt, std::nullopt});
    out.push_back(std::move(result));
  }

  std::unique_ptr<Lease> lease_;
  ps_decoder_t* ps_;
  UtteranceSegmenter segmenter_;
  const int maxFrames_;
  const int volatileFrames_;
  const int preRollFrames_;
  const int guardFrames_;
  std::vector<float> frame_;
  std::vector<int16> pcm_;
  std::vector<int16> preRoll_;    // the frames before an utterance, while none is open
  std::vector<int16> utterance_;  // the open utterance's audio, for a restart's replay
  std::int64_t framesSeen_ = 0;
  std::int64_t utteranceStart_ = 0;  // task frame of the open utterance's first frame
  bool open_ = false;
  int sinceVolatile_ = 0;
  std::string lastVolatile_;
};

class MissingModel final : public SpeechAssetInstallation {
 public:
  void downloadAndInstall() override { throw SpeechError(SpeechError::Kind::assetsMissing, modelMissing()); }
};

}  // namespace

PocketsphinxEngine::PocketsphinxEngine(PocketsphinxOptions options)
    : options_(std::move(options)), pool_(std::make_shared<Pool>()) {}

// Drops the engine's hold on the pool, which frees the idle decoders; those still on loan are then
// freed by their leases.
PocketsphinxEngine::~PocketsphinxEngine() = default;

bool PocketsphinxEngine::serves(std::string_view locale) const { return normalizedLocale(locale) == this->locale; }

// Accepts a bare "en" as well, while serves() compares with the full locale only, so callers
// should pass on the name returned here.
std::optional<std::string> PocketsphinxEngine::supportedLocale(std::string_view locale) const {
  const std::string n = normalizedLocale(locale);
  if (n == "en" || n == this->locale) return std::string(this->locale);
  return std::nullopt;
}

SpeechAssetStatus PocketsphinxEngine::assetStatus(const std::string& locale) const {
  if (!serves(locale)) return SpeechAssetStatus::unsupported;
  return modelFiles(options_.modelRoot).present() ? SpeechAssetStatus::installed : SpeechAssetStatus::supported;
}

// Only checks the locale; nothing is held, so there is nothing to give back.
void PocketsphinxEngine::reserve(const std::string& locale) {
  if (!serves(locale)) throw SpeechError(SpeechError::Kind::localeNotAvailable, notAvailable(locale));
}

// Null means that nothing needs installing. With the model missing, the returned request throws
// when it is run, and its message names the package to install.
std::unique_ptr<SpeechAssetInstallation> PocketsphinxEngine::assetInstallationRequest(const std::string& locale) {
  reserve(locale);
  // Debian installs the model with the package; there is nothing to fetch at run time.
  if (modelFiles(options_.modelRoot).present()) return nullptr;
  return std::make_unique<MissingModel>();
}

std::optional<voxlet::AudioFormat> PocketsphinxEngine::bestAvailableAudioFormat(const std::string& locale) const {
  if (!serves(locale)) return std::nullopt;
  // This is the form accept() works on: mono floats at the rate that the frame size and all times
  // assume.
  return voxlet::AudioFormat{voxlet::CommonFormat::pcmFloat32, sampleRate, 1, false};
}

// The locale is checked first, so an unserved one is reported as such even when the model is
// missing too.
void PocketsphinxEngine::checkAvailable(const std::string& locale) const {
  if (!serves(locale)) throw SpeechError(SpeechError::Kind::localeNotAvailable, notAvailable(locale));
  if (!modelFiles(options_.modelRoot).present()) throw SpeechError(SpeechError::Kind::assetsMissing, modelMissing());
}

std::unique_ptr<SpeechDecoder> PocketsphinxEngine::makeDecoder(const std::string& locale) {
  checkAvailable(locale);
  ps_decoder_t* decoder = nullptr;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      decoder = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  // Loaded outside the lock, so other tasks can borrow and return decoders meanwhile. The pool
  // sets no limit: it grows to the largest number in use at once.
  if (!decoder) decoder = loadDecoder(modelFiles(options_.modelRoot));
  return std::make_unique<PocketsphinxDecoder>(std::make_unique<Lease>(decoder, pool_), options_);
}

std::unique_ptr<SpeechRecognitionTask> PocketsphinxEngine::startTask(const std::string& locale,
                                                                     SpeechTaskHandlers handlers) {
  // An unavailable locale or model throws from makeDecoder() before any task exists, so it reaches
  // the caller and not the handlers.
  return std::make_unique<RecognitionTask>(makeDecoder(locale), std::move(handlers));
}

}  // namespace corvel::platform
