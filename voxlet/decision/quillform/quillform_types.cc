/*
 * Turns caller text into fixed-size model arrays and model numbers into a choice, refusing bad
 * values at both ends. The input constructor validates, then writes bytes through encode() into
 * zero-filled arrays, so unused positions need no further work. The output constructor checks all
 * 32 slots before it reads the real options, then computes its own softmax. Failures are built by
 * the QuillformError factories, which keep the payload beside the message so that errors can be
 * compared.
 */
#include "voxlet/decision/quillform/quillform_types.h"

#include <algorithm>
#include <cmath>

namespace voxlet {

QuillformError QuillformError::invalidOptionCount(int64_t count) {
  return QuillformError(Kind::invalidOptionCount,
                        "QUILLFORM requires 2\u201332 options; received " + std::to_string(count) + ".", count, "");
}
QuillformError QuillformError::emptyOption(int64_t index) {
  return QuillformError(Kind::emptyOption, "QUILLFORM option " + std::to_string(index) + " is empty.", index, "");
}
QuillformError QuillformError::invalidModel(const std::string& text) {
  return QuillformError(Kind::invalidModel, "Invalid QUILLFORM model: " + text, 0, text);
}
QuillformError QuillformError::invalidOutput(const std::string& text) {
  return QuillformError(Kind::invalidOutput, "Invalid QUILLFORM output: " + text, 0, text);
}
QuillformError QuillformError::emptyContext() {
  return QuillformError(Kind::emptyContext, "QUILLFORM requires a nonempty context.", 0, "");
}

namespace {

// Writes the first `limit` bytes as ids; true when the text had more.
bool encode(std::string_view text, int32_t* ids, size_t limit) {
  const size_t n = std::min(text.size(), limit);
  // The step through unsigned char keeps bytes above 127 positive: 0xC3 becomes 196, where a
  // signed char would give -60.
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(static_cast<unsigned char>(text[i])) + 1;
  return text.size() > limit;
}

}  // namespace

QuillformInput::QuillformInput(std::string_view context, const std::vector<std::string>& options)
    : contextIds(contextBytes, 0), optionIds(static_cast<size_t>(slots) * optionBytes, 0), optionMask(slots, 0) {
  if (context.empty()) throw QuillformError::emptyContext();
  const int64_t count = static_cast<int64_t>(options.size());
  if (count < 2 || count > slots) throw QuillformError::invalidOptionCount(count);
  contextWasTruncated = encode(context, contextIds.data(), contextBytes);
  for (int64_t i = 0; i < count; ++i) {
    const std::string& option = options[static_cast<size_t>(i)];
    if (option.empty()) throw QuillformError::emptyOption(i);
    // Row i starts at i * 96, so option 2 owns positions 192 to 287. Indices are pushed in rising
    // order.
    if (encode(option, optionIds.data() + i * optionBytes, optionBytes)) truncatedOptionIndices.push_back(i);
    optionMask[static_cast<size_t>(i)] = 1;
  }
}

QuillformOutput::QuillformOutput(std::span<const float> logitsIn, std::span<const float> raw, int64_t optionCount) {
  constexpr size_t kSlots = QuillformInput::slots;
  if (optionCount < 2 || optionCount > static_cast<int64_t>(kSlots) || logitsIn.size() != kSlots || raw.size() != kSlots)
    throw QuillformError::invalidOutput("Unexpected output size");
  auto finite = [](float v) { return std::isfinite(v); };
  if (!std::all_of(logitsIn.begin(), logitsIn.end(), finite) || !std::all_of(raw.begin(), raw.end(), finite))
    throw QuillformError::invalidOutput("Model outputs contain a nonfinite value");
  if (!std::all_of(raw.begin(), raw.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }))
    throw QuillformError::invalidOutput("Probabilities must be between zero and one");
  const size_t c = static_cast<size_t>(optionCount);
  // Compared with exact zero, so even 1e-30 in an unused slot is refused. Logits in unused slots
  // need only be finite; they are dropped below.
  if (!std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(c), raw.end(), [](float v) { return v == 0.0f; }))
    throw QuillformError::invalidOutput("Padded options received probability mass");

  logits.assign(logitsIn.begin(), logitsIn.begin() + static_cast<std::ptrdiff_t>(c));
  rawProbabilities.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(c));
  // Taking the largest logit off first keeps exp() at 1 or less, so large logits cannot overflow
  // and the sum is at least 1. Logits 2 and 1 give 1 and 0.368, thus 0.731 and 0.269.
  const double m = static_cast<double>(*std::max_element(logits.begin(), logits.end()));
  std::vector<double> e(c);
  double sum = 0;
  for (size_t i = 0; i < c; ++i) {
    e[i] = std::exp(static_cast<double>(logits[i]) - m);
    sum += e[i];
  }
  probabilities.resize(c);
  for (size_t i = 0; i < c; ++i) probabilities[i] = static_cast<float>(e[i] / sum);
  selectedIndex = 0;
  // The strict comparison lets the earliest option win a tie.
  for (size_t i = 1; i < c; ++i)
    if (probabilities[i] > probabilities[static_cast<size_t>(selectedIndex)]) selectedIndex = static_cast<int64_t>(i);
}

}  // namespace voxlet
