// Counts, for the whole process, the video frames that capture could not
// record (dropped late, or refused by a writer that fell behind), and the
// moments the machine was too hot to keep up. Recordings log their share at
// the end; past-session streaming reads `pressure()` as a sign to lighten
// its load.
//
// Static state behind one mutex of its own, taken only around reads and
// increments (never while a caller's lock is held by this code); any thread.
// The counts only grow while the process runs.
#pragma once

namespace corvel::capture::CaptureHealth {

// One more frame not recorded.
void skipped();
// Frames not recorded so far.
long skips();
// Marks the start of a recording: its share of the skips counts from here.
void recordingStarted();
// Skips since the latest recordingStarted().
long skipsThisRecording();
// When the machine is under thermal pressure, one more thermal skip; then
// the thermal skips plus the skip count.
long pressure();

}  // namespace corvel::capture::CaptureHealth
