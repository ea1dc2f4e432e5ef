/*
 * Turns a 32-bit identifier into a checksummed text and into a schedule of pop intervals. A
 * schedule opens with a twelve-gap label, eight nibbles of the value and four of its CRC-16, and
 * continues with pseudo-random filler in which no run of four gaps occurs twice. The filler is
 * seeded from the value alone, so equal values give equal schedules; changing a constant or the
 * order of draws changes them. `UPSI::random` keeps only values that `gaps` accepts, and
 * `popTimes` converts the accepted gaps to seconds.
 */
#include "src/pop_pattern/upsi.h"

#include <cctype>
#include <memory>
#include <random>

#include "src/pop_pattern/pop_pattern.h"

namespace corvel::pop {

namespace UPSICodec {

const std::array<char, 32>& alphabet() {
  static const std::array<char, 32> table = [] {
    std::array<char, 32> a{};
    constexpr std::string_view chars = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = chars[i];
    return a;
  }();
  return table;
}

std::array<std::uint8_t, 4> bytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint8_t crc8(std::span<const std::uint8_t> data) {
  std::uint8_t reg = 0;
  for (std::uint8_t b : data) {
    reg ^= b;
    for (int i = 0; i < 8; ++i) {
      // The top bit is tested before the shift, so bits are consumed most significant first.
      reg = (reg & 0x80) ? static_cast<std::uint8_t>((reg << 1) ^ 0x07)
                         : static_cast<std::uint8_t>(reg << 1);
    }
  }
  return reg;
}

std::uint16_t crc16(std::span<const std::uint8_t> data) {
  std::uint16_t reg = 0xFFFF;
  for (std::uint8_t b : data) {
    reg ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      reg = (reg & 0x8000) ? static_cast<std::uint16_t>((reg << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(reg << 1);
    }
  }
  return reg;
}

// Nibbles 0 to 15 map to 200 to 500 ms in steps of 20, the same range the filler uses.
int labelGapMS(int nibble) { return 200 + 20 * nibble; }

namespace {

// Gaps are multiples of 10 ms from 200 to 500, so a window of four packs
// into 20 bits and the set of seen windows is a flat bit table.
std::uint32_t windowKey(int a, int b, int c, int d) {
  auto idx = [](int g) { return static_cast<std::uint32_t>((g - 200) / 10) & 31u; };
  return idx(a) << 15 | idx(b) << 10 | idx(c) << 5 | idx(d);
}

struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace

std::optional<std::vector<int>> gaps(std::uint32_t value) {
  std::vector<int> out;
  out.reserve(200);
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(labelGapMS((value >> shift) & 0xF));
  const auto b = bytes(value);
  const std::uint16_t check = crc16(b);
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(labelGapMS((check >> shift) & 0xF));

  // One bit for each possible 20-bit key. The label's nine windows are entered first; value 0
  // starts with eight gaps of 200 and fails at the second window.
  std::vector<bool> seen(1u << 20, false);
  for (std::size_t i = 0; i + 4 <= out.size(); ++i) {
    const auto key = windowKey(out[i], out[i + 1], out[i + 2], out[i + 3]);
    if (seen[key]) return std::nullopt;
    seen[key] = true;
  }

  SplitMix64 rng{value};
  long total = 0;
  for (int g : out) total += g;
  for (;;) {
    int budget = 64;
    bool appended = false;
    while (budget > 0) {
      const int t = 200 + 10 * static_cast<int>(rng.next() % 31);
      // Tested before the repeat check, so the first draw that would pass the maximum ends the
      // schedule, even if its window is already taken.
      if (total + t > PopPattern::maxDurationMS) return out;
      const std::size_t n = out.size();
      const auto key = windowKey(out[n - 3], out[n - 2], out[n - 1], t);
      if (!seen[key]) {
        seen[key] = true;
        out.push_back(t);
        total += t;
        appended = true;
        break;
      }
      --budget;
    }
    // All 64 draws hit used windows. The schedule may end here, but only if it is already long
    // enough.
    if (!appended) {
      if (total < PopPattern::minDurationMS) return std::nullopt;
      return out;
    }
  }
}

}  // namespace UPSICodec

std::string UPSI::text() const {
  const auto& abc = UPSICodec::alphabet();
  // The 40 bits split into eight 5-bit symbols, highest first. 0x12345678 has CRC-8 0x1C, so
  // 0x123456781C becomes 2, 8, 26, 5, 12, 30, 0, 28, written "28T5-CY0W".
  const std::uint64_t w =
      (static_cast<std::uint64_t>(value) << 8) | UPSICodec::crc8(UPSICodec::bytes(value));
  std::string s;
  for (int g = 7; g >= 0; --g) {
    s.push_back(abc[(w >> (5 * g)) & 31u]);
    if (g == 4) s.push_back('-');
  }
  return s;
}

std::optional<UPSI> UPSI::fromText(std::string_view text) {
  const auto& abc = UPSICodec::alphabet();
  std::uint64_t acc = 0;
  int count = 0;
  for (char raw : text) {
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // above 0x7F can be where char is signed.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    if (c == '-' || c == ' ') continue;
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    int pos = -1;
    for (int i = 0; i < 32; ++i) {
      if (abc[i] == c) {
        pos = i;
        break;
      }
    }
    if (pos < 0) return std::nullopt;
    // Stop accumulating past nine characters so the count check, not an
    // overflow, decides.
    if (++count > 8) return std::nullopt;
    // At most eight symbols reach this point, so the value stays within 40 bits and the shift
    // below leaves exactly 32.
    acc = acc * 32 + static_cast<std::uint64_t>(pos);
  }
  if (count != 8) return std::nullopt;
  const auto value = static_cast<std::uint32_t>(acc >> 8);
  if ((acc & 0xFF) != UPSICodec::crc8(UPSICodec::bytes(value))) return std::nullopt;
  return UPSI(value);
}

UPSI UPSI::random() {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that draw.
  thread_local std::unique_ptr<std::random_device> device;
  if (!device) device = std::make_unique<std::random_device>();
  for (;;) {
    const auto v = static_cast<std::uint32_t>((*device)());
    // Redrawing, instead of adjusting a refused value, keeps the choice uniform among values that
    // have a schedule.
    if (UPSICodec::gaps(v)) return UPSI(v);
  }
}

std::optional<std::vector<int>> UPSI::gapsMS() const { return UPSICodec::gaps(value); }

std::vector<double> popTimesOf(const std::vector<int>& gapsMS) {
  std::vector<double> times;
  times.reserve(gapsMS.size() + 1);
  times.push_back(0.0);
  // Summing whole milliseconds and dividing last keeps rounding errors from building up: gaps 220
  // and 240 give 0, 0.22 and 0.46.
  long sum = 0;
  for (int g : gapsMS) {
    sum += g;
    times.push_back(static_cast<double>(sum) / 1000.0);
  }
  return times;
}

std::optional<std::vector<double>> UPSI::popTimes() const {
  auto g = gapsMS();
  if (!g) return std::nullopt;
  return popTimesOf(*g);
}

}  // namespace corvel::pop
