#include "src/platform/media/packet_screen.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

namespace corvel::platform {
namespace {

// Reads bits from the most significant on; past the end, it stays failed.
struct ScreenBits {
  const std::uint8_t* data;
  std::size_t bits;
  std::size_t at = 0;
  bool failed = false;

  unsigned read(int n) {
    if (failed || bits - at < static_cast<std::size_t>(n)) {
      failed = true;
      return 0;
    }
    unsigned value = 0;
    for (int i = 0; i < n; ++i, ++at) value = (value << 1) | ((data[at / 8] >> (7 - at % 8)) & 1u);
    return value;
  }
  void skip(std::size_t n) {
    if (failed || bits - at < n) {
      failed = true;
      return;
    }
    at += n;
  }
};

// Scale factor bands of a window by the stream's sampling frequency index.
constexpr int kLongBands[] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
constexpr int kShortBands[] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};

// AAC's syntax elements.
constexpr unsigned kSingleChannel = 0, kChannelPair = 1, kData = 4, kFill = 6;
// The low-complexity profile, the one the studio records.
constexpr unsigned kLowComplexity = 2;

// A run of zero bytes this long is not what the AAC encoder writes (runs of
// eight come out of it), and a sector of the disk zeroed inside a packet
// leaves one longer.
constexpr std::size_t kZeroRun = 64;

bool hasZeroRun(const std::uint8_t* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    run = data[i] == 0 ? run + 1 : 0;
    if (run >= kZeroRun) return true;
  }
  return false;
}

bool unitTypeIsUsed(bool hevc, const std::uint8_t* unit) {
  if (hevc) {
    const unsigned type = (unit[0] >> 1) & 0x3f;
    // Coded slices, random access points, parameter sets, delimiters, SEI.
    return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
  }
  const unsigned type = unit[0] & 0x1f;
  return (type >= 1 && type <= 12) || type == 14 || type == 15 || type == 19 || type == 20;
}

}  // namespace

std::optional<PacketScreen> PacketScreen::of(const AVCodecParameters& codec) {
  PacketScreen s;
  const std::uint8_t* extra = codec.extradata;
  const int extraSize = codec.extradata_size;
  switch (codec.codec_id) {
    case AV_CODEC_ID_H264:
      // Units led by their lengths ("avcC"), not by start codes.
      if (!extra || extraSize < 7 || extra[0] != 1) return std::nullopt;
      s.kind_ = Kind::h264;
      s.lengthSize_ = (extra[4] & 3) + 1;
      break;
    case AV_CODEC_ID_HEVC:
      if (!extra || extraSize < 23 || extra[0] != 1) return std::nullopt;
      s.kind_ = Kind::hevc;
      s.lengthSize_ = (extra[21] & 3) + 1;
      break;
    case AV_CODEC_ID_AAC: {
      s.kind_ = Kind::aac;
      if (!extra || extraSize < 2) break;
      ScreenBits config{extra, static_cast<std::size_t>(extraSize) * 8};
      unsigned object = config.read(5);
      if (object == 31) object = 32 + config.read(6);
      const unsigned rate = config.read(4);
      if (rate == 15) config.skip(24);
      const unsigned layout = config.read(4);
      // The opening element is checked only where its form is known: one
      // or two channels of the low-complexity profile at a listed rate.
      if (!config.failed && object == kLowComplexity && rate < std::size(kLongBands) && (layout == 1 || layout == 2)) {
        s.channels_ = static_cast<int>(layout);
        s.longBands_ = kLongBands[rate];
        s.shortBands_ = kShortBands[rate];
      }
      break;
    }
    default:
      return std::nullopt;
  }
  if (s.kind_ != Kind::aac && s.lengthSize_ != 1 && s.lengthSize_ != 2 && s.lengthSize_ != 4) return std::nullopt;
  return s;
}

bool PacketScreen::passes(const std::uint8_t* data, std::size_t size) const {
  if (!data || size == 0) return false;
  return kind_ == Kind::aac ? passesAac(data, size) : passesUnits(data, size);
}

bool PacketScreen::passesUnits(const std::uint8_t* data, std::size_t size) const {
  const bool hevc = kind_ == Kind::hevc;
  const auto lengthSize = static_cast<std::size_t>(lengthSize_);
  std::size_t at = 0;
  while (at < size) {
    if (size - at < lengthSize) return false;
    std::size_t length = 0;
    for (std::size_t k = 0; k < lengthSize; ++k) length = (length << 8) | data[at + k];
    at += lengthSize;
    if (length < (hevc ? 3u : 2u) || length > size - at) return false;
    const std::uint8_t* unit = data + at;
    if ((unit[0] & 0x80) != 0 || !unitTypeIsUsed(hevc, unit) || unit[length - 1] == 0) return false;
    if (hevc && (unit[1] & 7) == 0) return false;
    // Inside a unit, two zero bytes are always followed by a byte of three
    // or more: the encoder escapes every other such run.
    for (const std::uint8_t* p = unit; (p = static_cast<const std::uint8_t*>(
                                            std::memchr(p, 0, static_cast<std::size_t>(unit + length - p)))) != nullptr;) {
      if (p + 2 >= unit + length) break;
      if (p[1] == 0 && p[2] < 3) return false;
      ++p;
    }
    at += length;
  }
  return true;
}

bool PacketScreen::passesAac(const std::uint8_t* data, std::size_t size) const {
  // Every block ends with its closing element (three one bits), then zero
  // bits to the byte: the last byte is never zero, and the one bit it ends
  // on is the last of three.
  const unsigned last = data[size - 1];
  if (last == 0) return false;
  const int low = __builtin_ctz(last);
  const unsigned tail = (size > 1 ? static_cast<unsigned>(data[size - 2]) << 8 : 0u) | last;
  if (low + 3 > (size > 1 ? 16 : 8) || ((tail >> low) & 7u) != 7u) return false;
  if (hasZeroRun(data, size)) return false;
  if (channels_ == 0) return true;

  // The block opens, after any fill or data elements, with its channel
  // element: one channel's for mono, a pair's for stereo, the first of its
  // kind; then its window, whose bands are no more than the rate has.
  ScreenBits bits{data, size * 8};
  unsigned element = bits.read(3);
  while (!bits.failed && (element == kFill || element == kData)) {
    if (element == kFill) {
      std::size_t count = bits.read(4);
      if (count == 15) count += bits.read(8) - 1;
      bits.skip(count * 8);
    } else {
      bits.skip(4);
      const bool align = bits.read(1) != 0;
      std::size_t count = bits.read(8);
      if (count == 255) count += bits.read(8);
      if (align) bits.skip((8 - bits.at % 8) % 8);
      bits.skip(count * 8);
    }
    element = bits.read(3);
  }
  if (bits.failed || element != (channels_ == 1 ? kSingleChannel : kChannelPair) || bits.read(4) != 0) return false;
  const bool commonWindow = channels_ == 2 && bits.read(1) != 0;
  if (!commonWindow) bits.skip(8);  // the channel's global gain
  // Its window: a reserved bit, the sequence and shape, the bands used.
  if (bits.read(1) != 0) return false;
  const unsigned sequence = bits.read(2);
  bits.skip(1);
  if (sequence == 2) {
    if (static_cast<int>(bits.read(4)) > shortBands_) return false;
  } else {
    if (static_cast<int>(bits.read(6)) > longBands_) return false;
    // No prediction in the low-complexity profile.
    if (bits.read(1) != 0) return false;
  }
  return !bits.failed;
}

}  // namespace corvel::platform
