// Saying numbers in English words for normalization (written -> spoken), and
// the cardinal rule for plain integers ("1,234" -> "one thousand two hundred
// and thirty four"). Lower case, single spaces, no hyphens. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en {

// 0 to 1999; "" for 0.
std::string chunk_to_words(std::uint32_t n);
// Never uses "and"; "minus ..." for negatives.
std::string number_to_words(long long n);
// "and" after "hundred" in the last group only. Values of two thousand
// quintillion or more are said through their full groups.
std::string number_to_words_and(unsigned __int128 n);
std::string spell_digits(std::string_view text);

namespace cardinal {
std::optional<std::string> parse(std::string_view span);
}  // namespace cardinal

}  // namespace voxlet::itn::tn::en
