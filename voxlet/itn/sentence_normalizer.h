// The drivers of the English rules: single-expression and sentence inverse
// normalization (spoken -> written) and normalization (written -> spoken).
//
// A sentence is cut into tokens; at each position the longest run of tokens
// (up to the span limit) that some rule rewrites is replaced, everything else
// is copied through, and the pieces are rejoined with the input's spacing and
// punctuation. The drivers keep no state and may run on many threads; the only
// shared state they read is the user rule list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::itn {

// The span of the sentence drivers when the caller names none.
inline constexpr std::uint32_t kSentenceSpan = 16;

struct Pretoken {
  std::string text;          // never empty, no white space
  std::string space_before;  // "" or " "
};

std::vector<Pretoken> pretokenize(std::string_view text);
void push_detokenized(std::string& out, std::string_view separator, std::string_view piece);

std::string normalize_inner(std::string_view text);
std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens,
                                     bool aviation, bool keep_second);

std::string tn_normalize(std::string_view text);
std::optional<std::string> tn_parse_span(std::string_view span);
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t max_span_tokens);

namespace detail {
// Asked for the span of tokens [first, last).
using SpanChain = std::optional<std::string> (*)(std::string_view span, std::size_t first,
                                                 std::size_t last, const void* context);
// How far a span beginning at token `first` must reach to hold a run that
// is read whole (and what may follow it), or `first` when none begins there.
using SpanReach = std::size_t (*)(std::size_t first, const void* context);
// The span search shared by both sentence drivers. A span reaches at most
// `limit` tokens, but a longer run that `reach` names is offered whole too,
// since it is read whole or not at all ("two hundred thirty four billion …"
// is one number of many words).
std::string span_search(const std::vector<Pretoken>& tokens, std::uint32_t limit, SpanChain chain,
                        const void* context, SpanReach reach = nullptr);
// The sentence inverse normalizer; with `ask_every_family` the vocabulary
// filter that spares the number rules most spans is off (the reference the
// filter is tested against).
std::string normalize_sentence_checked(std::string_view text, std::uint32_t max_span_tokens,
                                       bool aviation, bool keep_second, bool ask_every_family);
// The sentence normalizer after its quote replacement; with `ask_every_family`
// spans without a digit are offered to every family (the reference).
std::string tn_sentence_checked(std::string_view text, std::uint32_t max_span_tokens,
                                bool ask_every_family);
}  // namespace detail

}  // namespace voxlet::itn
