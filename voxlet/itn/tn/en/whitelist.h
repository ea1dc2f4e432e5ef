// Normalization rules that work on words: fixed abbreviations and joined
// initials ("Dr." -> "doctor", "U.S.A." -> "USA"), and single tokens that mix
// letters, digits and symbols ("mp3" -> "mp three", "R&D" -> "R and D").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en {

namespace whitelist {
const std::map<std::string, std::string, std::less<>>& WHITELIST();
std::optional<std::string> merge_initials(std::string_view span);
std::optional<std::string> parse(std::string_view span);
}  // namespace whitelist

namespace word {
std::optional<std::string> parse(std::string_view span);
}  // namespace word

}  // namespace voxlet::itn::tn::en
