// MandarinNumberNormalizer: rewrites every run of Arabic digits in Mandarin
// text as the Chinese characters read aloud, with dates, clock times, money,
// percentages and fractions in their idiomatic patterns. Digit runs no rule
// can read (beyond the 64-bit range) stay as they are.
//
// Stateless; the patterns are compiled once and shared read-only, so it is
// callable from any thread. Never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet::tts::kokoro::MandarinNumberNormalizer {

std::string normalize(std::string_view text);
// 105 → 一百零五; a zero anywhere inside the number is read as 零 once.
std::string cardinal(int64_t value);
// "12.50" → 十二点五
std::string decimal(std::string_view text);
// "2024" → 二零二四
std::string digitString(std::string_view text);
std::string fourDigitChunk(int n, bool isHighest);

}  // namespace voxlet::tts::kokoro::MandarinNumberNormalizer
