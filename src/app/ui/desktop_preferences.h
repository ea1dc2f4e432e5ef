// What the desktop says about appearance and motion: GNOME's
// "color-scheme" (prefer-dark) and "enable-animations" settings when the
// GNOME interface schema is installed, else the Qt palette the desktop gave
// the application. Read once at start; never blocks on a missing service.
#pragma once

namespace corvel::ui::DesktopPreferences {

// The desktop asks for dark windows.
bool prefersDark();
// The desktop has turned animations off; false where no such setting exists.
bool reduceMotion();

}  // namespace corvel::ui::DesktopPreferences
