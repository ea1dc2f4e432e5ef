// H.264 and HEVC NAL units between the two byte-stream forms: Annex B (units
// behind 00 00 01 start codes, as FFmpeg's encoders give and its parsers
// take) and length-prefixed (each unit behind its 4-byte big-endian length,
// as the live picture packets carry them). Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "src/core/link/bytes.h"

namespace corvel::capture::annexb {

// The units of an Annex B stream, without their start codes.
std::vector<core::ByteView> units(core::ByteView stream);
void appendLengthPrefixed(core::Bytes& out, core::ByteView unit);
void appendStartCoded(core::Bytes& out, core::ByteView unit);

// NAL unit types that are parameter sets: SPS/PPS for H.264, VPS/SPS/PPS for HEVC.
bool isParameterSet(bool hevc, std::uint8_t header);

}  // namespace corvel::capture::annexb
