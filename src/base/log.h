// The application's few log lines: events worth a trace that change nothing
// for the caller (a damaged file read with a value mended, a peer that went
// away). Each goes to the system log (syslog(3)) under the identity "Corvel"
// and, for warnings, to standard error as one line:
//   [WARN] [Corvel.<category>] <message>
// Tests may take the lines instead with setSink(). Any thread; never throws.
#pragma once

#include <functional>
#include <string_view>

namespace corvel::base::log {

void warning(std::string_view category, std::string_view message);

// Receives every line instead of the system log and standard error while
// set; an empty function restores them. Process-wide.
using Sink = std::function<void(std::string_view category, std::string_view message)>;
void setSink(Sink sink);

}  // namespace corvel::base::log
