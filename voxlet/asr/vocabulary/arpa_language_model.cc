#include "voxlet/asr/vocabulary/arpa_language_model.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

namespace {

// Lines of a source read in chunks; a line is what lies before a line feed.
class ARPALineReader {
 public:
  using Fill = std::function<size_t(char*, size_t)>;
  explicit ARPALineReader(Fill fill) : fill_(std::move(fill)) {}

  // False at the end. Throws when a line grows past the limit.
  bool readLine(std::string& line, size_t lineNumber, const std::string& path) {
    while (true) {
      const size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) {
        line.assign(buffer_, 0, newline);
        buffer_.erase(0, newline + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > ARPALanguageModel::kMaxLineBytes)
        throw ARPAError::malformed(path, lineNumber, "the line is longer than 1 MiB");
      if (atEnd_) break;
      char chunk[65536];
      const size_t n = fill_(chunk, sizeof chunk);
      if (n == 0)
        atEnd_ = true;
      else
        buffer_.append(chunk, n);
    }
    if (buffer_.empty()) return false;
    line = std::move(buffer_);
    buffer_.clear();
    scanned_ = 0;
    return true;
  }

 private:
  Fill fill_;
  std::string buffer_;
  size_t scanned_ = 0;
  bool atEnd_ = false;
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<float> weight(const std::string& field) {
  auto v = ContextBiasingConstants::parseFloat(field);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

ARPALanguageModel read(ARPALineReader& reader, const std::string& path) {
  ARPALanguageModel model;
  std::map<int, int64_t> declared;       // order → count from the header
  std::map<int, int64_t> found;          // order → entries read
  std::map<int, size_t> sectionLine;     // order → line of its header
  bool sawData = false;
  int order = 0;                         // current n-gram section, 0 outside
  std::string section;
  std::string raw;
  size_t lineNumber = 0;
  size_t skippedLines = 0;
  bool ended = false;
  auto fail = [&](const std::string& problem) { return ARPAError::malformed(path, lineNumber, problem); };
  while (reader.readLine(raw, lineNumber + 1, path)) {
    ++lineNumber;
    if (!vocabulary_text::isValidUTF8(raw)) throw fail("not valid UTF-8");
    const std::string line(vocabulary_text::trimmedWhitespaceAndNewlines(raw));
    if (line.empty()) continue;
    if (line.rfind("\\data\\", 0) == 0) {
      sawData = true;
      order = 0;
      section = line;
      continue;
    }
    if (line == "\\end\\") {
      ended = true;
      break;
    }
    if (line[0] == '\\') {
      section = line;
      order = 0;
      int n = 0;
      char tail = 0;
      if (std::sscanf(line.c_str(), "\\%d-grams%c", &n, &tail) == 2 && tail == ':' &&
          line == "\\" + std::to_string(n) + "-grams:" && n >= 1) {
        if (!sawData) throw fail("an n-gram section before the \\data\\ header");
        order = n;
        sectionLine[n] = lineNumber;
        found.try_emplace(n, 0);
      } else {
        throw fail("unknown section '" + line + "'");
      }
      continue;
    }
    if (line.rfind("ngram ", 0) == 0) {
      if (!sawData || order != 0) throw fail("an n-gram count outside the \\data\\ header");
      const std::string counts = line.substr(6);
      const size_t eq = counts.find('=');
      const auto n = eq == std::string::npos ? std::nullopt : ContextBiasingConstants::parseInt(
                                                                  std::string(vocabulary_text::trimmedWhitespace(counts.substr(0, eq))));
      const auto count = eq == std::string::npos ? std::nullopt : ContextBiasingConstants::parseInt(
                                                                      std::string(vocabulary_text::trimmedWhitespace(counts.substr(eq + 1))));
      if (!n || !count || *n < 1 || *count < 0) throw fail("bad n-gram count '" + line + "'");
      declared[static_cast<int>(*n)] = *count;
      continue;
    }
    // A line that is not an entry is passed over with a warning: one bad
    // line in a large model should not cost the whole model, nor should a
    // damaged one flood the log.
    auto skip = [&] {
      if (++skippedLines <= ARPALanguageModel::kMaxSkippedLinesLogged)
        componentLogger<"ARPALanguageModel">().warning("Skipping malformed ARPA line: " + line);
    };
    const auto f = fields(line);
    const auto logProb = weight(f[0]);
    if (order == 0) {
      // Text outside the sections (commentary before the header, stray words
      // inside it) is skipped; numbers there mean a damaged header.
      if (!logProb) {
        skip();
        continue;
      }
      if (sawData) throw fail("unexpected text in the \\data\\ header: '" + line + "'");
      continue;
    }
    // A skipped line still stands in its section, so the header's count of
    // the section's lines holds.
    ++found[order];
    if (!logProb) {
      skip();
      continue;
    }
    if (order > 2) continue;
    const size_t words = static_cast<size_t>(order);
    if (f.size() < 1 + words) {
      skip();
      continue;
    }
    if (f.size() > 2 + words) {
      skip();
      continue;
    }
    float backoff = 0;
    if (f.size() == 2 + words) {
      const auto b = weight(f[1 + words]);
      if (!b) {
        skip();
        continue;
      }
      backoff = *b * ARPALanguageModel::log10ToNat;
    }
    const ARPALanguageModel::Entry entry{*logProb * ARPALanguageModel::log10ToNat, backoff};
    if (order == 1)
      model.unigrams[f[1]] = entry;
    else
      model.bigrams[f[1]][f[2]] = entry;
  }
  (void)ended;
  if (skippedLines > ARPALanguageModel::kMaxSkippedLinesLogged)
    componentLogger<"ARPALanguageModel">().warning(
        "Skipped " + std::to_string(skippedLines) + " malformed lines in " + path + " (the first " +
        std::to_string(ARPALanguageModel::kMaxSkippedLinesLogged) + " are shown above)");
  if (!sawData) throw ARPAError::malformed(path, lineNumber, "no \\data\\ header");
  if (!found.count(1)) throw ARPAError::malformed(path, lineNumber, "no \\1-grams: section");
  for (const auto& [n, count] : declared) {
    const int64_t got = found.count(n) ? found[n] : 0;
    if (got != count) {
      const size_t at = sectionLine.count(n) ? sectionLine[n] : lineNumber;
      throw ARPAError::malformed(path, at, "the header declares " + std::to_string(count) + " " + std::to_string(n) +
                                               "-grams but " + std::to_string(got) + " were read");
    }
  }
  for (const auto& [n, line] : sectionLine)
    if (!declared.count(n))
      throw ARPAError::malformed(path, line, "no count for the " + std::to_string(n) + "-grams in the header");
  // A model with nothing in it would score every word as unknown: that is a
  // damaged file, not a model.
  if (model.unigrams.empty() && model.bigrams.empty())
    throw ARPAError::malformed(path, sectionLine[1], "no n-gram entry could be read");
  componentLogger<"ARPALanguageModel">().info("Loaded ARPA model " + path + ": " +
                                              std::to_string(model.unigrams.size()) + " unigrams, " +
                                              std::to_string(found.count(2) ? found[2] : 0) + " bigrams");
  return model;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> handle(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!handle) throw ARPAError::cannotOpen(file.string());
  ARPALineReader reader([&](char* buffer, size_t size) { return std::fread(buffer, 1, size, handle.get()); });
  return read(reader, file.string());
}

ARPALanguageModel ARPALanguageModel::parse(const std::string& text, const std::string& name) {
  size_t offset = 0;
  ARPALineReader reader([&](char* buffer, size_t size) {
    const size_t n = std::min(size, text.size() - offset);
    std::copy(text.data() + offset, text.data() + offset + n, buffer);
    offset += n;
    return n;
  });
  return read(reader, name);
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  float backoff = 0;
  if (prev) {
    if (auto first = bigrams.find(*prev); first != bigrams.end()) {
      if (auto second = first->second.find(word); second != first->second.end()) return second->second.logProb;
    }
    if (auto u = unigrams.find(*prev); u != unigrams.end()) backoff = u->second.backoff;
  }
  if (auto u = unigrams.find(word); u != unigrams.end()) return backoff + u->second.logProb;
  return backoff + unkLogProb;
}

}  // namespace voxlet
