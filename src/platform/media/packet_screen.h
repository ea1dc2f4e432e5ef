// A look at each packet's bytes, without decoding them, for what damage on
// a disk leaves in them: a page zeroed, overwritten or left unwritten, a
// packet cut short. Each codec the studio records frames its packets so that
// such bytes break the frame: an H.264 or HEVC packet is a run of units,
// each led by its length, that add up to the packet exactly, and whose
// payload never holds two zero bytes followed by a byte below three nor ends
// in a zero byte; an AAC packet opens with the element its channel layout
// asks for and ends with the element that closes every block, padded with
// zero bits. A file that carries no sums of its packets is read to its end
// with each packet screened, and only the packets that fail (and the ends,
// and each jump) are decoded: that costs a pass over the bytes rather than a
// decode of hours.
//
// A packet that passes may still be damaged where its codec leaves no mark
// (a bit flipped in the coded picture or sound): only sums or a decode see
// that. A packet that fails is not yet called damaged: the decoder decides.
//
// A plain value; no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct AVCodecParameters;

namespace corvel::platform {

class PacketScreen {
 public:
  // The screen for a stream's codec; none where the codec has none here
  // (such a file is decoded instead).
  static std::optional<PacketScreen> of(const AVCodecParameters& codec);

  // Whether `size` bytes at `data` are framed as the codec frames a packet.
  bool passes(const std::uint8_t* data, std::size_t size) const;

 private:
  enum class Kind { h264, hevc, aac };
  bool passesUnits(const std::uint8_t* data, std::size_t size) const;
  bool passesAac(const std::uint8_t* data, std::size_t size) const;

  Kind kind_ = Kind::aac;
  int lengthSize_ = 4;     // bytes of each unit's length (H.264, HEVC)
  int channels_ = 0;       // the AAC channel layout (1 mono, 2 stereo); 0 when not one of those
  int longBands_ = 0;      // AAC scale factor bands of a long window at this rate
  int shortBands_ = 0;     // and of a short one
};

}  // namespace corvel::platform
