/*
 * Extracts the normalised fingerprint from a session description and converts a binding to and
 * from JSON. fingerprint() cuts the text into lines with lineBreakAt, strips them with trimBlanks,
 * and hands the first line with the fingerprint prefix to fingerprintOfLine, which settles the
 * letter case. Breaks and blanks are matched as UTF-8 sequences, so the helpers that look for them
 * return lengths in bytes, with 0 for no match.
 */
#include "src/core/link/channel_binding.h"

#include <vector>

namespace corvel::core {
namespace {

// Length of the line break starting at s[i] (0 when there is none).
std::size_t lineBreakAt(std::string_view s, std::size_t i) {
  // Where char is signed, bytes from 0x80 up would compare as negative without the cast, and the
  // multi-byte breaks would never match.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == 0x0B || c == 0x0C) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

// Length of a blank (tab or a Unicode space separator) starting at s[i], else 0.
std::size_t blankAt(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, so a sequence cut off there doesn't match.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const auto c = at(0);
  if (c == ' ' || c == '\t') return 1;
  if (c == 0xC2 && at(1) == 0xA0) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  // U+2000 to U+200A and U+202F. The lower bound of 0x80 is what rejects a cut-off sequence, whose
  // missing third byte reads as 0.
  if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xAF) && at(2) >= 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

// Length of a blank that ends just before s[end], else 0.
std::size_t blankBefore(std::string_view s, std::size_t begin, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end - begin; ++n) {
    // The match must span exactly n bytes so that it ends at end; a one-byte space two bytes back
    // is not a trailing blank.
    if (blankAt(s, end - n) == n) return n;
  }
  return 0;
}

std::string trimBlanks(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e) {
    const std::size_t n = blankAt(s.substr(0, e), b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = blankBefore(s, b, e);
    if (n == 0) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<std::string> fingerprintOfLine(std::string_view rest) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ') ++i;
    if (i > start) pieces.push_back(rest.substr(start, i - start));
  }
  // Exactly two words are needed: "SHA-256 ab:cd" gives "sha-256 AB:CD", while a third word or
  // another algorithm gives none.
  if (pieces.size() != 2 || asciiLower(pieces[0]) != "sha-256") return std::nullopt;
  return "sha-256 " + asciiUpper(pieces[1]);
}

}  // namespace

std::optional<std::string> ChannelBinding::fingerprint(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=fingerprint:";
  std::size_t start = 0;
  std::size_t i = 0;
  while (start <= sdp.size()) {
    std::size_t brk = 0;
    while (i < sdp.size() && (brk = lineBreakAt(sdp, i)) == 0) ++i;
    const std::string_view line = sdp.substr(start, i - start);
    if (!line.empty()) {
      const std::string trimmed = trimBlanks(line);
      if (trimmed.size() >= kPrefix.size() && asciiLower(trimmed.substr(0, kPrefix.size())) == kPrefix) {
        // Returns even when the result is none, so once a fingerprint line is found, a later
        // sha-256 line is not tried.
        return fingerprintOfLine(std::string_view(trimmed).substr(kPrefix.size()));
      }
    }
    if (i >= sdp.size()) break;
    // Here i stands on a break, so brk is at least 1 and the scan moves on; a CRLF is skipped as
    // one break of 2 bytes.
    i += brk;
    start = i;
  }
  return std::nullopt;
}

Json ChannelBinding::toJson() const {
  return Json{{"transport", transport}, {"offerFingerprint", offerFingerprint}, {"answerFingerprint", answerFingerprint}};
}

ChannelBinding ChannelBinding::fromJson(const Json& o) {
  linkjson::object(o, "channel binding");
  return ChannelBinding{linkjson::getString(o, "transport"), linkjson::getString(o, "offerFingerprint"),
                        linkjson::getString(o, "answerFingerprint")};
}

}  // namespace corvel::core
