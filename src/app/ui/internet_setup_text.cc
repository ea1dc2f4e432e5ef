/*
 * Builds the set-up instructions around the settings file's path, shortened to "~/" when it lies
 * under the home folder.
 */
#include "src/app/ui/internet_setup_text.h"

#include <cstdlib>

#include "src/base/settings_store.h"

namespace corvel::ui {

std::string internetSetUpHowText() {
  std::string file = base::SettingsStore::defaultPath().string();
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    // The trailing slash stops a home of /home/ann from matching /home/anna/file.
    const std::string prefix = std::string(home) + "/";
    if (file.starts_with(prefix)) file = "~/" + file.substr(prefix.size());
  }
  return "To set it up, put your service's \u201CinternetRendezvousHost\u201D, \u201CinternetRealtimeHost\u201D and "
         "\u201CinternetAnonymousKey\u201D into " +
         file + ", then restart Corvel.";
}

}  // namespace corvel::ui
