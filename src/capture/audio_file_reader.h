// Reads recorded audio files back (the programme and microphone files, or
// any file FFmpeg opens) as mono 32-bit float samples — the mean of the
// file's channels — in chunks of at most 65,536 frames, whatever the file's
// length: a file's duration, the samples of a stretch of it, overlapping
// windows of the whole file in one pass, and its level envelope (one RMS
// value per 10 ms).
//
// Stateless functions, callable from any thread. Memory is bounded by one
// chunk (one window and a chunk for the windows) plus what the caller
// accumulates. A stretch is found by decoding from the start of the file, so
// a long file read stretch by stretch should go through monoWindows(). A file that cannot be opened or
// read throws voxlet::AudioFileError.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace corvel::capture::AudioFileReader {

struct MonoSamples {
  std::vector<float> samples;
  double rate = 0;
};

// Frames / sample rate of the file.
double duration(const std::filesystem::path& url);
// The stretch from `start` for `duration` seconds, clipped to the file, at
// the file's own rate; empty when it lies outside the file.
MonoSamples monoSamples(const std::filesystem::path& url, double start, double duration);
// Windows of `length` seconds that begin every `step` seconds (0 < step ≤
// length) from the start of the file, the last being the first that reaches
// within `step` of its end; each holds what monoSamples(url, start, length)
// gives. The file is decoded once, however many windows overlap, so a long
// recording costs one pass. `window` returns false to stop early.
void monoWindows(const std::filesystem::path& url, double length, double step,
                 const std::function<bool(double start, const MonoSamples& window)>& window);
// One RMS value (rounded to five decimals) per 10 ms block of the whole file.
std::vector<float> envelope(const std::filesystem::path& url);

}  // namespace corvel::capture::AudioFileReader
