// A word bigram language model read from an ARPA file, with back-off scoring.
//
// The file is read line by line in 64 KiB chunks (ARPA files can be large):
// the "\data\" header with its "ngram N=count" lines, then the "\1-grams:"
// and "\2-grams:" sections ("log10prob<TAB>word(s)[<TAB>log10backoff]"), up
// to "\end\". Higher orders are read past and ignored. Base-10 values become
// natural logarithms.
//
// A line that is not an entry (its weight or back-off not a number, too few
// or too many fields, words outside the sections) is logged as "Skipping
// malformed ARPA line: " and passed over; it still counts as a line of its
// section. Only the first kMaxSkippedLinesLogged are logged, and a file with
// more gets one line saying how many were skipped. A file whose structure
// cannot be trusted is refused with an ARPAError whose text names the file and
// the line: a count that is not a number or does not match the lines read, a
// missing "\data\" or "\1-grams:" section, a line that is not UTF-8 or is
// longer than 1 MiB, no entry read at all. Loading is a blocking read; a
// loaded model is a plain value.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace voxlet {

class ARPAError : public std::runtime_error {
 public:
  enum class Kind { cannotOpen, malformed };
  static ARPAError cannotOpen(const std::string& path) {
    return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path, 0);
  }
  static ARPAError malformed(const std::string& path, size_t line, const std::string& problem) {
    return ARPAError(Kind::malformed, "Malformed ARPA file " + path + ", line " + std::to_string(line) + ": " + problem,
                     line);
  }
  Kind kind() const { return kind_; }
  size_t line() const { return line_; }

 private:
  ARPAError(Kind kind, const std::string& description, size_t line)
      : std::runtime_error(description), kind_(kind), line_(line) {}
  Kind kind_;
  size_t line_;
};

struct ARPALanguageModel {
  struct Entry {
    float logProb = 0;  // natural log
    float backoff = 0;  // natural log
    bool operator==(const Entry&) const = default;
  };

  static constexpr float log10ToNat = 2.3025851f;
  static constexpr float unkLogProb = -23.026f;
  static constexpr size_t kMaxLineBytes = 1u << 20;
  static constexpr size_t kMaxSkippedLinesLogged = 10;

  std::unordered_map<std::string, Entry> unigrams;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

  static ARPALanguageModel load(const std::filesystem::path& file);
  // Reads from text already in memory (fuzzing, tests); `name` stands for the path in errors.
  static ARPALanguageModel parse(const std::string& text, const std::string& name);

  // ln P(word | prev): the bigram when present, else the back-off of `prev`
  // plus the unigram (or unkLogProb for an unknown word).
  float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace voxlet
