// Finds the speakers of a finished recording again, from its programme file,
// with the speech package's offline diarizer: the spans it returns go to the
// session's speaker clean-up, which re-labels the words and can be undone.
//
// Stateless: every call makes its own diarizer with the default
// configuration and lets it go. Both operations block the calling thread
// (run them off the main thread) and throw the package's download, load and
// diarization errors unchanged; no partial result is returned. The progress
// callback may be called from the diarizer's threads; the owner hops to the
// main thread, and hands the spans to the session through the route of the
// session the clean-up was started for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "src/core/session/diarized_span.h"

namespace corvel::capture::SpeakerCleanup {

// Makes sure the offline diarizer's models are downloaded and loadable.
void prepareModels();
// Diarizes the whole file; spans in the diarizer's order, neither sorted nor merged.
std::vector<core::DiarizedSpan> run(const std::filesystem::path& audio, const std::function<void(double)>& progress);
// The diarizer's progress (units done of a total) as a fraction; a total of
// 0 or less counts as 1.
double fraction(std::int64_t done, std::int64_t total);

}  // namespace corvel::capture::SpeakerCleanup
