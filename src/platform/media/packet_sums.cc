#include "src/platform/media/packet_sums.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace corvel::platform {
namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78;  // Castagnoli, reflected

const std::array<std::uint32_t, 256>& table() {
  static const auto t = [] {
    std::array<std::uint32_t, 256> out{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      out[i] = c;
    }
    return out;
  }();
  return t;
}

std::uint32_t crcBytes(std::uint32_t c, const unsigned char* p, std::size_t n) {
  const auto& t = table();
  while (n--) c = t[(c ^ *p++) & 0xff] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
// a × b modulo the polynomial, both in the reflected form a register holds
// (x^0 is the top bit).
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8n) modulo the polynomial: what n zero bytes do to a register.
std::uint32_t zeroBytes(std::size_t n) {
  std::uint32_t result = 1u << 31;  // x^0
  std::uint32_t power = 1u << 23;   // x^8
  for (; n != 0; n >>= 1) {
    if (n & 1) result = multiplyModP(result, power);
    power = multiplyModP(power, power);
  }
  return result;
}

// Bytes per stretch when three stretches are summed side by side.
constexpr std::size_t kStretch = 8192;

// The processor's own CRC-32C. One instruction waits for the one before,
// so three stretches are summed side by side and joined: a register that
// went on over n more bytes is the register times x^(8n), plus the sum of
// those bytes alone. Summing every byte of a two-hour recording then costs
// a small part of a second.
__attribute__((target("sse4.2"))) std::uint32_t crcHardware(std::uint32_t c, const unsigned char* p, std::size_t n) {
  static const std::uint32_t stretch = zeroBytes(kStretch);
  while (n >= 3 * kStretch) {
    std::uint64_t a = c, b = 0, d = 0;
    for (std::size_t i = 0; i < kStretch; i += 8) {
      std::uint64_t va, vb, vd;
      std::memcpy(&va, p + i, 8);
      std::memcpy(&vb, p + kStretch + i, 8);
      std::memcpy(&vd, p + 2 * kStretch + i, 8);
      a = _mm_crc32_u64(a, va);
      b = _mm_crc32_u64(b, vb);
      d = _mm_crc32_u64(d, vd);
    }
    c = multiplyModP(multiplyModP(static_cast<std::uint32_t>(a), stretch) ^ static_cast<std::uint32_t>(b), stretch) ^
        static_cast<std::uint32_t>(d);
    p += 3 * kStretch;
    n -= 3 * kStretch;
  }
  std::uint64_t wide = c;
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    wide = _mm_crc32_u64(wide, v);
    p += 8;
    n -= 8;
  }
  c = static_cast<std::uint32_t>(wide);
  while (n--) c = _mm_crc32_u8(c, *p++);
  return c;
}

bool hasHardwareCrc() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = ~crc;
#if defined(__x86_64__)
  if (hasHardwareCrc()) return ~crcHardware(c, p, size);
#endif
  return ~crcBytes(c, p, size);
}

std::string PacketSums::key(int stream) { return "corvel.packets." + std::to_string(stream); }

void PacketSums::add(const void* data, std::size_t size) {
  addPart(data, size);
  endPacket();
}

void PacketSums::addPart(const void* data, std::size_t size) { current_ = crc32c(current_, data, size); }

void PacketSums::endPacket() {
  if (++packets_ % kChunk == 0) {
    whole_.push_back(current_);
    current_ = 0;
  }
}

std::vector<std::uint32_t> PacketSums::chunks() const {
  auto out = whole_;
  if (packets_ % kChunk != 0) out.push_back(current_);
  for (const auto chunk : spoiled_) {
    if (chunk < static_cast<std::int64_t>(out.size())) out[static_cast<std::size_t>(chunk)] ^= 0xffffffffu;
  }
  return out;
}

void PacketSums::spoil(std::int64_t packet) {
  const auto chunk = packet / kChunk;
  if (packet >= 0 && std::find(spoiled_.begin(), spoiled_.end(), chunk) == spoiled_.end()) spoiled_.push_back(chunk);
}

std::string PacketSums::text() const {
  std::string out = "crc32c " + std::to_string(kChunk) + " " + std::to_string(packets_) + " ";
  char hex[9];
  for (const auto sum : chunks()) {
    std::snprintf(hex, sizeof hex, "%08x", sum);
    out += hex;
  }
  return out;
}

std::optional<PacketSums::Stored> PacketSums::parse(std::string_view text) {
  const std::string prefix = "crc32c " + std::to_string(kChunk) + " ";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  Stored out;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out.packets);
  if (error != std::errc() || out.packets < 0 || end == text.data() + text.size() || *end != ' ') return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  const auto chunks = static_cast<std::size_t>((out.packets + kChunk - 1) / kChunk);
  if (text.size() != chunks * 8) return std::nullopt;
  out.chunks.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    std::uint32_t sum = 0;
    const char* from = text.data() + i * 8;
    const auto [at, bad] = std::from_chars(from, from + 8, sum, 16);
    if (bad != std::errc() || at != from + 8) return std::nullopt;
    out.chunks.push_back(sum);
  }
  return out;
}

}  // namespace corvel::platform
