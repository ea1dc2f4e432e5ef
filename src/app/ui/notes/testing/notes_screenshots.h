// Pictures of the notes views for people to look at: the notes panel on the
// recording machine and on a viewer, the citations panel with a card in
// every status, and the chat panel with its button, each light and dark.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "src/app/ui/notes/testing/scripted_notes_model.h"

namespace corvel::ui::testing {

// A model with a short conversation, notes (one by a viewer), citations in
// every status and a few chat lines, as the pictures show it.
std::unique_ptr<ScriptedNotesModel> notesDemoModel(Role role);

// Writes the pictures into the folder; returns the files written. Throws
// std::runtime_error when a picture cannot be written.
std::vector<std::filesystem::path> writeNotesScreenshots(const std::filesystem::path& folder);

}  // namespace corvel::ui::testing
