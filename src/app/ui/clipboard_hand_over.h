// What the program copied stays pasteable after it ends. On X11 the
// clipboard is served by the program that copied, so at its end the program
// asks the desktop's clipboard manager (the owner of CLIPBOARD_MANAGER) to
// take a copy (SAVE_TARGETS) and serves the manager's requests until it
// answers. Qt does this when the application object is destroyed; the
// program's quick exit skips that, so it calls this first.
//
// Main thread, with the application object alive. Does nothing where there
// is no X display, no clipboard manager, or nothing of ours on the clipboard.
#pragma once

#include <chrono>

namespace corvel::ui {

// True when the manager said it took the copy within `patience`.
bool handClipboardToDesktop(std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

}  // namespace corvel::ui
