/*
 * Turns lines of text into one recording with known sentence times, and scores what a recognizer
 * heard against the same text. renderScript looks for a finished folder under the temporary
 * directory; on a miss, render speaks the lines one by one, joins them and writes the WAV and then
 * the index. Hit or miss, the result is then loaded from disk, so callers get it by the same path.
 * For scoring, the recognizer's text has to go through normalizedWords, as referenceWords does
 * with the script, because wordErrorRate does no normalizing itself.
 */
#include "src/platform/speech/testing/speech_script.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/string_utils.h"

namespace corvel::platform::testing {

using core::testing::shellQuote;

// The position in this list is the speaker number, so reordering it gives existing scripts other
// voices. The names also go into contentKey, so a change here leads to a new rendering.
const std::vector<std::string>& scriptVoices() {
  static const std::vector<std::string> voices = {"en-us+klatt", "en-us+klatt6", "en-us+klatt2"};
  return voices;
}

const std::vector<ScriptLine>& shortScript() {
  static const std::vector<ScriptLine> lines = {
      {"Welcome back to the show.", 0},
      {"Today we talk about recording studios.", 0},
      {"Thanks for having me here.", 1},
  };
  return lines;
}

const std::vector<ScriptLine>& longScript() {
  static const std::vector<ScriptLine> lines = {
      {"Welcome back to the show.", 0},
      {"Today we talk about recording studios.", 0},
      {"Thanks for having me here.", 1},
      {"I have been building microphones for twenty years.", 1},
      {"How did you start working with sound?", 0},
      {"My father had a small radio station in our town.", 1},
      {"Every night after school I helped him with the cables.", 1},
      {"That sounds like a good place to learn.", 0},
      {"What makes a room good for speech?", 0},
      {"A quiet room with soft walls is the best start.", 1},
      {"Hard walls send the voice back to the microphone.", 1},
      {"So people should put blankets on the walls?", 0},
      {"Yes, and a heavy rug on the floor helps a lot.", 1},
      {"Which microphone would you buy for a new podcast?", 0},
      {"A simple dynamic microphone is enough for most people.", 1},
      {"It does not hear the room as much as other kinds.", 1},
      {"We are almost out of time for today.", 0},
      {"Thank you for all of these good ideas.", 0},
      {"It was a pleasure to talk with you.", 1},
      {"See you all next week.", 0},
  };
  return lines;
}

const std::vector<ScriptLine>& conversationScript() {
  static const std::vector<ScriptLine> lines = {
      {"Good morning and welcome to the studio.", 0},
      {"Thank you, it is good to be here today.", 1},
      {"I am glad that we could all meet this week.", 2},
      {"Let us begin with the news from the city.", 0},
      {"The new library opened on the first of the month.", 1},
      {"Many families went there over the weekend.", 2},
      {"That is wonderful to hear about.", 0},
  };
  return lines;
}

namespace {

// Joins the gap, each line's speaker and text, and the voice names, then hashes the whole, so that
// editing a script does not pick up its old recording. The gap enters with six decimals, 0.8 as
// "0.800000".
std::string contentKey(const std::vector<ScriptLine>& lines, double gap) {
  std::string all = std::to_string(gap);
  for (const auto& line : lines) all += "|" + std::to_string(line.speaker) + ":" + line.text;
  for (const auto& voice : scriptVoices()) all += "|" + voice;
  return std::to_string(std::hash<std::string>{}(all));
}

// The text comes last because it contains spaces: readIndex takes three numbers and then the rest
// of the line. A sentence must therefore not contain a line break.
void writeIndex(const std::filesystem::path& file, const std::vector<RenderedScript::Sentence>& sentences) {
  std::ofstream out(file);
  for (const auto& s : sentences) out << s.speaker << '\t' << s.start << '\t' << s.end << '\t' << s.text << '\n';
  if (!out) throw std::runtime_error("Cannot write " + file.string());
}

// A file that cannot be opened gives an empty list rather than an error; renderScript notices it
// by the count.
std::vector<RenderedScript::Sentence> readIndex(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<RenderedScript::Sentence> out;
  RenderedScript::Sentence s;
  while (in >> s.speaker >> s.start >> s.end) {
    // Drops the tab after the end time, which getline would otherwise put at the front of the
    // text.
    in.get();
    std::getline(in, s.text);
    out.push_back(s);
  }
  return out;
}

void render(const std::vector<ScriptLine>& lines, double gap, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const double rate = 48000;
  const auto converter = voxlet::AudioConverter::withSampleRate(rate);
  std::vector<float> samples;
  std::vector<RenderedScript::Sentence> sentences;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto raw = folder / ("line-" + std::to_string(i) + ".wav");
    // at() throws for a speaker without a voice. Quoting keeps a text with spaces or apostrophes
    // one shell argument.
    run("espeak-ng -s 130 -v " + scriptVoices().at(static_cast<std::size_t>(lines[i].speaker)) + " -w " +
        shellQuote(raw.string()) + " " + shellQuote(lines[i].text));
    const auto speech = converter.resampleAudioFile(raw).samples;
    std::filesystem::remove(raw);
    // The pause goes in before the start is taken. With a gap of 0.8, 38400 zeros come first and
    // the first sentence starts at 0.8 s; if it has 96000 samples, it ends at 2.8 s.
    samples.resize(samples.size() + static_cast<std::size_t>(gap * rate), 0.0f);
    const double start = static_cast<double>(samples.size()) / rate;
    samples.insert(samples.end(), speech.begin(), speech.end());
    sentences.push_back({lines[i].text, lines[i].speaker, start, static_cast<double>(samples.size()) / rate});
  }
  samples.resize(samples.size() + static_cast<std::size_t>(gap * rate), 0.0f);
  writeFloatWav(folder / "script.wav", {samples}, rate);
  // Written last, since renderScript takes this file's presence as the sign of a finished folder.
  writeIndex(folder / "sentences.tsv", sentences);
}

}  // namespace

RenderedScript renderScript(const std::vector<ScriptLine>& lines, double gap) {
  const auto cache = std::filesystem::temp_directory_path() / ("corvel-speech-script-" + contentKey(lines, gap));
  if (!std::filesystem::exists(cache / "sentences.tsv")) {
    // Built aside and moved into place whole, so that test processes running
    // together never read a half-written script.
    const auto building = std::filesystem::path(cache.string() + "-" + std::to_string(::getpid()));
    render(lines, gap, building);
    std::error_code ec;
    // When another process has put its folder there first, the rename fails on the non-empty
    // target. The error is ignored and that folder is used; remove_all then clears away this
    // process's copy, or finds nothing after a successful rename.
    std::filesystem::rename(building, cache, ec);
    std::filesystem::remove_all(building, ec);
  }
  RenderedScript script;
  script.wav = cache / "script.wav";
  script.rate = 48000;
  script.samples = voxlet::AudioConverter::withSampleRate(script.rate).resampleAudioFile(script.wav).samples;
  script.sentences = readIndex(cache / "sentences.tsv");
  if (script.sentences.size() != lines.size()) throw std::runtime_error("Bad speech script " + cache.string());
  return script;
}

std::vector<std::string> RenderedScript::referenceWords() const {
  std::vector<std::string> out;
  for (const auto& s : sentences) {
    auto words = normalizedWords(s.text);
    out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

// Only white space separates words; other punctuation vanishes without splitting, so "Don't stop,
// now!" gives don't, stop, now, and "well-known" gives wellknown.
std::vector<std::string> normalizedWords(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'') {
      word += static_cast<char>(std::tolower(u));
    } else if (std::isspace(u)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// One wrong and one extra word against four reference words give 2 / 4 = 0.5. Many extra words can
// take the rate above 1. An empty reference would divide by zero, so it counts as 0 when nothing
// was heard and 1 otherwise.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  if (reference.empty()) return hypothesis.empty() ? 0.0 : 1.0;
  return static_cast<double>(voxlet::StringUtils::levenshteinDistance(reference, hypothesis)) /
         static_cast<double>(reference.size());
}

}  // namespace corvel::platform::testing
