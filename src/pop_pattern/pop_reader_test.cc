/*
 * Checks the pop reader from the bottom up: correlation and lookup against direct answers, onset
 * detection on built buffers, label reading and confirmation on bare lists of times, and the whole
 * chain on rendered audio. The list tests use no audio: they shift, jitter, thin or extend the pop
 * times of an identifier and hand them to readCook or confirm. The audio tests share a fixture
 * with a random identifier, noise and synthetic speech, and run onsets before readCook. They need
 * the espeak-ng and sox programs, and print shape scores for the log.
 */
#include "src/pop_pattern/pop_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "src/pop_pattern/pop_signal.h"

namespace corvel::pop {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

std::vector<double> shifted(const std::vector<double>& times, double by) {
  std::vector<double> out;
  for (double t : times) out.push_back(t + by);
  return out;
}

// Moves each time by its own uniform error of up to `ms` either way. The seed makes a failure
// repeatable; the error must stay below half the shortest gap, or the list might no longer ascend.
std::vector<double> jittered(std::vector<double> times, double ms, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-ms / 1000, ms / 1000);
  for (double& t : times) t += d(rng);
  return times;
}

// Pops (peak `amplitude`) at pop0 + the given times, on whole samples at 48 kHz.
void addPops(std::vector<float>& out, const std::vector<double>& times, double pop0, float amplitude) {
  const auto pop = PopSignal::pop(48000);
  for (double t : times) {
    // The rounded index is unsigned, so pop0 + t must not be negative.
    const auto at = static_cast<std::size_t>(std::llround((pop0 + t) * 48000));
    // Samples are added, not stored, so a pop can lie over speech, noise or another pop. The pop
    // peaks at 0.98, and dividing by that makes `amplitude` the real peak. Whatever would run past
    // the buffer is cut off.
    for (std::size_t i = 0; i < pop.size() && at + i < out.size(); ++i) out[at + i] += amplitude / 0.98f * pop[i];
  }
}

// ---------------------------------------------------------------- correlation and lookup

TEST(PopReader, CorrelationMatchesTheDirectSumAcrossBlocks) {
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  std::vector<float> x(150000), t(1440);
  for (auto& v : x) v = d(rng);
  for (auto& v : t) v = d(rng) * 0.1f;
  const auto c = PopReader::correlate(x, t);
  ASSERT_EQ(c.size(), x.size());
  // A 65,536-point block yields 65,536 - 1,440 + 1 = 64,097 sums free of wrap-around. With blocks
  // advancing by that much, 64096 and 64097 lie on either side of the first seam and 128194 opens
  // the third block. From 148561 on, the template hangs over the end of x.
  std::vector<std::size_t> check = {0, 1, 64095, 64096, 64097, 64098, 128194, 149000, 148561, 149999};
  for (std::size_t i = 7; i < x.size(); i += 4999) check.push_back(i);
  for (std::size_t i : check) {
    double ref = 0;
    for (std::size_t m = 0; m < t.size() && i + m < x.size(); ++m) ref += double(x[i + m]) * double(t[m]);
    // The allowance is absolute near zero and relative for large sums, because the rounding error
    // of a single-precision FFT does not shrink with the one sum being checked.
    EXPECT_NEAR(c[i], ref, 2e-3 * (1 + std::fabs(ref))) << i;
  }
  EXPECT_TRUE(PopReader::correlate({}, t).empty());
}

TEST(PopReader, NearestPrefersTheEarlierOnATie) {
  const std::vector<double> times = {1.0, 2.0, 4.0};
  struct Case {
    double t;
    std::optional<std::size_t> want;
  };
  // Times beyond either end take the end entry. 1.5 is midway between 1.0 and 2.0, and 3.0 midway
  // between 2.0 and 4.0, so both go to the lower index; 3.01 has just crossed over.
  for (const Case& c : {Case{-5, 0}, Case{1.4, 0}, Case{1.5, 0}, Case{1.6, 1}, Case{3.0, 1}, Case{3.01, 2},
                        Case{9, 2}, Case{4.0, 2}}) {
    EXPECT_EQ(PopReader::nearest(times, c.t), c.want) << c.t;
  }
  EXPECT_FALSE(PopReader::nearest({}, 1.0));
}

// ---------------------------------------------------------------- onsets

TEST(PopReader, NoOnsetsInShortOrSilentBuffers) {
  // At 48 kHz the template has 48000 * 0.03 = 1,440 samples, so this buffer is one sample too
  // short to hold it.
  EXPECT_TRUE(PopReader::onsets(std::vector<float>(1439, 0.5f), 48000, 0).empty());
  EXPECT_TRUE(PopReader::onsets(std::vector<float>(48000 * 3, 0.0f), 48000, 0).empty());
  // 2e6 is the first rate above the allowed span and 0.5 lies below it. NaN compares false with
  // everything, so a plain test for too low or too high would let it through.
  for (double badRate : {0.0, -48000.0, 0.5, 2e6, 1e12, std::nan("")}) {
    EXPECT_TRUE(PopReader::onsets(std::vector<float>(4800, 0.5f), badRate, 0).empty()) << badRate;
  }
  std::vector<float> noise(48000 * 3);
  std::mt19937 rng(1);
  std::normal_distribution<float> d(0, 0.05f);
  for (auto& v : noise) v = d(rng);
  EXPECT_TRUE(PopReader::onsets(noise, 48000, 0).empty());
}

TEST(PopReader, OnsetsFallOnThePopStartAndKeepTheRefractorySpan) {
  std::vector<float> x(48000 * 3, 0.0f);
  // The 100 ms distance is outside the 75 ms peak window, so it is the 150 ms spacing that must
  // drop the second pop. Being no stronger than the first, it does not replace it either.
  addPops(x, {0.5, 0.6, 1.5}, 0, 0.5f);  // the second is 100 ms after the first
  const auto got = PopReader::onsets(x, 48000, 10.0);
  ASSERT_EQ(got.size(), 2u);
  // Half a sample of tolerance leaves room for just one sample index, and the 10 s start time must
  // have been added.
  EXPECT_NEAR(got[0], 10.5, 0.5 / 48000);
  EXPECT_NEAR(got[1], 11.5, 0.5 / 48000);
}

TEST(PopReader, AWeakerPeakJustBeforeAPopDoesNotHideIt) {
  std::vector<float> x(48000 * 3, 0.0f);
  addPops(x, {0.4, 1.5}, 0, 0.5f);
  // Each quiet pop is a peak of its own, being more than 75 ms away, and is accepted first. The
  // loud pop then arrives within 150 ms at five times the strength, above the factor of two needed
  // to take its place.
  addPops(x, {0.28, 1.38}, 0, 0.1f);  // 120 ms before each pop, a fifth as loud
  const auto got = PopReader::onsets(x, 48000, 0.0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0], 0.4, 0.5 / 48000);
  EXPECT_NEAR(got[1], 1.5, 0.5 / 48000);
}

// ---------------------------------------------------------------- reading onset lists

class ReadCook : public ::testing::Test {
 protected:
  // A fixed value keeps these tests repeatable. The optional from popTimes is read without a
  // check, so the value must be one that has pop times.
  void SetUp() override {
    upsi = UPSI(0x12345678);
    times = *upsi.popTimes();
  }
  UPSI upsi;
  std::vector<double> times;
};

// Two floors for a returned cook: eight matched pops and six tenths of those expected. With 61
// expected, 0.6 * 61 = 36.6, so 37 must match.
void expectSane(const Cook& c) {
  EXPECT_GE(c.matched, 8);
  EXPECT_GE(c.matched, 0.6 * c.expectedInRange);
}

TEST_F(ReadCook, ReadsTheLabelAndRefinesTheFirstPop) {
  const auto onsets = jittered(shifted(times, 3.25), 1.0, 7);
  const auto cook = PopReader::readCook(onsets);
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->upsi, upsi);
  // One onset can be off by 1 ms, so staying within 0.5 ms takes the evidence of many: the average
  // error of 61 such onsets is typically below 0.1 ms.
  EXPECT_NEAR(cook->pop0, 3.25, 0.0005);
  EXPECT_EQ(cook->matched, static_cast<int>(times.size()));
  EXPECT_EQ(cook->expectedInRange, static_cast<int>(times.size()));
  // A uniform error of up to 1 ms either way has an RMS of 1 / sqrt(3), about 0.58 ms, which these
  // bounds enclose.
  EXPECT_GT(cook->rmsErrorMs, 0.3);
  EXPECT_LT(cook->rmsErrorMs, 0.7);
  expectSane(*cook);
}

TEST_F(ReadCook, TooFewOnsetsAndShortRunsNeedAKnownIdentifier) {
  const auto all = shifted(times, 1.0);
  // Seven onsets are refused even with the identifier given.
  EXPECT_FALSE(PopReader::readCook(std::vector<double>(all.begin() + 40, all.begin() + 47), upsi));
  const std::vector<double> ten(all.begin() + 40, all.begin() + 50);
  // Ten onsets have nine gaps between them, fewer than the twelve that spell a label.
  EXPECT_FALSE(PopReader::readCook(ten));
  const auto cook = PopReader::readCook(ten, upsi);
  ASSERT_TRUE(cook);
  // The first pop is not among the ten onsets, so its time has to be worked out backwards from
  // pops 40 to 49.
  EXPECT_NEAR(cook->pop0, 1.0, 1e-9);
  EXPECT_EQ(cook->matched, 10);
}

TEST_F(ReadCook, SpuriousOnsetDoesNotHideTheLabelButAMissingLabelPopDoes) {
  auto onsets = shifted(times, 0.5);
  auto spurious = onsets;
  // The extra onset goes in right after onset 2, in time order. The true label onsets are all
  // still present, so a reading that skips the extra one exists.
  spurious.insert(spurious.begin() + 3, onsets[2] + 0.105);
  auto cook = PopReader::readCook(spurious);
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->upsi, upsi);
  EXPECT_NEAR(cook->pop0, 0.5, 1e-9);

  auto missing = onsets;
  // Without pop 5 two label gaps merge into one, and skipping onsets cannot bring the lost one
  // back. With the identifier given, the other pops still fix the time and the gap costs one
  // match.
  missing.erase(missing.begin() + 5);
  EXPECT_FALSE(PopReader::readCook(missing));
  cook = PopReader::readCook(missing, upsi);
  ASSERT_TRUE(cook);
  EXPECT_NEAR(cook->pop0, 0.5, 1e-9);
  EXPECT_EQ(cook->matched, static_cast<int>(times.size()) - 1);
  expectSane(*cook);
}

TEST_F(ReadCook, AStoppedCookCountsOnlyThePopsUpToItsEnd) {
  const auto all = shifted(times, 2.0);
  const std::vector<double> played(all.begin(), all.begin() + 61);
  auto cook = PopReader::readCook(played);
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->matched, 61);
  // The pops that would have followed the stop must not count as misses, or a short but perfect
  // cook would score badly.
  EXPECT_EQ(cook->expectedInRange, 61);
  // With a range over the whole minute the misses after the stop end the prefix.
  cook = PopReader::readCook(played, std::nullopt, TimeRange{0.0, 70.0});
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->matched, 61);
  EXPECT_EQ(cook->expectedInRange, 61);
}

TEST_F(ReadCook, AKnownIdentifierOverridesTheLabel) {
  UPSI other = UPSI::random();
  while (other == upsi) other = UPSI::random();
  const auto otherTimes = *other.popTimes();
  auto onsets = shifted(times, 1.0);
  // The onsets form a flawless cook, but of another identifier, so the given one must find no
  // support in them.
  EXPECT_FALSE(PopReader::readCook(onsets, other));
  // A second cook with the other identifier later in the same recording.
  for (double t : shifted(otherTimes, 70.0)) onsets.push_back(t);
  // The second cook starts at 70 s, after the first has ended, which keeps the list ascending. The
  // search must pass over the whole first cook to reach it.
  const auto cook = PopReader::readCook(onsets, other);
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->upsi, other);
  EXPECT_NEAR(cook->pop0, 70.0, 1e-9);
  // Without one the first label read wins.
  EXPECT_EQ(PopReader::readCook(onsets)->upsi, upsi);
}

TEST_F(ReadCook, ConfirmRejectsTooFewHits) {
  // Every second pop missing: hits never reach 60 % of the prefix... but the
  // prefix stops early, so scatter the misses to keep the score low.
  auto onsets = shifted(times, 0.0);
  std::vector<double> sparse;
  // Keeping one pop in three leaves a hit rate near 0.33, well under 0.6, with the misses spread
  // evenly.
  for (std::size_t i = 0; i < onsets.size(); i += 3) sparse.push_back(onsets[i]);
  EXPECT_FALSE(PopReader::confirm(sparse, upsi, times, 0.0));
  EXPECT_FALSE(PopReader::confirm({}, upsi, times, 0.0));
  // The guess is 4 ms late, still inside the 5 ms matching window. The returned pop0 must come
  // from the onsets and not echo the guess.
  const auto ok = PopReader::confirm(onsets, upsi, times, 0.004);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(ok->pop0, 0.0, 1e-12);
}

// ---------------------------------------------------------------- real signals

struct Tools {
  fs::path dir;
  // The process id in the name keeps test processes running side by side out of each other's
  // files. The destructor removes the directory with everything in it.
  Tools() {
    dir = fs::path(::testing::TempDir()) / ("pop_reader_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Tools() { fs::remove_all(dir); }
  // ASSERT_EQ needs a void function and leaves only this one when it fails. Callers carry on, so
  // they must cope with an output file that was never written.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  static std::vector<float> readRaw(const fs::path& p) {
    // A file that cannot be opened gives an empty list, and a trailing piece shorter than a float
    // is dropped. Values are in the byte order of the machine.
    std::ifstream in(p, std::ios::binary);
    std::vector<float> out;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
    return out;
  }
  static void writeRaw(const fs::path& p, const std::vector<float>& x) {
    // The stream closes on return, which puts all samples on disk before the next command reads
    // the file.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  }
  std::vector<float> resample(const std::vector<float>& x48, int rate) const {
    writeRaw(dir / "in.raw", x48);
    run("sox -t raw -e floating-point -b 32 -r 48000 -c 1 " + (dir / "in.raw").string() +
        " -t raw -e floating-point -b 32 -r " + std::to_string(rate) + " " + (dir / "out.raw").string());
    return readRaw(dir / "out.raw");
  }
  // Spoken English at 48 kHz, looped to `seconds`, at the given peak.
  std::vector<float> speech(double seconds, float peak) const {
    // The text is placed between double quotes in a shell command, so it must not contain double
    // quotes, dollar signs, backticks or backslashes.
    const std::string text =
        "Welcome back to the show. Today we talk about recording interviews in small rooms, "
        "why the microphones matter more than the cameras, and how to keep the picture in step "
        "with the sound when every camera arrives a little late. Let us start with the basics.";
    run("espeak-ng -s 165 -w " + (dir / "speech.wav").string() + " \"" + text + "\"");
    run("sox " + (dir / "speech.wav").string() + " -t raw -e floating-point -b 32 -r 48000 -c 1 " +
        (dir / "speech.raw").string());
    auto one = readRaw(dir / "speech.raw");
    std::vector<float> out;
    // The loop below would never end with an empty piece, because inserting nothing does not make
    // `out` longer.
    if (one.empty()) return out;
    const auto n = static_cast<std::size_t>(seconds * 48000);
    while (out.size() < n) out.insert(out.end(), one.begin(), one.end());
    out.resize(n);
    return PopSignal::normalised(out, peak);
  }
};

// How well the audio under each accepted onset matches the template: the
// quantity the reader compares with 0.3.
std::vector<double> shapeScores(const std::vector<float>& x, double r, const std::vector<double>& at) {
  // Computes |c| / sqrt(Et * W), with Et the energy of the template and W that of the audio under
  // it. Loudness and sign cancel out: a scaled copy of the template scores 1, and no audio scores
  // higher. Times must count from sample 0 of x.
  const auto t = PopSignal::template_(r);
  double Et = 0;
  for (float v : t) Et += double(v * v);
  const auto c = PopReader::correlate(x, t);
  std::vector<double> out;
  for (double s : at) {
    const auto j = static_cast<std::size_t>(std::llround(s * r));
    double W = 0;
    for (std::size_t m = j; m < std::min(j + t.size(), x.size()); ++m) W += double(x[m] * x[m]);
    out.push_back(std::fabs(c[j]) / std::sqrt(Et * W));
  }
  return out;
}

double minOf(const std::vector<double>& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }

class RealCook : public ::testing::Test {
 protected:
  // Must exceed pop0 plus the length of the pattern, since addPops silently drops what lies beyond
  // the end.
  static constexpr double kLength = 64.0;
  // Pops at peak 0.5 with speech (peak kSpeechPeak) and noise over them.
  static constexpr float kPopUnderSpeech = 0.5f;
  static constexpr float kSpeechPeak = 0.5f;
  void SetUp() override {
    upsi = UPSI::random();
    times = *upsi.popTimes();
    pop0 = 117589.0 / 48000.0;  // about 2.45 s, on a whole sample
  }
  std::vector<float> noise(float sigma, unsigned seed) const {
    std::vector<float> n(static_cast<std::size_t>(kLength * 48000));
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0, sigma);
    for (auto& v : n) v = d(rng);
    return n;
  }
  // Counts the pops with an onset within 2 ms, then checks the cook. The count is printed before
  // the ASSERT, so the log has it even when no cook is read. That ASSERT leaves only this helper,
  // and the calling test goes on to its next signal.
  void expectRead(const std::vector<float>& x, double rate, const char* what) {
    const auto onsets = PopReader::onsets(x, rate, 0.0);
    const auto cook = PopReader::readCook(onsets);
    int found = 0;
    std::vector<int> lost;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto k = PopReader::nearest(onsets, pop0 + times[i]);
      if (k && std::fabs(onsets[*k] - pop0 - times[i]) < 0.002) ++found; else lost.push_back(int(i));
    }
    std::printf("[shape] %-28s found %d of %zu pops among %zu onsets\n", what, found, times.size(), onsets.size());
    ASSERT_TRUE(cook) << what << " onsets " << onsets.size();
    EXPECT_EQ(cook->upsi, upsi) << what;
    EXPECT_NEAR(cook->pop0, pop0, 0.001) << what;
    const auto all = shapeScores(x, rate, shifted(times, pop0));
    std::vector<double> accepted;
    // `all` is still in pop order here, so its indices agree with those in `lost`. Sorting comes
    // afterwards and serves only the median.
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (std::find(lost.begin(), lost.end(), int(i)) == lost.end()) accepted.push_back(all[i]);
    }
    std::sort(accepted.begin(), accepted.end());
    std::printf("[shape] %-28s matched %3d/%3d rms %.3f ms; shape score of accepted pops min %.3f median %.3f, "
                "of all pops min %.3f (threshold 0.3)\n",
                what, cook->matched, cook->expectedInRange, cook->rmsErrorMs, minOf(accepted),
                accepted.empty() ? NAN : accepted[accepted.size() / 2], minOf(all));
  }
  Tools tools;
  UPSI upsi;
  std::vector<double> times;
  double pop0 = 0;
};

TEST_F(RealCook, ReadsUnderNoiseAndSpeechAtBothRates) {
  std::vector<float> clean(static_cast<std::size_t>(kLength * 48000), 0.0f);
  addPops(clean, times, pop0, 0.5f);
  expectRead(clean, 48000, "clean 48k");
  expectRead(tools.resample(clean, 44100), 44100, "clean via sox 44.1k");

  // A sigma of 0.02 is 20 * log10(0.02), about -34 dB relative to full scale.
  auto noisy = noise(0.02f, 11);
  addPops(noisy, times, pop0, 0.5f);
  expectRead(noisy, 48000, "noise -34 dBFS 48k");

  auto mixed = tools.speech(kLength, kSpeechPeak);
  // speech returns an empty list when its tools fail; stopping here avoids reporting later results
  // that mean nothing.
  ASSERT_EQ(mixed.size(), clean.size());
  const auto n = noise(0.005f, 12);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] += n[i];
  addPops(mixed, times, pop0, kPopUnderSpeech);
  expectRead(mixed, 48000, "speech + noise 48k");
  expectRead(tools.resample(mixed, 44100), 44100, "speech + noise via sox 44.1k");
}

TEST_F(RealCook, AMissingLabelPopNeedsTheKnownIdentifier) {
  auto x = tools.speech(kLength, kSpeechPeak);
  const auto n = noise(0.005f, 13);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += n[i];
  auto played = times;
  // Index 4 is one of the thirteen pops that bound the twelve label gaps.
  played.erase(played.begin() + 4);
  addPops(x, played, pop0, kPopUnderSpeech);
  const auto onsets = PopReader::onsets(x, 48000, 0.0);
  // Without its label pop the identifier is usually unreadable; for about
  // one drawn identifier in five hundred the pops that remain still spell
  // it. Either way no other identifier may be read.
  if (const auto unknown = PopReader::readCook(onsets)) {
    EXPECT_EQ(unknown->upsi, upsi) << upsi.text();
  }
  const auto cook = PopReader::readCook(onsets, upsi);
  ASSERT_TRUE(cook);
  EXPECT_EQ(cook->upsi, upsi);
  EXPECT_NEAR(cook->pop0, pop0, 0.001);
}

TEST_F(RealCook, SpeechAloneGivesNoCook) {
  const auto x = tools.speech(kLength, kSpeechPeak);
  const auto onsets = PopReader::onsets(x, 48000, 0.0);
  EXPECT_FALSE(PopReader::readCook(onsets));
  // Speech passes the shape test too; only the gap structure tells it apart.
  auto scores = shapeScores(x, 48000, onsets);
  std::sort(scores.begin(), scores.end());
  if (!scores.empty()) {
    std::printf("[shape] speech alone                 %zu onsets accepted, shape score min %.3f median %.3f max %.3f\n",
                scores.size(), scores.front(), scores[scores.size() / 2], scores.back());
  }
}

}  // namespace
}  // namespace corvel::pop
