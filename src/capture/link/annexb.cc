/*
 * Cuts an Annex B stream into its units and appends single units to a buffer in either form. The
 * units are views into the stream, so its bytes must outlive them.
 */
#include "src/capture/link/annexb.h"

namespace corvel::capture::annexb {

std::vector<core::ByteView> units(core::ByteView s) {
  std::vector<core::ByteView> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto startCode = [&](std::size_t at) { return at + 2 < n && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1; };
  while (i < n && !startCode(i)) ++i;
  while (i < n) {
    const std::size_t begin = i + 3;
    std::size_t j = begin;
    while (j < n && !startCode(j)) ++j;
    // In 00 00 01 65 AA 00 00 00 01 the next start code is found at index 6, and the zero at index
    // 5 is cut off, leaving 65 AA. The last unit keeps its trailing zeros.
    std::size_t end = j;
    // A four-byte start code leaves one zero at the end of the previous unit.
    while (end > begin && j < n && s[end - 1] == 0) --end;
    if (end > begin) out.push_back(s.subspan(begin, end - begin));
    i = j;
  }
  return out;
}

void appendLengthPrefixed(core::Bytes& out, core::ByteView unit) {
  const auto n = static_cast<std::uint32_t>(unit.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), unit.begin(), unit.end());
}

void appendStartCoded(core::Bytes& out, core::ByteView unit) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), unit.begin(), unit.end());
}

bool isParameterSet(bool hevc, std::uint8_t header) {
  if (hevc) {
    // The type sits above the lowest bit: 0x40 gives 32.
    const int type = (header >> 1) & 0x3F;
    return type == 32 || type == 33 || type == 34;
  }
  const int type = header & 0x1F;
  return type == 7 || type == 8;
}

}  // namespace corvel::capture::annexb
