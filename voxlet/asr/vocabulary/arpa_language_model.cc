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

// One pass over an ARPA text: each kind of line has its step, and the
// structure is checked once the text ends.
class ARPAReader {
 public:
  ARPAReader(ARPALineReader& reader, const std::string& path) : reader_(reader), path_(path) {}

  ARPALanguageModel read() {
    std::string raw;
    while (reader_.readLine(raw, lineNumber_ + 1, path_)) {
      ++lineNumber_;
      if (!vocabulary_text::isValidUTF8(raw)) throw fail("not valid UTF-8");
      const std::string line(vocabulary_text::trimmedWhitespaceAndNewlines(raw));
      if (line.empty()) continue;
      if (line == "\\end\\") break;
      take(line);
    }
    logSkipped();
    checkStructure();
    componentLogger<"ARPALanguageModel">().info("Loaded ARPA model " + path_ + ": " +
                                                std::to_string(model_.unigrams.size()) + " unigrams, " +
                                                std::to_string(found_.count(2) ? found_[2] : 0) + " bigrams");
    return std::move(model_);
  }

 private:
  ARPAError fail(const std::string& problem) const { return ARPAError::malformed(path_, lineNumber_, problem); }

  void take(const std::string& line) {
    if (line.rfind("\\data\\", 0) == 0) {
      sawData_ = true;
      order_ = 0;
    } else if (line[0] == '\\') {
      sectionHeader(line);
    } else if (line.rfind("ngram ", 0) == 0) {
      countLine(line);
    } else if (order_ == 0) {
      outsideSections(line);
    } else {
      entry(line);
    }
  }

  // "\N-grams:" opens the section of order N; any other backslash line is
  // a section this reader does not know.
  void sectionHeader(const std::string& line) {
    order_ = 0;
    int n = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "\\%d-grams%c", &n, &tail) != 2 || tail != ':' ||
        line != "\\" + std::to_string(n) + "-grams:" || n < 1)
      throw fail("unknown section '" + line + "'");
    if (!sawData_) throw fail("an n-gram section before the \\data\\ header");
    order_ = n;
    sectionLine_[n] = lineNumber_;
    found_.try_emplace(n, 0);
  }

  // "ngram N=count" of the header.
  void countLine(const std::string& line) {
    if (!sawData_ || order_ != 0) throw fail("an n-gram count outside the \\data\\ header");
    const std::string counts = line.substr(6);
    const size_t eq = counts.find('=');
    const auto number = [&](const std::string& text) {
      return ContextBiasingConstants::parseInt(std::string(vocabulary_text::trimmedWhitespace(text)));
    };
    const auto n = eq == std::string::npos ? std::nullopt : number(counts.substr(0, eq));
    const auto count = eq == std::string::npos ? std::nullopt : number(counts.substr(eq + 1));
    if (!n || !count || *n < 1 || *count < 0) throw fail("bad n-gram count '" + line + "'");
    declared_[static_cast<int>(*n)] = *count;
  }

  // Text outside the sections (commentary before the header, stray words
  // inside it) is skipped; numbers there mean a damaged header.
  void outsideSections(const std::string& line) {
    if (!weight(fields(line)[0])) {
      skip(line);
      return;
    }
    if (sawData_) throw fail("unexpected text in the \\data\\ header: '" + line + "'");
  }

  // An entry of the current section. A skipped line still stands in its
  // section, so the header's count of the section's lines holds; orders
  // above two are counted and passed over.
  void entry(const std::string& line) {
    ++found_[order_];
    const auto f = fields(line);
    const auto logProb = weight(f[0]);
    if (!logProb) return skip(line);
    if (order_ > 2) return;
    const size_t words = static_cast<size_t>(order_);
    if (f.size() < 1 + words || f.size() > 2 + words) return skip(line);
    float backoff = 0;
    if (f.size() == 2 + words) {
      const auto b = weight(f[1 + words]);
      if (!b) return skip(line);
      backoff = *b * ARPALanguageModel::log10ToNat;
    }
    const ARPALanguageModel::Entry value{*logProb * ARPALanguageModel::log10ToNat, backoff};
    if (order_ == 1)
      model_.unigrams[f[1]] = value;
    else
      model_.bigrams[f[1]][f[2]] = value;
  }

  // A line that is not an entry is passed over with a warning: one bad line
  // in a large model should not cost the whole model, nor should a damaged
  // one flood the log.
  void skip(const std::string& line) {
    if (++skippedLines_ <= ARPALanguageModel::kMaxSkippedLinesLogged)
      componentLogger<"ARPALanguageModel">().warning("Skipping malformed ARPA line: " + line);
  }

  void logSkipped() const {
    if (skippedLines_ > ARPALanguageModel::kMaxSkippedLinesLogged)
      componentLogger<"ARPALanguageModel">().warning(
          "Skipped " + std::to_string(skippedLines_) + " malformed lines in " + path_ + " (the first " +
          std::to_string(ARPALanguageModel::kMaxSkippedLinesLogged) + " are shown above)");
  }

  // The header, the sections and their counts must agree.
  void checkStructure() {
    if (!sawData_) throw ARPAError::malformed(path_, lineNumber_, "no \\data\\ header");
    if (!found_.count(1)) throw ARPAError::malformed(path_, lineNumber_, "no \\1-grams: section");
    for (const auto& [n, count] : declared_) {
      const int64_t got = found_.count(n) ? found_[n] : 0;
      if (got != count) {
        const size_t at = sectionLine_.count(n) ? sectionLine_[n] : lineNumber_;
        throw ARPAError::malformed(path_, at, "the header declares " + std::to_string(count) + " " +
                                                  std::to_string(n) + "-grams but " + std::to_string(got) +
                                                  " were read");
      }
    }
    for (const auto& [n, line] : sectionLine_)
      if (!declared_.count(n))
        throw ARPAError::malformed(path_, line, "no count for the " + std::to_string(n) + "-grams in the header");
    // A model with nothing in it would score every word as unknown: that is
    // a damaged file, not a model.
    if (model_.unigrams.empty() && model_.bigrams.empty())
      throw ARPAError::malformed(path_, sectionLine_[1], "no n-gram entry could be read");
  }

  ARPALineReader& reader_;
  const std::string& path_;
  ARPALanguageModel model_;
  std::map<int, int64_t> declared_;    // order → count from the header
  std::map<int, int64_t> found_;       // order → entries read
  std::map<int, size_t> sectionLine_;  // order → line of its header
  bool sawData_ = false;
  int order_ = 0;  // current n-gram section, 0 outside
  size_t lineNumber_ = 0;
  size_t skippedLines_ = 0;
};

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> handle(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!handle) throw ARPAError::cannotOpen(file.string());
  ARPALineReader reader([&](char* buffer, size_t size) { return std::fread(buffer, 1, size, handle.get()); });
  return ARPAReader(reader, file.string()).read();
}

ARPALanguageModel ARPALanguageModel::parse(const std::string& text, const std::string& name) {
  size_t offset = 0;
  ARPALineReader reader([&](char* buffer, size_t size) {
    const size_t n = std::min(size, text.size() - offset);
    std::copy(text.data() + offset, text.data() + offset + n, buffer);
    offset += n;
    return n;
  });
  return ARPAReader(reader, name).read();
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
