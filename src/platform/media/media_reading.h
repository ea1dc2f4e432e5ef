// What a finished media file really holds, read back from the file itself:
// whether it opens, whether every packet is there and whole, where its last
// frame ends, and, for a movie, the stretches without a picture. A recording
// is judged by this, never by what its writers say they wrote.
//
// The read costs seconds at any length: every packet is read to the end for
// its time, its size and its bytes, but only the stretches in doubt are
// decoded: the first and last second (the pictures a cut-off writer left
// last), each side of a stretch without pictures or a jump in the sound, and
// any packet the container marks damaged or whose bytes are not the ones the
// file says were written (the sums its finishing writer stored in it). A
// file without those sums (cut off before its writer finished it, or written
// elsewhere) is decoded whole unless asked otherwise: then each packet's
// bytes are screened for what damage on a disk leaves in them (a page
// zeroed or overwritten, a packet cut short; see PacketScreen) and those
// that fail are decoded too.
//
// The main stream is the first video stream, else the first audio stream.
// Times are seconds of the file: a movie's from its first picture, a sound
// file's from its start. A movie is decoded without its loop filter (the
// bitstream is read whole, the filter only smooths the picture).
//
// Reads the disk and decodes: never on the main thread. Calls on different
// files may run side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvel::platform {

class WrittenSums;

struct MediaReading {
  bool opened = false;      // the container reads and has a stream to decode
  std::string problem;      // what keeps it from reading whole; empty when nothing does
  double end = 0;           // where its last frame ends
  std::int64_t frames = 0;  // frames (packets) of the main stream it holds
  // A movie's stretches without a picture for longer than asked, and a
  // sound file's without sound for longer than a packet, as (from, to):
  // from the end of the frame before to the next one.
  std::vector<std::pair<double, double>> holes;
  // Stretches before its end whose frames are there but do not decode
  // (damaged bytes), as (from, to): from the end of the last frame before
  // that decodes to the first after that does.
  std::vector<std::pair<double, double>> damaged;
  // How the bytes were vouched for: by the file's own sums, or by decoding
  // all of them; and how many frames were decoded for it.
  bool summed = false;
  std::int64_t decoded = 0;
  // Every packet went through the decoder, from the first on.
  bool decodedWhole = false;
  // Nothing vouched for its bytes and it was not decoded whole: every
  // packet's bytes were screened instead, and those that failed decoded.
  bool screened = false;
  // What does not read lies wholly past its last clean frame: it reads whole
  // up to `end`, and only its last frames are broken, as a writer cut off in
  // the middle of one leaves them.
  bool brokenTail = false;
  // Still in the form its writer leaves while recording (fragments after
  // its header), not rewritten in its final form.
  bool fragmented = false;

  bool whole() const { return opened && problem.empty(); }
};

struct MediaReadOptions {
  // The shortest stretch without a picture that counts (a movie only).
  double hole = 0.25;
  // A file that carries no sums of its packets is decoded whole; when
  // false, every packet's bytes are screened and only where the read has
  // doubt is decoded (its length and stretches are then still exact, and a
  // page zeroed or overwritten is found; a payload damaged where its codec
  // leaves no mark goes unnoticed). A codec without a screen here is
  // decoded whole all the same.
  bool decodeWholeWithoutSums = true;
  // A sound file without sums is decoded whole all the same: hours of sound
  // decode in seconds, and only a decode sees damage between its ends.
  bool decodeSoundWholeWithoutSums = false;
  // What its writer handed to the disk, for a file that carries no sums of
  // its own (left as written, its rewrite not made): the file's blocks are
  // compared with these, and only those that differ are decoded.
  const WrittenSums* written = nullptr;
};

// Reads `path` back.
MediaReading readMedia(const std::filesystem::path& path, const MediaReadOptions& options);
inline MediaReading readMedia(const std::filesystem::path& path, double hole = 0.25) {
  return readMedia(path, MediaReadOptions{.hole = hole});
}

}  // namespace corvel::platform
