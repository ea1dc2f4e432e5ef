#include "src/platform/media/media_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/media_output.h"
#include "src/platform/media/video_file_writer.h"
#include "src/platform/media/written_sums.h"

namespace corvel::platform {
namespace {

constexpr double kRate = 30;

// A movie of moving pictures at `kRate`, one at each of `times` (seconds).
// `midway` runs while the writer still writes, once the pictures before
// `midwayAt` are in the file, before the writer finishes it.
void writeMovie(const std::filesystem::path& file, const std::vector<double>& times,
                const std::function<void()>& midway = {}, double midwayAt = 0) {
  VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 800000, .expectedFrameRate = 30});
  int n = 0;
  bool ranMidway = !midway;
  for (const double t : times) {
    if (!ranMidway && t >= midwayAt + 1) {
      // A fragment ends at each key frame (one a second): a second after
      // `midwayAt`, the pictures before it are on the disk.
      const auto given = static_cast<std::int64_t>(std::count_if(times.begin(), times.end(), [&](double x) { return x < t; }));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (writer.framesWritten() < given - 2 * static_cast<std::int64_t>(kRate) / 3 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      midway();
      ranMidway = true;
    }
    auto p = writer.takePicture();
    while (!p) {
      std::this_thread::yield();
      p = writer.takePicture();
    }
    // A picture that changes everywhere, so every frame carries real data.
    for (int y = 0; y < p->image.height; ++y) {
      for (int x = 0; x < p->image.width; ++x) {
        p->image.planes[0][y * p->image.strides[0] + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + n * 11) & 0xff);
      }
    }
    for (int c = 1; c < 3; ++c) {
      for (int y = 0; y < p->image.height / 2; ++y) {
        std::memset(p->image.planes[c] + y * p->image.strides[c], 128, static_cast<std::size_t>(p->image.width / 2));
      }
    }
    ++n;
    ASSERT_TRUE(writer.append(*p, 100 + t));
  }
  ASSERT_TRUE(writer.finish()) << writer.failure();
}

std::vector<double> pictures(double from, double to) {
  std::vector<double> out;
  for (double t = from; t < to - 1e-9; t += 1 / kRate) out.push_back(t);
  return out;
}

// Pictures at `kRate` to `end`, but for none from `from` to `to`.
std::vector<double> picturesAround(double end, double from, double to) {
  auto times = pictures(0, from);
  const auto after = pictures(to, end);
  times.insert(times.end(), after.begin(), after.end());
  return times;
}

std::vector<char> bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `seconds` of a tone that changes as it goes, finished as a recording's
// sound file is. `midway` runs while the writer still writes, once the
// first `midwayAt` seconds are in the file.
void writeSound(const std::filesystem::path& file, double seconds, const std::function<void()>& midway = {},
                double midwayAt = 0) {
  AacFileWriter writer(file, 48000, 1, 128000);
  std::vector<float> second(48000);
  for (int s = 0; s < static_cast<int>(seconds); ++s) {
    if (midway && s == static_cast<int>(midwayAt) + 1) midway();
    for (std::size_t i = 0; i < second.size(); ++i) {
      second[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * (0.02 + 0.003 * s)));
    }
    const float* planes[] = {second.data()};
    writer.write(planes, second.size());
  }
  writer.close();
}

// The file as FFmpeg rewrites it with its own tools: the same packets, and
// none of the sums a finished recording carries.
std::filesystem::path withoutSums(const std::filesystem::path& file, const std::string& flags = {}) {
  const auto out = file.parent_path() / ("plain-" + file.filename().string());
  const auto r = core::testing::runTool("ffmpeg -nostdin -v error -y -i " + core::testing::shellQuote(file.string()) +
                                        " -c copy " + flags + " " + core::testing::shellQuote(out.string()));
  EXPECT_EQ(r.status, 0) << r.output;
  return out;
}

// Where each packet of the main stream lies in the file, as ffprobe lists
// them: (offset, size), in file order.
std::vector<std::pair<long long, long long>> probedPackets(const std::filesystem::path& file) {
  const auto r = core::testing::runTool("ffprobe -v error -select_streams 0 -show_entries packet=pos,size -of csv=p=0 " +
                                        core::testing::shellQuote(file.string()));
  std::vector<std::pair<long long, long long>> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    long long size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &size, &pos) == 2) out.emplace_back(pos, size);
  }
  return out;
}

// The n-th top-level box `type` in the file: (offset, size); (0, 0) when
// there are fewer.
std::pair<std::size_t, std::size_t> nthBoxOf(const std::vector<char>& bytes, const char* type, int n) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::size_t size = 0;
    for (int k = 0; k < 4; ++k) size = (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    if (std::memcmp(bytes.data() + at + 4, type, 4) == 0 && n-- == 0) return {at, size};
    if (size < 8) break;
    at += size;
  }
  return {0, 0};
}

// Where the top-level box `type` lies in the file: (offset, size).
std::pair<std::size_t, std::size_t> boxOf(const std::vector<char>& bytes, const char* type) {
  return nthBoxOf(bytes, type, 0);
}

TEST(MediaReading, AMovieIsReadToItsEndWithTheStretchesItHasNoPictureFor) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "video.mov";
  // Two seconds, nothing for 1.5 s, one more second.
  const auto times = picturesAround(4.5, 2, 3.5);
  writeMovie(file, times);
  const auto r = readMedia(file);
  EXPECT_TRUE(r.whole()) << r.problem;
  EXPECT_EQ(r.frames, static_cast<std::int64_t>(times.size()));
  EXPECT_NEAR(r.end, 4.5, 0.01);
  ASSERT_EQ(r.holes.size(), 1u);
  EXPECT_NEAR(r.holes[0].first, 2.0, 0.01);
  EXPECT_NEAR(r.holes[0].second, 3.5, 0.01);
  // A shorter hole than asked for is none.
  EXPECT_TRUE(readMedia(file, 2.0).holes.empty());
  // Its bytes are vouched for by its sums.
  EXPECT_TRUE(r.summed);
}

// A finished recording carries the sums of its packets: its read-back
// decodes only its first and last second and each side of a stretch
// without pictures, and finds what decoding every packet finds.
TEST(MediaReading, AFinishedFileReadsAsDecodingItWholeWouldReadIt) {
  core::testing::TempFolder folder;
  const auto movie = folder.path / "video.mov";
  writeMovie(movie, picturesAround(20, 9, 10.5));
  const auto sound = folder.path / "mic-1.m4a";
  writeSound(sound, 20);
  for (const auto& file : {movie, sound}) {
    SCOPED_TRACE(file.filename().string());
    const auto quick = readMedia(file);
    const auto whole = readMedia(withoutSums(file));
    ASSERT_TRUE(quick.whole()) << quick.problem;
    ASSERT_TRUE(whole.whole()) << whole.problem;
    EXPECT_TRUE(quick.summed);
    EXPECT_FALSE(whole.summed);
    EXPECT_EQ(quick.frames, whole.frames);
    EXPECT_NEAR(quick.end, whole.end, 0.03);
    EXPECT_EQ(quick.holes.size(), whole.holes.size());
    EXPECT_GE(whole.decoded, whole.frames - 2);
    // The first and last second, and a second or two about the stretch
    // without pictures: a small share of twenty seconds.
    EXPECT_LT(quick.decoded, quick.frames / 3) << quick.decoded << " of " << quick.frames;
  }
  // Told not to decode a file without sums whole, only its edges are.
  const auto edges = readMedia(withoutSums(sound), {.decodeWholeWithoutSums = false});
  EXPECT_TRUE(edges.whole()) << edges.problem;
  EXPECT_LT(edges.decoded, edges.frames / 3);
}

TEST(MediaReading, ASoundFileIsReadToItsEnd) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "audio.m4a";
  {
    AacFileWriter writer(file, 48000, 1, 96000);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    const float* planes[] = {tone.data()};
    for (int s = 0; s < 3; ++s) writer.write(planes, 48000);
    writer.close();
  }
  const auto r = readMedia(file);
  EXPECT_TRUE(r.whole()) << r.problem;
  EXPECT_NEAR(r.end, 3.0, 0.03);
  EXPECT_TRUE(r.holes.empty());
}

// A sound file as its writer leaves it while recording: one-second fragments,
// no sums.
std::filesystem::path fragmentedSound(const std::filesystem::path& folder, double seconds) {
  const auto whole = folder / "whole.m4a";
  writeSound(whole, seconds);
  return withoutSums(whole, "-movflags +delay_moov+default_base_moof -frag_duration 1000000");
}

// A fragment the demuxer passes over leaves the sound jumping ahead: the
// seconds it lacks are a stretch without sound, as a movie's are, whoever
// reads it (decoding it whole or only where in doubt), wherever it is.
TEST(MediaReading, ASoundFileMissingAFragmentHasAHoleOfTheSecondsItLacks) {
  core::testing::TempFolder folder;
  const auto source = fragmentedSound(folder.path, 20);
  const auto bytes = bytesOf(source);
  std::mt19937 random(93);
  for (int round = 0; round < 4; ++round) {
    const int n = std::uniform_int_distribution<int>(2, 16)(random);
    SCOPED_TRACE("fragment " + std::to_string(n));
    auto b = bytes;
    const auto [at, size] = nthBoxOf(b, "moof", n);
    ASSERT_GT(size, 0u);
    // What ffprobe says the file holds from that fragment on: the packet
    // times before and after the jump.
    std::memcpy(b.data() + at + 4, "moxf", 4);
    const auto file = folder.path / ("spoiled-" + std::to_string(round) + ".m4a");
    writeBytes(file, b);
    const auto probed = core::testing::runTool("ffprobe -v error -select_streams 0 -show_entries "
                                               "packet=pts_time,duration_time -of csv=p=0 " +
                                               core::testing::shellQuote(file.string()));
    double jumpFrom = 0, jumpTo = 0, lastEnd = -1;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
      double t = 0, d = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &t, &d) != 2) continue;
      if (lastEnd >= 0 && t - lastEnd > d && jumpTo == 0) {
        jumpFrom = lastEnd;
        jumpTo = t;
      }
      lastEnd = t + d;
    }
    ASSERT_GT(jumpTo - jumpFrom, 0.5) << "the spoiled fragment left no jump:\n" << probed.output;
    for (const bool decodeWhole : {true, false}) {
      SCOPED_TRACE(decodeWhole ? "decoded whole" : "decoded where in doubt");
      const auto r = readMedia(file, {.decodeWholeWithoutSums = decodeWhole});
      ASSERT_EQ(r.holes.size(), 1u) << r.problem << "; ends " << r.end;
      EXPECT_NEAR(r.holes[0].first, jumpFrom, 0.03);
      EXPECT_NEAR(r.holes[0].second, jumpTo, 0.03);
      EXPECT_NEAR(r.end, 20, 0.1);
    }
  }
  // The whole file has none.
  EXPECT_TRUE(readMedia(source).holes.empty());
}

// Bytes erased from the middle of a fragmented sound file: the reader goes
// on at the next whole fragment, and the seconds between (the erased ones,
// and what is left of the fragment they cut into) are a hole, wherever the
// bytes were erased.
TEST(MediaReading, ASoundFileMissingBytesIsReadOnFromTheNextWholeFragment) {
  core::testing::TempFolder folder;
  const auto source = fragmentedSound(folder.path, 20);
  const auto bytes = bytesOf(source);
  // Each packet's place and time, as ffprobe lists them.
  const auto probed = core::testing::runTool("ffprobe -v error -select_streams 0 -show_entries packet=pts_time,pos "
                                             "-of csv=p=0 " + core::testing::shellQuote(source.string()));
  std::vector<std::pair<double, long long>> packets;  // (time, pos)
  std::istringstream lines(probed.output);
  for (std::string line; std::getline(lines, line);) {
    double t = 0;
    long long pos = 0;
    if (std::sscanf(line.c_str(), "%lf,%lld", &t, &pos) == 2) packets.emplace_back(t, pos);
  }
  ASSERT_GT(packets.size(), 900u);
  std::mt19937 random(2);
  for (int round = 0; round < 6; ++round) {
    const auto n = packets.size();
    const auto a = std::uniform_int_distribution<std::size_t>(n / 10, n * 6 / 10)(random);
    const auto b = a + std::uniform_int_distribution<std::size_t>(20, n / 4)(random);
    SCOPED_TRACE("erased from " + std::to_string(packets[a].first) + " s to " + std::to_string(packets[b].first) + " s");
    auto damaged = bytes;
    damaged.erase(damaged.begin() + packets[a].second, damaged.begin() + packets[b].second);
    const auto file = folder.path / ("erased-" + std::to_string(round) + ".m4a");
    writeBytes(file, damaged);
    for (const bool decodeWhole : {true, false}) {
      SCOPED_TRACE(decodeWhole ? "decoded whole" : "decoded where in doubt");
      const auto r = readMedia(file, {.decodeWholeWithoutSums = decodeWhole});
      EXPECT_NEAR(r.end, 20, 0.1) << r.problem;
      ASSERT_FALSE(r.holes.empty()) << r.problem;
      // The hole begins within the fragment cut into (a second at most
      // after the erased bytes) and ends at the next whole fragment: it
      // covers the erased seconds but for at most that fragment.
      const double erasedFrom = packets[a].first, erasedTo = packets[b].first;
      EXPECT_GE(r.holes.front().first, erasedFrom - 0.03);
      EXPECT_LE(r.holes.front().first, erasedFrom + 1.1);
      EXPECT_GE(r.holes.back().second, erasedTo - 0.03);
      EXPECT_LE(r.holes.back().second, erasedTo + 1.1);
    }
  }
}

// A file left as its writer wrote it (no room to rewrite it) carries no
// sums: read with what its writer handed to the disk, it costs what a
// finished file's read costs, and a byte the disk changed is still found.
TEST(MediaReading, AFileLeftAsWrittenIsVouchedForByWhatItsWriterWrote) {
  core::testing::TempFolder folder;
  const auto movie = folder.path / "video.mov";
  writeMovie(movie, picturesAround(20, 9, 10.5));
  const auto sound = folder.path / "mic-1.m4a";
  writeSound(sound, 20);
  std::mt19937 random(11);
  for (const auto& [finished, flags] :
       {std::pair{movie, "-movflags +frag_keyframe+delay_moov+default_base_moof"},
        std::pair{sound, "-movflags +delay_moov+default_base_moof -frag_duration 1000000"}}) {
    SCOPED_TRACE(finished.filename().string());
    const auto file = withoutSums(finished, flags);
    const auto bytes = bytesOf(file);
    WrittenSums written;
    written.write(0, bytes.data(), bytes.size());
    const auto whole = readMedia(file);
    const auto quick = readMedia(file, {.written = &written});
    ASSERT_TRUE(whole.whole()) << whole.problem;
    ASSERT_TRUE(quick.whole()) << quick.problem;
    EXPECT_TRUE(quick.summed);
    EXPECT_EQ(quick.frames, whole.frames);
    EXPECT_NEAR(quick.end, whole.end, 0.03);
    EXPECT_EQ(quick.holes.size(), whole.holes.size());
    EXPECT_LT(quick.decoded, quick.frames / 3) << quick.decoded << " of " << quick.frames;
    // One byte of a packet somewhere in its middle, changed on the disk.
    const auto packets = probedPackets(file);
    const auto [pos, size] =
        packets[std::uniform_int_distribution<std::size_t>(packets.size() / 4, packets.size() * 3 / 4)(random)];
    auto changed = bytes;
    changed[static_cast<std::size_t>(pos + size / 2)] ^= 0x04;
    writeBytes(file, changed);
    const auto damaged = readMedia(file, {.written = &written});
    EXPECT_FALSE(damaged.whole());
    EXPECT_NE(damaged.problem.find("is not what was written"), std::string::npos) << damaged.problem;
  }
}

// A file kept as written and cut back to its last whole fragment (the disk
// filled up): the sum of its last block counted bytes the cut took away, so
// that block is vouched for by nothing. Damage in it, seconds before the
// end, is found all the same, wherever the cut falls, whatever the damage.
TEST(MediaReading, DamageInTheLastBlockOfAFileCutBackIsFound) {
  core::testing::TempFolder folder;
  const auto file = fragmentedSound(folder.path, 30);
  const auto bytes = bytesOf(file);
  const auto packets = probedPackets(file);
  // Where each packet starts in seconds, as ffprobe gives them.
  const auto timed = core::testing::runTool("ffprobe -v error -select_streams 0 -show_entries packet=pts_time "
                                            "-of csv=p=0 " + core::testing::shellQuote(file.string()));
  std::vector<double> times;
  std::istringstream lines(timed.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  }
  ASSERT_EQ(times.size(), packets.size());
  // The fragments a cut can fall before, with most of a block before them.
  std::vector<std::size_t> cuts;
  for (int n = 4;; ++n) {
    const auto [at, size] = nthBoxOf(bytes, "moof", n);
    if (size == 0) break;
    if (at % WrittenSums::kBlock > WrittenSums::kBlock / 2) cuts.push_back(at);
  }
  ASSERT_GE(cuts.size(), 3u);
  enum class Spoil { noise, zeros, bit };
  std::mt19937 random(64);
  int found = 0;
  for (int round = 0; round < 9; ++round) {
    const auto cut = cuts[std::uniform_int_distribution<std::size_t>(0, cuts.size() - 1)(random)];
    const auto block = static_cast<long long>(cut) / WrittenSums::kBlock * WrittenSums::kBlock;
    // The sound that ends there, and a packet of it in the last block that
    // lies more than a second and a half before that end.
    std::size_t last = 0;
    while (last < packets.size() && packets[last].first < static_cast<long long>(cut)) ++last;
    ASSERT_GT(last, 0u);
    const double end = times[last - 1];
    std::vector<std::size_t> inBlock;
    for (std::size_t k = 0; k < last; ++k) {
      if (packets[k].first >= block && times[k] < end - 1.5) inBlock.push_back(k);
    }
    ASSERT_FALSE(inBlock.empty()) << "no packet in the last block before the end's second";
    const auto k = inBlock[std::uniform_int_distribution<std::size_t>(0, inBlock.size() - 1)(random)];
    const auto spoil = static_cast<Spoil>(round % 3);
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " (" + std::to_string(end) + " s), packet at " +
                 std::to_string(times[k]) + " s spoiled by " +
                 (spoil == Spoil::noise ? "noise" : spoil == Spoil::zeros ? "zeros" : "a flipped bit"));
    WrittenSums written;
    written.write(0, bytes.data(), bytes.size());
    written.cut(static_cast<std::int64_t>(cut));
    auto b = std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto [pos, size] = packets[k];
    const auto path = folder.path / ("cut-" + std::to_string(round) + ".m4a");
    writeBytes(path, b);
    // Cut back and whole, it reads whole.
    const auto clean = readMedia(path, {.written = &written});
    EXPECT_TRUE(clean.whole() && clean.holes.empty()) << clean.problem;
    for (long long j = 0; j < size; ++j) {
      auto& byte = b[static_cast<std::size_t>(pos + j)];
      if (spoil == Spoil::noise) byte = static_cast<char>(random());
      if (spoil == Spoil::zeros) byte = 0;
    }
    if (spoil == Spoil::bit) b[static_cast<std::size_t>(pos + size / 2)] ^= 0x20;
    writeBytes(path, b);
    // FFmpeg's own decode of the damaged file, as the test's reference.
    const auto decoded = core::testing::runTool("ffmpeg -nostdin -v error -i " + core::testing::shellQuote(path.string()) +
                                                " -f null -");
    if (decoded.output.empty()) continue;  // a flipped bit the decoder takes as sound
    ++found;
    const auto r = readMedia(path, {.written = &written});
    EXPECT_FALSE(r.whole() && r.holes.empty()) << "read as whole: " << r.frames << " frames to " << r.end << " s";
    EXPECT_TRUE(std::any_of(r.damaged.begin(), r.damaged.end(), [&](const auto& d) {
      return d.first <= times[k] + 0.03 && d.second >= times[k];
    })) << "the damage is not placed at " << times[k] << " s";
  }
  EXPECT_GE(found, 6) << "too few of the damages decode as damage to tell";
}

// Damage that a full or slow disk, a kill or a failing disk can leave: each
// is found in the file itself, by reading every packet and decoding where
// there is doubt, as decoding the whole file finds it, and more: bytes that
// decode but are not the ones written.
TEST(MediaReading, DamageIsFoundWhereverItIs) {
  core::testing::TempFolder folder;
  const auto goodMovie = folder.path / "good.mov";
  writeMovie(goodMovie, pictures(0, 8));
  const auto goodSound = folder.path / "good.m4a";
  writeSound(goodSound, 8);
  // As a writer leaves a movie while recording: fragments, no sums.
  const auto fragmented =
      withoutSums(goodMovie, "-movflags +frag_keyframe+delay_moov+default_base_moof");
  const auto movieBytes = bytesOf(goodMovie);
  const auto soundBytes = bytesOf(goodSound);
  const auto fragmentedBytes = bytesOf(fragmented);
  const auto moviePackets = probedPackets(goodMovie);
  const auto soundPackets = probedPackets(goodSound);
  const auto fragmentedPackets = probedPackets(fragmented);
  ASSERT_GT(moviePackets.size(), 200u);
  ASSERT_GT(soundPackets.size(), 300u);
  ASSERT_EQ(fragmentedPackets.size(), moviePackets.size());
  const auto fragmentedSoundBytes = bytesOf(fragmentedSound(folder.path, 8));
  const auto fragmentedSoundPackets = probedPackets(folder.path / "plain-whole.m4a");
  ASSERT_EQ(fragmentedSoundPackets.size(), soundPackets.size());
  std::mt19937 random(7);
  const auto somewhere = [&](const std::vector<std::pair<long long, long long>>& packets, double from, double to) {
    const auto first = static_cast<std::size_t>(from * static_cast<double>(packets.size()));
    const auto last = static_cast<std::size_t>(to * static_cast<double>(packets.size()));
    return packets[std::uniform_int_distribution<std::size_t>(first, last)(random)];
  };
  struct Case {
    const char* name;
    std::string file;  // written as
    std::function<std::vector<char>()> make;
    MediaReadOptions options;
    // Whole fragments follow the damage: the read goes on past it to the
    // end written, and what lies between is a hole.
    bool readsOn = false;
  };
  // As a kill leaves a recording: cut in the middle of a packet.
  const auto cutMidPacket = [&] {
    const auto [pos, size] = fragmentedPackets[fragmentedPackets.size() * 2 / 3];
    auto b = fragmentedBytes;
    b.resize(static_cast<std::size_t>(pos + size / 2));
    return b;
  };
  const std::vector<Case> cases = {
      {"a fragmented movie cut off in the middle of a packet", "cut.mov", cutMidPacket, {}},
      {"the same, read without decoding it whole", "cut-quick.mov", cutMidPacket, {.decodeWholeWithoutSums = false}},
      {"a finished movie cut off before its index", "cut-finished.mov",
       [&] {
         auto b = movieBytes;
         b.resize(b.size() * 2 / 3);
         return b;
       }, {}},
      {"a fragmented movie missing a stretch of its middle", "gap.mov",
       [&] {
         auto b = fragmentedBytes;
         const auto from = static_cast<std::ptrdiff_t>(fragmentedPackets[fragmentedPackets.size() / 3].first);
         const auto to = static_cast<std::ptrdiff_t>(fragmentedPackets[fragmentedPackets.size() / 2].first);
         b.erase(b.begin() + from, b.begin() + to);
         return b;
       }, {.decodeWholeWithoutSums = false}, true},
      {"pictures overwritten in the middle", "overwritten.mov",
       [&] {
         auto b = movieBytes;
         std::memset(b.data() + b.size() / 2, 0x5a, 4096);
         return b;
       }, {}},
      {"random bytes inside a picture", "random.mov",
       [&] {
         auto b = movieBytes;
         const auto [pos, size] = somewhere(moviePackets, 0.2, 0.8);
         for (long long k = size / 3; k < size / 3 + 64 && k < size; ++k) b[static_cast<std::size_t>(pos + k)] = static_cast<char>(random());
         return b;
       }, {}},
      {"a fragmented sound file missing a fragment's header", "spoiled.m4a",
       [&] {
         auto b = fragmentedSoundBytes;
         const auto [at, size] = nthBoxOf(b, "moof", 4);
         EXPECT_GT(size, 0u);
         std::memcpy(b.data() + at + 4, "moxf", 4);
         return b;
       }, {}},
      {"a fragmented sound file missing a stretch of its middle", "gap.m4a",
       [&] {
         auto b = fragmentedSoundBytes;
         const auto from = static_cast<std::ptrdiff_t>(fragmentedSoundPackets[fragmentedSoundPackets.size() / 3].first);
         const auto to = static_cast<std::ptrdiff_t>(fragmentedSoundPackets[fragmentedSoundPackets.size() / 2].first);
         b.erase(b.begin() + from, b.begin() + to);
         return b;
       }, {.decodeWholeWithoutSums = false}, true},
      {"random bytes inside a sound packet", "random.m4a",
       [&] {
         auto b = soundBytes;
         const auto [pos, size] = somewhere(soundPackets, 0.2, 0.8);
         for (long long k = 0; k < std::min(size, 48LL); ++k) b[static_cast<std::size_t>(pos + k)] = static_cast<char>(random());
         return b;
       }, {}},
      {"one bit flipped in a sound packet", "flipped.m4a",
       [&] {
         auto b = soundBytes;
         const auto [pos, size] = somewhere(soundPackets, 0.2, 0.8);
         b[static_cast<std::size_t>(pos + size / 2)] ^= 0x10;
         return b;
       }, {}},
      {"a movie whose last pictures do not decode, finished as written", "last.mov",
       [&] {
         // The damage is in the fragments before the writer finishes the
         // file: the finished file's sums vouch for the damaged bytes.
         auto b = fragmentedBytes;
         for (std::size_t k = fragmentedPackets.size() - 5; k < fragmentedPackets.size(); ++k) {
           const auto [pos, size] = fragmentedPackets[k];
           std::memset(b.data() + pos, 0x5a, static_cast<std::size_t>(size));
         }
         const auto file = folder.path / "last-fragments.mov";
         writeBytes(file, b);
         media::finishFragmented(file, av_guess_format(nullptr, file.c_str(), nullptr), nullptr);
         return bytesOf(file);
       }, {}},
      {"a fragmented movie without its moov", "moovless.mov",
       [&] {
         auto b = fragmentedBytes;
         const auto [at, size] = boxOf(b, "moov");
         EXPECT_GT(size, 0u) << "the fragmented movie has no moov";
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
         return b;
       }, {}},
      {"no movie at all", "nothing.mov", [] { return std::vector<char>(5000, 'x'); }, {}},
      {"empty", "empty.mov", [] { return std::vector<char>(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder.path / c.file;
    writeBytes(file, c.make());
    const auto r = readMedia(file, c.options);
    if (c.readsOn) {
      const double written = c.file.ends_with(".m4a") ? 8.0 : readMedia(goodMovie).end;
      EXPECT_NEAR(r.end, written, 0.1) << "stopped at the damage";
      // The hole spans at least the erased sixth of the file.
      const double lacks = std::accumulate(r.holes.begin(), r.holes.end(), 0.0,
                                           [](double sum, const auto& h) { return sum + h.second - h.first; });
      EXPECT_GT(lacks, written / 6 - 0.2);
    }
    EXPECT_FALSE(r.whole() && r.holes.empty()) << "read as whole: " << r.frames << " frames to " << r.end << " s";
  }
  // Broken only at its end where the damage is all past its last clean
  // picture; never where a stretch before that does not read.
  struct Tail {
    const char* file;
    bool onlyThere;
  };
  for (const auto& t : {Tail{"cut-quick.mov", true}, Tail{"cut.mov", true}, Tail{"overwritten.mov", false},
                        Tail{"random.mov", false}, Tail{"random.m4a", false}, Tail{"flipped.m4a", false}}) {
    const auto r = readMedia(folder.path / t.file, {.decodeWholeWithoutSums = false});
    if (t.onlyThere) {
      EXPECT_TRUE(r.brokenTail) << t.file << ": " << r.problem;
    } else if (!r.problem.empty()) {
      EXPECT_FALSE(r.brokenTail) << t.file << ": " << r.problem;
    }
  }
  // The finished file whose last pictures are broken ends before them.
  const auto last = readMedia(folder.path / "last.mov");
  EXPECT_TRUE(last.summed);
  EXPECT_LT(last.end, readMedia(goodMovie).end - 4.5 / kRate) << last.problem;
}

// The packets of each stream, one line each with its checksum, as FFmpeg's
// own tools list them.
std::string packetsOf(const std::filesystem::path& file) {
  const auto r = core::testing::runTool("ffmpeg -nostdin -v error -i " + core::testing::shellQuote(file.string()) +
                                        " -map 0 -c copy -f framemd5 -");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// A file of many megabytes (its rewrite and its read-back go to and from
// the disk in large blocks) is rewritten packet for packet, reads back
// whole by its sums, and a byte the disk changed before the rewrite is
// still found.
TEST(MediaReading, ALargeFileIsRewrittenPacketForPacketAndReadBackFromTheDisk) {
  core::testing::TempFolder folder;
  const auto original = folder.path / "original.mov";
  // Noise does not compress: some 20 MB in ten seconds.
  const auto made = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i " +
      core::testing::shellQuote("nullsrc=size=320x240:rate=30:duration=10,geq=random(1)*255:128:128") +
      " -c:v libx264 -preset ultrafast -qp 0 -g 30 -pix_fmt yuv420p"
      " -movflags +frag_keyframe+delay_moov+default_base_moof " +
      core::testing::shellQuote(original.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto bytes = bytesOf(original);
  ASSERT_GT(bytes.size(), 12u << 20);  // three blocks of what goes to the disk at once, and more
  // What a writer handed over: the file as it is.
  WrittenSums written;
  written.write(0, bytes.data(), bytes.size());
  const auto packets = packetsOf(original);
  const auto format = av_guess_format(nullptr, original.c_str(), nullptr);

  const auto file = folder.path / "video.mov";
  writeBytes(file, bytes);
  media::finishFragmented(file, format, nullptr, &written);
  EXPECT_NE(bytesOf(file), bytes) << "not rewritten";
  EXPECT_EQ(packetsOf(file), packets);
  const auto r = readMedia(file);
  EXPECT_TRUE(r.whole()) << r.problem;
  EXPECT_TRUE(r.summed);
  EXPECT_NEAR(r.end, 10, 0.05);

  // One bit flipped on the disk in the middle, before the rewrite.
  const auto damaged = folder.path / "damaged.mov";
  auto changed = bytes;
  std::mt19937 random(23);
  changed[std::uniform_int_distribution<std::size_t>(changed.size() / 4, changed.size() * 3 / 4)(random)] ^= 0x04;
  writeBytes(damaged, changed);
  media::finishFragmented(damaged, format, nullptr, &written);
  const auto d = readMedia(damaged);
  EXPECT_TRUE(d.summed);
  EXPECT_FALSE(d.whole()) << "read as whole: " << d.frames << " frames to " << d.end << " s";
}

// A recording's file damaged on the disk once its bytes are there: while its
// writer still writes it (before the file is rewritten in its final form
// and its sums are stored), or once it is finished. Whenever the disk
// changed the bytes, the read-back finds it; the same file left alone
// reads whole, vouched for by its sums.
TEST(MediaReading, DamageOnTheDiskIsFoundWhetherTheFileWasFinishedBeforeOrAfter) {
  core::testing::TempFolder folder;
  using Packets = std::vector<std::pair<long long, long long>>;
  // Each damage takes the file and the packets it holds at that moment (as
  // ffprobe lists them), and picks its place in their middle at random.
  struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path&, const Packets&, std::mt19937&)> apply;
  };
  const auto middle = [](const Packets& packets, std::mt19937& random) {
    EXPECT_GT(packets.size(), 40u);
    return packets[std::uniform_int_distribution<std::size_t>(packets.size() / 4, packets.size() * 3 / 5)(random)];
  };
  const auto overwrite = [](const std::filesystem::path& file, long long at, const std::vector<char>& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
  };
  const std::vector<Damage> damages = {
      {"nothing", [](const auto&, const auto&, auto&) {}},
      {"one bit flipped in the middle",
       [&](const auto& file, const auto& packets, auto& random) {
         const auto [pos, size] = middle(packets, random);
         const long long at = pos + static_cast<long long>(random() % static_cast<unsigned>(size));
         auto bytes = bytesOf(file);
         overwrite(file, at, {static_cast<char>(bytes[static_cast<std::size_t>(at)] ^ (1 << (random() % 8)))});
       }},
      {"a stretch zeroed",
       [&](const auto& file, const auto& packets, auto& random) {
         const auto [pos, size] = middle(packets, random);
         overwrite(file, pos + size / 3, std::vector<char>(3000, 0));
       }},
      {"cut in the middle of a packet",
       [&](const auto& file, const auto& packets, auto& random) {
         const auto [pos, size] = middle(packets, random);
         std::filesystem::resize_file(file, static_cast<std::uintmax_t>(pos + size / 2));
       }},
      {"the last second on the disk lost",
       [&](const auto& file, const auto& packets, auto&) {
         // A second of pictures, or a little more of sound.
         for (std::size_t k = packets.size() - std::min<std::size_t>(packets.size(), 48); k < packets.size(); ++k) {
           overwrite(file, packets[k].first, std::vector<char>(static_cast<std::size_t>(packets[k].second), 0));
         }
       }},
  };
  std::mt19937 random(11);
  int n = 0;
  for (const bool movie : {false, true}) {
    for (const bool whileWritten : {true, false}) {
      for (const auto& damage : damages) {
        const auto file = folder.path / ((movie ? "movie-" : "sound-") + std::to_string(n++) + (movie ? ".mov" : ".m4a"));
        SCOPED_TRACE(file.filename().string() + ": " + damage.name +
                     (whileWritten ? ", while its writer writes it" : ", once finished"));
        const auto apply = [&] { damage.apply(file, probedPackets(file), random); };
        const std::function<void()> midway = whileWritten ? std::function<void()>(apply) : nullptr;
        if (movie) {
          writeMovie(file, pictures(0, 10), midway, 6);
        } else {
          writeSound(file, 10, midway, 6);
        }
        if (!whileWritten) apply();
        const auto r = readMedia(file);
        if (std::string(damage.name) == "nothing") {
          EXPECT_TRUE(r.whole() && r.holes.empty()) << r.problem;
          EXPECT_TRUE(r.summed);
          EXPECT_NEAR(r.end, 10, 0.1);
        } else {
          EXPECT_FALSE(r.whole() && r.holes.empty()) << "read as whole: " << r.frames << " frames to " << r.end << " s";
        }
      }
    }
  }
}


// A file nothing vouches for (a kill, a folder without the stop's note): read
// fast, every packet's bytes are screened and only the ends, the jumps and
// the packets the screen fails are decoded. The damage a kill or a failing
// write leaves, the fast read finds where a whole decode finds it: a file
// cut short, a packet zeroed, a page of the disk zeroed or overwritten with
// noise, a stretch gone. (Bits changed inside a packet whose framing still
// holds are what it gives up: no writer of ours makes them.) Each damage at
// seeded places of the programme's sound, an H.264 movie and an HEVC movie,
// all left in fragments as the writers leave them while recording.
TEST(MediaReading, AFileWithoutSumsReadFastStillFindsWhatAKillOrAFailedWriteLeaves) {
  core::testing::TempFolder folder;
  const std::string fragments = "-movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 1000000";
  const auto sound = folder.path / "mic-1.m4a";
  writeSound(sound, 20);
  const auto movie = folder.path / "video.mov";
  writeMovie(movie, pictures(0, 20));
  const auto hevc = folder.path / "hevc.mov";
  const auto made = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=20 -c:v libx265 -preset "
      "ultrafast -x265-params log-level=error:keyint=30 -tag:v hvc1 " + fragments + " " +
      core::testing::shellQuote(hevc.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  struct Source {
    std::filesystem::path file;
    bool movie;
  };
  const std::vector<Source> sources = {
      {withoutSums(sound, fragments), false}, {withoutSums(movie, fragments), true}, {hevc, true}};

  enum class Spoil { cutShort, packetZeroed, pageZeroed, pageOverwritten, stretchGone };
  const std::vector<std::pair<Spoil, const char*>> spoils = {
      {Spoil::cutShort, "cut short in a packet"},
      {Spoil::packetZeroed, "a packet of zeros"},
      {Spoil::pageZeroed, "a page of the disk zeroed"},
      {Spoil::pageOverwritten, "a page of the disk overwritten"},
      {Spoil::stretchGone, "a stretch of bytes gone"},
  };
  std::mt19937 random(93);
  int n = 0;
  for (const auto& source : sources) {
    const auto bytes = bytesOf(source.file);
    const auto packets = probedPackets(source.file);
    ASSERT_GT(packets.size(), 500u);
    // Read fast, the file as written reads whole, with few frames decoded.
    const auto clean = readMedia(source.file, {.decodeWholeWithoutSums = false});
    EXPECT_TRUE(clean.whole() && clean.holes.empty()) << source.file.filename() << ": " << clean.problem;
    EXPECT_TRUE(clean.screened);
    EXPECT_LT(clean.decoded, clean.frames / 4) << source.file.filename() << ": " << clean.frames << " frames";
    for (int round = 0; round < 3; ++round) {
      for (const auto& [spoil, what] : spoils) {
        // A packet drawn from the middle of the file, away from its ends.
        const auto k = std::uniform_int_distribution<std::size_t>(packets.size() / 5, packets.size() * 4 / 5)(random);
        const auto [pos, size] = packets[k];
        const long long page = (pos + size / 2) / 4096 * 4096;
        auto b = bytes;
        switch (spoil) {
          case Spoil::cutShort:
            b.resize(static_cast<std::size_t>(pos + 1 + static_cast<long long>(random() % static_cast<unsigned>(size - 1))));
            break;
          case Spoil::packetZeroed:
            std::fill_n(b.begin() + pos, size, '\0');
            break;
          case Spoil::pageZeroed:
            std::fill_n(b.begin() + page, std::min<long long>(4096, static_cast<long long>(b.size()) - page), '\0');
            break;
          case Spoil::pageOverwritten:
            for (long long j = page; j < page + 4096 && j < static_cast<long long>(b.size()); ++j) {
              b[static_cast<std::size_t>(j)] = static_cast<char>(random());
            }
            break;
          case Spoil::stretchGone:
            b.erase(b.begin() + page, b.begin() + std::min<long long>(page + 3 * 4096, static_cast<long long>(b.size())));
            break;
        }
        const auto file = folder.path / ("spoiled-" + std::to_string(n++) + source.file.extension().string());
        writeBytes(file, b);
        SCOPED_TRACE(source.file.filename().string() + ": " + what + " at byte " + std::to_string(pos) + ", round " +
                     std::to_string(round));
        const auto whole = readMedia(file, {.decodeWholeWithoutSums = true});
        const auto quick = readMedia(file, {.decodeWholeWithoutSums = false});
        const auto told = [](const MediaReading& r) {
          return "whole " + std::to_string(r.whole()) + " (" + r.problem + "), ends " + std::to_string(r.end) + ", " +
                 std::to_string(r.holes.size()) + " holes, " + std::to_string(r.damaged.size()) + " damaged, " +
                 std::to_string(r.decoded) + " of " + std::to_string(r.frames) + " decoded";
        };
        SCOPED_TRACE("decoded whole: " + told(whole) + "\nread fast: " + told(quick));
        // The whole decode is the test's reference: the damage is real.
        ASSERT_FALSE(whole.whole() && whole.holes.empty()) << "the damage does not show in a whole decode";
        EXPECT_FALSE(quick.whole() && quick.holes.empty()) << "read fast as whole";
        EXPECT_TRUE(quick.screened);
        // As far, and lacking or damaged from the same place on.
        EXPECT_NEAR(quick.end, whole.end, 0.1);
        const auto firstLack = [](const MediaReading& r) {
          double at = r.end;
          for (const auto& h : r.holes) at = std::min(at, h.first);
          for (const auto& d : r.damaged) at = std::min(at, d.first);
          return at;
        };
        EXPECT_NEAR(firstLack(quick), firstLack(whole), source.movie ? 1.05 : 0.1);
        // Still a fraction of what decoding the recording costs.
        EXPECT_LT(quick.decoded, clean.frames / 3);
      }
    }
  }
}

}  // namespace
}  // namespace corvel::platform
