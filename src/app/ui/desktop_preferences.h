// What the desktop says about appearance and motion: GNOME's
// "color-scheme" (prefer-dark) and "enable-animations" settings when the
// GNOME interface schema is installed, else the Qt palette the desktop gave
// the application. Read once at start; never blocks on a missing service.
#pragma once

namespace corvel::ui::DesktopPreferences {

// Makes GIO's settings and D-Bus types and loads the settings backend (dconf)
// on the calling thread. GLib can deadlock when one thread makes a type while
// another readies a class that needs it, so the main thread calls this before
// any thread of ours uses GLib, and the reads below never make types late.
void prepareTypes();

// The desktop asks for dark windows.
bool prefersDark();
// The desktop has turned animations off; false where no such setting exists.
bool reduceMotion();

}  // namespace corvel::ui::DesktopPreferences
