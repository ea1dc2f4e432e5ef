// The rewrite of a one-stream fragmented MPEG-4 file into the ordinary form
// that leaves every packet where it lies (inside src/platform/media only).
//
// The ordinary file begins as the fragmented one did, byte for byte, from
// its first fragment on: its header is one box that holds all the
// fragments (their own boxes wiped, their packets untouched), and its
// index, made by FFmpeg's muxer from the packets' times and sizes alone,
// follows, pointing at the packets where they already are. The rewrite
// then moves the file's bytes once, a large block at a time from the disk
// to the disk, with no copy of its own between, and sums them on the way:
// a two-hour movie costs a fraction of a second of the processor where
// copying it packet by packet through the muxer costs several.
//
// One caller, one thread; reads and writes the disk.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <functional>
#include <vector>

#include "src/platform/media/written_sums.h"

namespace corvel::platform::media {

// What finishKeepingPlaces returns when the file is not one it can finish
// (its index or its boxes are not as it expects): the caller rewrites it
// packet by packet instead. Not an errno.
constexpr int kNotKeepingPlaces = -1;

// Writes the ordinary form of the fragmented file at `path` into
// `temporary`. `input`: the file opened for its stream's parameters;
// `places`: where each of its packets lies, in file order, without
// overlap. `adjust` and `written` as for finishFragmented. 0 once
// `temporary` is whole and synced; kNotKeepingPlaces; else why not, as
// errno (nothing is removed: the caller removes `temporary`).
// Points `p` at `data` as the packet `places[i]` of a one-stream file,
// lasting until the next packet's time (the last keeps `duration`, the one
// before it), with the index's key and discard flags; `p` does not own `data`.
void pointAtPlace(AVPacket& p, const std::vector<AVIndexEntry>& places, std::size_t i, uint8_t* data,
                  std::int64_t& duration);

int finishKeepingPlaces(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        AVFormatContext* input, const std::vector<AVIndexEntry>& places,
                        const AVOutputFormat* format, const std::function<void(AVStream*, int)>& adjust,
                        const WrittenSums* written);

}  // namespace corvel::platform::media
