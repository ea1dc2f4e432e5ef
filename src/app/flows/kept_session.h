// Saving a session that a long operation (a citation lookup, a speaker
// clean-up) kept from its start, once it finishes: the work belongs to that
// session and its folder, whatever the user opened meanwhile.
//
// Main thread. When the kept session is still the one on screen it is saved
// as every edit is, in order with the saves before it; when only its folder
// is (opened again since), the model's store writes it at once (a failure
// is left to the next autosave);
// otherwise a merging save on the process's "session-files" queue keeps the
// viewer notes already stored in that folder, and viewers are told that the
// session files changed once it succeeded. No folder: nothing is written.
#pragma once

#include <filesystem>
#include <optional>

#include "src/app/flows/model_hooks.h"

namespace corvel::app {

void saveKeptSession(const ModelHooks& hooks, const core::Session& session,
                     const std::optional<std::filesystem::path>& folder);

}  // namespace corvel::app
