// Test and benchmark support: scripts of sentences spoken by espeak-ng into
// one mono 32-bit float WAV at 48 kHz (the capture rate), each sentence
// after a pause, with the times at which each sentence was placed.
//
// espeak-ng's Klatt voices at 130 words a minute are the ones pocketsphinx's
// US English model follows best; the default formant voices come out far
// worse. A rendered script is kept once per machine in the temporary
// directory, under a name that changes with its content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::platform::testing {

struct ScriptLine {
  std::string text;
  int speaker = 0;  // index into scriptVoices()
};

struct RenderedScript {
  struct Sentence {
    std::string text;
    int speaker = 0;
    double start = 0;  // seconds from the file's start
    double end = 0;
  };
  std::filesystem::path wav;
  std::vector<float> samples;
  double rate = 48000;
  std::vector<Sentence> sentences;
  double seconds() const { return static_cast<double>(samples.size()) / rate; }
  // Every sentence's words, lower-cased and without punctuation, in order.
  std::vector<std::string> referenceWords() const;
};

// The espeak-ng voices of speakers 0, 1 and 2.
const std::vector<std::string>& scriptVoices();

// Three sentences, two speakers: the default suite's live transcription.
const std::vector<ScriptLine>& shortScript();
// Twenty sentences, two speakers: the word error rate measurement.
const std::vector<ScriptLine>& longScript();
// A conversation of three speakers taking turns.
const std::vector<ScriptLine>& conversationScript();

// Renders (or finds) the script with `gap` seconds of silence before every
// sentence and after the last. Throws std::runtime_error naming the tool
// that failed.
RenderedScript renderScript(const std::vector<ScriptLine>& lines, double gap = 0.8);

// Lower-cased words without punctuation (apostrophes kept).
std::vector<std::string> normalizedWords(const std::string& text);
// Word error rate of `hypothesis` against `reference`: edits over reference words.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

}  // namespace corvel::platform::testing
