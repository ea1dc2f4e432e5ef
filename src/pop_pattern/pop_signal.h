// The pop sound of the sync pattern, its template for the reader, the closing
// sound of a cook, and the resampling and normalisation they share.
//
// `PopSound::samples48k` is a constant table built once; everything else is a
// pure function returning new sample lists (single precision, mono).
#pragma once

#include <span>
#include <vector>

namespace corvel::pop {

namespace PopSound {
inline constexpr double sampleRate = 48000.0;
// 4,124 samples (85.9 ms): a percussive pop peaking at exactly 1.0 at sample 71.
std::span<const float> samples48k();
}  // namespace PopSound

namespace PopSignal {
// The pop at `sampleRate`, normalised to peak 0.98.
std::vector<float> pop(double sampleRate);
// The first 30 ms of the pop at `sampleRate`, normalised to peak 1.0.
std::vector<float> template_(double sampleRate);
// 0.4 s swept thump with filtered noise, peak 0.5; deterministic.
std::vector<float> finale(double sampleRate);
// A 48 kHz signal at another rate, by linear interpolation.
std::vector<float> resampled(std::span<const float> samples48k, double rate);
std::vector<float> normalised(std::span<const float> samples, float peak);
}  // namespace PopSignal

}  // namespace corvel::pop
