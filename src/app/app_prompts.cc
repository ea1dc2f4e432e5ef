/*
 * Gives the answers used where a subclass overrides nothing: both panels return no choice,
 * whatever they were asked.
 */
#include "src/app/app_prompts.h"

namespace corvel::app {

std::optional<AppPrompts::FolderAnswer> AppPrompts::chooseFolder(const FolderPanel&) { return std::nullopt; }
std::optional<std::filesystem::path> AppPrompts::chooseSaveLocation(const SavePanel&) { return std::nullopt; }
// Without buttons, size minus one would be -1, the value of withdrawn, so 0 is given; three
// buttons give 2.
int AppPrompts::alert(const Alert& alert) { return alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1; }

}  // namespace corvel::app
