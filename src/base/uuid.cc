/*
 * Makes, reads and writes identifiers. parse() and appendTo() agree on one layout, sixteen digit
 * pairs with dashes after the fourth, sixth, eighth and tenth byte, so text that was written reads
 * back to the same bytes. random() fills the bytes from the kernel and then stamps the version and
 * variant over them.
 */
#include "src/base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace corvel::base {
namespace {

// Hex digit values by byte; -1 for anything else. Identifiers are read for
// every word of a document, so this is kept branch-free.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of a real digit, so the zeroed table must be set to -1 before the digits go
  // in.
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

// Offsets of the 16 byte pairs in the canonical 8-4-4-4-12 form.
constexpr std::size_t kPairOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

Uuid Uuid::random() {
  Uuid u;
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop requests the
  // rest until all 16 are there.
  while (got < u.bytes.size()) {
    const ssize_t n = ::getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes 4, the version (AB turns into 4B), and the top two bits of
  // byte 8 become 10, the variant. The other 122 bits stay random.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The length is tested first, because the dash tests read up to index 23.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Uuid u;
  int bad = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = kHexValues[static_cast<unsigned char>(text[kPairOffsets[i]])];
    const int lo = kHexValues[static_cast<unsigned char>(text[kPairOffsets[i] + 1])];
    // A bad digit is -1, and its sign bit stays set through every later OR, so one test after the
    // loop covers all 32 digits.
    bad |= hi | lo;
    u.bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  if (bad < 0) return std::nullopt;
  return u;
}

void Uuid::appendTo(std::string& out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[36];
  char* p = text;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[bytes[i] >> 4];
    *p++ = kHex[bytes[i] & 0x0F];
  }
  // The buffer has no terminating zero, so the length is given: 32 digits and four dashes fill it
  // exactly.
  out.append(text, sizeof text);
}

std::string Uuid::string() const {
  std::string out;
  out.reserve(36);
  appendTo(out);
  return out;
}

}  // namespace corvel::base
