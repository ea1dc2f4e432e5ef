// Text steps shared by the two Chatterbox tokenizers: punctuation
// normalisation (each tokenizer brings its own replacement table, sentence
// enders and result for a blank text), splitting out added tokens, merging
// symbols by rank, and reading the integer ids of a JSON tokenizer file.
// Pure functions over UTF-8 text; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace voxlet::tts::chatterbox_text {

struct PuncNormRules {
  std::vector<std::pair<std::string, std::string>> replacements;  // in order
  std::vector<std::string> enders;                                // characters that end a sentence
  std::string blankResult;                                        // what an all-space text becomes
};

// Empty text → the fixed request to add text; a lower-case first character
// upper-cased; white space collapsed to single spaces; the replacements;
// trailing spaces dropped; "." appended unless the text ends in an ender.
std::string puncNorm(std::string_view text, const PuncNormRules& rules);

// The user-perceived characters of a UTF-8 text.
std::vector<std::string> characters(std::string_view text);

struct AddedToken {
  std::string content;
  int id = 0;
  size_t length = 0;  // in characters
  bool operator==(const AddedToken&) const = default;
};
// Stable sort, longest content first.
void sortAddedTokens(std::vector<AddedToken>& tokens);

// A run of text, or the id of an added token found in it.
struct Segment {
  std::optional<int> added;
  std::string text;
};
// Cuts the added tokens out of a text, trying them at every character, or
// only at characters equal to `onlyAt` when given.
std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens,
                                      std::optional<std::string_view> onlyAt = std::nullopt);

// Merges adjacent symbols, the lowest-ranked pair ("left right") first, the
// leftmost among equals, until no pair has a rank.
void bpeMerge(std::vector<std::string>& symbols, const std::unordered_map<std::string, int>& mergeRank);

// A JSON number with an exactly integral value within int; nothing otherwise.
std::optional<int> integerId(const nlohmann::json& value);

// The lines of a text file's contents: cut at line feeds, a carriage return
// before the feed dropped (files written with either line end read alike).
std::vector<std::string> lines(std::string_view contents);

}  // namespace voxlet::tts::chatterbox_text
