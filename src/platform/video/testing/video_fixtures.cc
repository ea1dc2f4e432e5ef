/*
 * Builds a test movie of four coloured cameras in a 2 x 2 picture that flash white after each pop
 * in the sound, each camera by its own delay. One list of pop times drives both the sound samples
 * and the ffmpeg filter graph, so the right answer is known exactly. The identifier, the noise and
 * the pop times come from fixed numbers and can be computed again without reading the movie.
 */
#include "src/platform/video/testing/video_fixtures.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/float_wav.h"
#include "src/pop_pattern/pop_signal.h"

namespace corvel::platform::testing {
namespace {

using core::testing::shellQuote;
using F = MultiviewFixture;

void run(const std::string& command) {
  const auto result = core::testing::runTool(command);
  if (result.status != 0) throw std::runtime_error("Command failed: " + command + "\n" + result.output);
}

// An identifier with a gap schedule, the same on every machine.
pop::UPSI fixtureUpsi() {
  // Tries identifiers upwards from a fixed start until one has pop times; popsOf() relies on that
  // when it calls value().
  for (std::uint32_t v = 0x5EC0C0DEu;; ++v) {
    pop::UPSI u(v);
    if (u.popTimes()) return u;
  }
}

std::vector<double> popsOf(const pop::UPSI& upsi) {
  std::vector<double> out;
  const auto times = upsi.popTimes().value();
  for (double t : times) {
    // Stops at the first pop in the last half second, which leaves later pops out and gives
    // delayed flashes room before the movie ends.
    if (F::pop0 + t > F::seconds - 0.5) break;
    out.push_back(F::pop0 + t);
  }
  return out;
}

std::vector<float> popTrain(const std::vector<double>& pops) {
  std::vector<float> out(static_cast<std::size_t>(F::seconds * F::sampleRate));
  std::uint32_t noise = 12345;
  for (auto& v : out) {
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 lie in [0, 1), so the noise stays within 0.001 of zero, far
    // below the pops added at half scale.
    v = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.002f;
  }
  const auto pop = pop::PopSignal::pop(F::sampleRate);
  for (double t : pops) {
    const auto at = static_cast<std::size_t>(std::llround(t * F::sampleRate));
    for (std::size_t i = 0; i < pop.size() && at + i < out.size(); ++i) out[at + i] += 0.5f * pop[i];
  }
  return out;
}

std::string hex(const std::array<int, 3>& c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X%02X%02X", c[0], c[1], c[2]);
  return text;
}

// The filter graph: four flashing cameras stacked 2 × 2.
std::string graph(const std::vector<double>& pops) {
  std::string g;
  const double frame = 1.0 / F::frameRate;
  for (int i = 0; i < 4; ++i) {
    std::string enable;
    // One between() term per pop, joined with "+": each is 1 or 0, so the sum is non-zero while
    // any flash is on. At 30 frames a second a flash at 2.0 s opens its window at 1.966668, which
    // just leaves out the frame at 1.966667 that ends as the flash begins.
    for (double p : pops) {
      const double on = p + F::delays[static_cast<std::size_t>(i)];
      char term[96];
      // Lit when the 0.1 s flash overlaps the frame's exposure [t, t + frame).
      std::snprintf(term, sizeof term, "%sbetween(t\\,%.6f\\,%.6f)", enable.empty() ? "" : "+", on - frame + 1e-6,
                    on + 0.1);
      enable += term;
    }
    g += "color=c=" + hex(F::colours[static_cast<std::size_t>(i)]) + ":s=" + std::to_string(F::cameraWidth) + "x" +
         std::to_string(F::cameraHeight) + ":r=" + std::to_string(F::frameRate) + ":d=" + std::to_string(F::seconds) +
         ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + enable + "'[c" + std::to_string(i) + "];\n";
  }
  g += "[c0][c1][c2][c3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]\n";
  return g;
}

MultiviewFixture make(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  MultiviewFixture f;
  f.upsi = fixtureUpsi();
  f.pops = popsOf(f.upsi);
  const auto wav = folder / "pops.wav";
  {
    const std::vector<std::vector<float>> channels{popTrain(f.pops)};
    const std::string bytes = floatWavBytes(channels, F::sampleRate);
    // The enclosing block closes the file, so its bytes are written out before ffmpeg reads it.
    std::ofstream out(wav, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto script = folder / "graph.txt";
  {
    std::ofstream out(script);
    out << graph(f.pops);
  }
  f.movie = folder / "multiview.mov";
  f.silent = folder / "multiview-silent.mov";
  const std::string video = "-filter_complex_script " + shellQuote(script.string()) +
                            " -map '[v]' -c:v libx264 -preset ultrafast -crf 12 -g 30 -pix_fmt yuv420p -r 30";
  run("ffmpeg -nostdin -v error -y " + video + " -an " + shellQuote(f.silent.string()));
  // Copies the video stream of the silent movie, so both movies carry the same encoded pictures;
  // the silent one must therefore be made first.
  run("ffmpeg -nostdin -v error -y -i " + shellQuote(f.silent.string()) + " -i " + shellQuote(wav.string()) +
      " -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -shortest " + shellQuote(f.movie.string()));
  return f;
}

}  // namespace

const MultiviewFixture& multiviewFixture() {
  static const MultiviewFixture fixture = [] {
    const auto cache =
        core::testing::buildOnce("corvel-multiview-fixture-1", "multiview.mov", [](const auto& at) { make(at); });
    MultiviewFixture f;
    f.movie = cache / "multiview.mov";
    f.silent = cache / "multiview-silent.mov";
    // The result of make() is not kept above, so these are computed again; being fixed, they match
    // the movies.
    f.upsi = fixtureUpsi();
    f.pops = popsOf(f.upsi);
    return f;
  }();
  return fixture;
}

}  // namespace corvel::platform::testing
