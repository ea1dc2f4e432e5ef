// Finds a cook (one playing of the sync pattern) in recorded audio: the pop
// onsets by correlation with the pop template, then the identifier and the
// time of the first pop from the gaps between those onsets.
//
// A namespace of pure functions; any thread. Failures are absent results.
// The caller's sample rate must be at least 1 Hz and below 2 MHz (the
// template then fits one 65,536-point FFT block).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/pop_pattern/upsi.h"

namespace corvel::pop {

struct Cook {
  UPSI upsi;
  double pop0 = 0;          // seconds, on the clock of the onsets
  int matched = 0;          // expected pops found within 5 ms
  int expectedInRange = 0;  // expected pops considered, up to where the pattern ended
  double rmsErrorMs = 0;

  friend bool operator==(const Cook&, const Cook&) = default;
};

// A closed interval of seconds.
struct TimeRange {
  double lower = 0;
  double upper = 0;
};

namespace PopReader {

// Onset times (ascending) of pops in mono samples; sample k lies at
// startTime + k / sampleRate. Peaks must stand 8 times above the local noise
// floor, be the largest within 75 ms and match the pop's shape; onsets are at
// least 150 ms apart, except that a peak twice as strong as the onset just
// accepted replaces it (a word just before a pop does not hide the pop).
std::vector<double> onsets(std::span<const float> samples, double sampleRate, double startTime);

std::optional<Cook> readCook(std::span<const double> onsets, std::optional<UPSI> known = {},
                             std::optional<TimeRange> range = {});

// c[i] = sum over m of x[i + m] * t[m], zeros past the end of x; blockwise by FFT.
std::vector<float> correlate(std::span<const float> samples, std::span<const float> templ);

// Index of the time closest to t; the earlier one on a tie.
std::optional<std::size_t> nearest(std::span<const double> times, double t);

std::optional<Cook> confirm(std::span<const double> onsets, UPSI upsi,
                            std::span<const double> popTimes, double pop0,
                            std::optional<TimeRange> range = {});

// The value spelled by the twelve label gaps after onset `starts`, skipping
// onsets that do not fit; absent when no reading passes the CRC-16 and has a
// gap schedule.
std::optional<std::uint32_t> readLabel(std::span<const double> onsets, std::size_t starts);

}  // namespace PopReader

}  // namespace corvel::pop
