// Test support for the end-to-end diarizers: a three-person conversation
// spoken by espeak-ng, each voice band-limited to a frequency band of its own
// so that band-energy stand-in models can tell the speakers apart, and the
// scoring of a diarization against the known turns.
//
// The conversation is made at 16 kHz with faint noise by espeak-ng and sox
// (a few seconds), then kept in the temporary folder under a name that
// changes with its script, so the test processes of one run make it once.
// Turn boundaries are the trimmed extent of each utterance, so they are exact
// up to the trim threshold.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "voxlet/diarizer/diarization_der.h"
#include "voxlet/diarizer/testing/voice_bands.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet::testing {

struct ConversationTurn {
  int speaker;
  double start, end;  // seconds
};

struct Conversation {
  std::vector<float> samples;  // 16 kHz mono
  std::vector<ConversationTurn> turns;
  double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

inline const char* conversationVoice(int speaker) {
  static const char* voices[] = {"en-us+m3", "en-gb+f2", "en-us+m7"};
  return voices[speaker];
}

// One utterance of a speaker: espeak-ng's voice, band-limited, normalised and
// trimmed of its leading and trailing silence, at 16 kHz.
inline std::vector<float> spokenUtterance(int speaker, const std::string& text, const fs::path& folder) {
  const char* const voices[] = {conversationVoice(0), conversationVoice(1), conversationVoice(2)};
  const auto& band = conversationBands()[static_cast<size_t>(speaker)];
  const fs::path raw = folder / ("utterance-" + std::to_string(::getpid()) + ".wav");
  const fs::path out = folder / ("utterance-" + std::to_string(::getpid()) + ".f32");
  run("espeak-ng -v " + std::string(voices[speaker]) + " -s 165 -w '" + raw.string() + "' '" + text + "'");
  run("sox '" + raw.string() + "' -r 16000 -c 1 -b 32 -e floating-point -t raw '" + out.string() + "' sinc " +
      std::to_string(static_cast<int>(band.first)) + "-" + std::to_string(static_cast<int>(band.second)) +
      " norm -3 silence 1 0.02 1% reverse silence 1 0.02 1% reverse");
  return readRawFloats(out);
}

// The name an utterance is kept under: it changes with anything that changes the sound.
inline std::string utteranceName(int speaker, const std::string& text) {
  const auto& band = conversationBands()[static_cast<size_t>(speaker)];
  const std::string recipe = std::string("espeak-ng 165 sinc norm-3 trim1% v1|") + conversationVoice(speaker) + "|" +
                             std::to_string(band.first) + "-" + std::to_string(band.second) + "|" + text;
  return "utterance-" + std::to_string(std::hash<std::string>()(recipe));
}

// Samples kept between test processes: read when present, else made and
// written under a unique name, then moved into place (parallel tests may race).
inline std::vector<float> cachedSamples(const std::string& name, const std::function<std::vector<float>()>& make) {
  const fs::path path = fs::temp_directory_path() / ("voxlet-test-" + name + ".f32");
  std::error_code ec;
  if (fs::exists(path, ec)) return readRawFloats(path);
  std::vector<float> x = make();
  const fs::path partial = path.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  }
  fs::rename(partial, path, ec);
  return x;
}

// About 33 s: nine turns of three speakers with pauses and one overlap.
inline const Conversation& conversation() {
  static const Conversation c = [] {
    struct Line {
      int speaker;
      double gap;  // seconds after the previous turn's end (negative: overlap)
      const char* text;
    };
    const Line lines[] = {
        {0, 0.5, "Welcome back to the show where we talk about recording studios"},
        {1, 0.6, "Thanks for having me I have been looking forward to this conversation"},
        {2, 0.5, "Let me start with the microphones we used in the last session"},
        {0, 0.7, "Which ones did you pick for the interview"},
        {1, -0.4, "We tried two dynamic microphones and one small condenser"},
        {2, 0.6, "The condenser picked up far too much of the room"},
        {0, 0.5, "So the dynamic ones won in the end"},
        {1, 0.8, "Yes and they were much easier to set up"},
        {2, 0.6, "I agree and the editing went faster too"},
    };
    TempFolder folder;
    Conversation conv;
    std::vector<std::vector<float>> clips;
    double at = 0;
    for (const Line& line : lines) {
      clips.push_back(cachedSamples(utteranceName(line.speaker, line.text),
                                    [&] { return spokenUtterance(line.speaker, line.text, folder.path()); }));
      const double start = at + line.gap;
      const double end = start + static_cast<double>(clips.back().size()) / 16000.0;
      conv.turns.push_back({line.speaker, start, end});
      at = end;
    }
    conv.samples.assign(static_cast<size_t>((at + 1.0) * 16000), 0.0f);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.0003f);
    for (float& v : conv.samples) v = noise(rng);
    for (size_t k = 0; k < clips.size(); ++k) {
      const size_t first = static_cast<size_t>(std::lround(conv.turns[k].start * 16000));
      for (size_t i = 0; i < clips[k].size() && first + i < conv.samples.size(); ++i)
        conv.samples[first + i] += clips[k][i];
    }
    return conv;
  }();
  return c;
}

// One speaker's clip for enrolment: a sentence not in the conversation.
inline const std::vector<float>& enrolmentClip(int speaker) {
  static std::map<int, std::vector<float>> clips;
  auto it = clips.find(speaker);
  if (it != clips.end()) return it->second;
  TempFolder folder;
  const std::string text = "This is my voice for the enrolment of the speaker";
  auto clip = cachedSamples(utteranceName(speaker, text), [&] { return spokenUtterance(speaker, text, folder.path()); });
  std::mt19937 rng(17 + static_cast<unsigned>(speaker));
  std::normal_distribution<float> noise(0.0f, 0.0003f);
  std::vector<float> padded(8000, 0.0f);
  padded.insert(padded.end(), clip.begin(), clip.end());
  padded.insert(padded.end(), 8000, 0.0f);
  for (float& v : padded) v += noise(rng);
  return clips.emplace(speaker, std::move(padded)).first->second;
}

struct ConversationScore {
  DERResult der;
  int turnsFound = 0;      // reference turns matched by exactly one segment within the tolerance
  int extraSegments = 0;   // segments that match no turn
  double worstBoundary = 0;  // seconds, over the matched turns
};

// Scores speaker segments (slot, start, end) against the conversation: the
// frame diarization error rate without collar, and turn matching under the
// slot-to-speaker mapping the error rate found.
inline ConversationScore scoreConversation(const std::vector<DERSpeakerSegment>& hypothesis, double tolerance) {
  const Conversation& c = conversation();
  std::vector<DERSpeakerSegment> reference;
  for (const auto& t : c.turns) reference.push_back({"S" + std::to_string(t.speaker), t.start, t.end});
  ConversationScore score;
  score.der = DiarizationDER::compute(reference, hypothesis, 0.01, 0.0);
  std::vector<bool> used(hypothesis.size(), false);
  for (const auto& turn : c.turns) {
    int matches = 0;
    for (size_t i = 0; i < hypothesis.size(); ++i) {
      auto mapped = score.der.mapping.find(hypothesis[i].speaker);
      if (mapped == score.der.mapping.end() || mapped->second != "S" + std::to_string(turn.speaker)) continue;
      const double a = std::abs(hypothesis[i].start - turn.start), b = std::abs(hypothesis[i].end - turn.end);
      if (a <= tolerance && b <= tolerance) {
        ++matches;
        used[i] = true;
        score.worstBoundary = std::max({score.worstBoundary, a, b});
      }
    }
    if (matches == 1) ++score.turnsFound;
  }
  score.extraSegments = static_cast<int>(std::count(used.begin(), used.end(), false));
  return score;
}

}  // namespace voxlet::testing
