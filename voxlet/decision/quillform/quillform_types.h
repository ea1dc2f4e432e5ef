// The Quillform multiple-choice scorer's values: how a context and 2 to 32
// options become the model's three byte-id arrays (QuillformInput), how the
// model's two 32-wide outputs are checked and turned into a choice
// (QuillformOutput), the public result, and the scorer's one error type.
//
// Texts are UTF-8 and are read as raw bytes: byte b is stored as id b + 1, so
// 0 always means "no byte here". Truncation is by bytes (a character that
// straddles a limit keeps its leading bytes); nothing is normalised. All
// values are plain; nothing here touches a model.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

class QuillformError : public std::runtime_error {
 public:
  enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

  static QuillformError invalidOptionCount(int64_t count);
  static QuillformError emptyOption(int64_t index);
  static QuillformError invalidModel(const std::string& text);
  static QuillformError invalidOutput(const std::string& text);
  static QuillformError emptyContext();

  Kind kind() const { return kind_; }
  int64_t number() const { return number_; }     // the count or index, 0 otherwise
  const std::string& text() const { return text_; }  // the text of invalidModel/invalidOutput

  // Same case and equal payloads.
  bool operator==(const QuillformError& other) const {
    return kind_ == other.kind_ && number_ == other.number_ && text_ == other.text_;
  }

 private:
  QuillformError(Kind kind, const std::string& description, int64_t number, std::string text)
      : std::runtime_error(description), kind_(kind), number_(number), text_(std::move(text)) {}
  Kind kind_;
  int64_t number_;
  std::string text_;
};

struct QuillformInput {
  static constexpr int contextBytes = 224;
  static constexpr int optionBytes = 96;
  static constexpr int slots = 32;

  std::vector<int32_t> contextIds;  // 224
  std::vector<int32_t> optionIds;   // 32 rows of 96, option-major
  std::vector<int32_t> optionMask;  // 32
  bool contextWasTruncated = false;
  std::vector<int64_t> truncatedOptionIndices;

  // Checks, in this order: a nonempty context (emptyContext), 2 to 32
  // options (invalidOptionCount), then each option nonempty (emptyOption of
  // the first empty one).
  QuillformInput(std::string_view context, const std::vector<std::string>& options);
};

struct QuillformOutput {
  int64_t selectedIndex = 0;
  std::vector<float> logits;            // the real options'
  std::vector<float> probabilities;     // softmax of those logits
  std::vector<float> rawProbabilities;  // the model's own, for the real options

  // `logits` and `rawProbabilities` are the 32 values the model gave; throws
  // QuillformError::invalidOutput for a wrong size, a value that is not
  // finite, a raw probability outside [0, 1] or mass in an empty slot.
  QuillformOutput(std::span<const float> logits, std::span<const float> rawProbabilities, int64_t optionCount);
};

struct QuillformResult {
  int64_t selectedIndex = 0;
  std::string selectedOption;  // as the caller passed it, never truncated
  std::vector<float> probabilities;
  std::vector<float> rawProbabilities;
  std::vector<float> logits;
  bool contextWasTruncated = false;
  std::vector<int64_t> truncatedOptionIndices;
  bool operator==(const QuillformResult&) const = default;
};

}  // namespace voxlet
