// MandarinPolyphoneCatalog: the closed set of readings the polyphone model
// chooses from, read from "POLYPHONIC_CHARS.txt" (one "<char><tab or spaces>
// <bopomofo with tone mark>" line per reading). Its sorted label list is the
// order of the model's output classes. An immutable value, readable from any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::tts::kokoro {

class MandarinPolyphoneCatalog {
 public:
  class LoadError : public std::runtime_error {
   public:
    static LoadError malformed(const std::string& detail) { return LoadError(detail); }
    const std::string& detail() const { return detail_; }

   private:
    explicit LoadError(const std::string& detail)
        : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(detail) {}
    std::string detail_;
  };

  MandarinPolyphoneCatalog() = default;
  // Throws LoadError for the first malformed line.
  explicit MandarinPolyphoneCatalog(std::string_view text);
  // Read errors pass through; the text must be UTF-8.
  static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

  const std::vector<int>* candidates(const std::string& character) const;
  std::optional<std::string> bopomofo(int label) const;
  std::optional<std::string> bopomofoDigitForm(int label) const;
  // "ㄏㄤˊ" → "ㄏㄤ2"; a label without a trailing tone mark gets "1".
  static std::string toneDigitForm(std::string_view label);

  const std::vector<std::string>& chars() const { return chars_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::unordered_map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
  const std::unordered_map<std::string, int>& charIndex() const { return charIndex_; }

 private:
  std::vector<std::string> chars_;
  std::vector<std::string> labels_;
  std::unordered_map<std::string, std::vector<int>> candidatesByChar_;
  std::unordered_map<std::string, int> charIndex_;
};

}  // namespace voxlet::tts::kokoro
