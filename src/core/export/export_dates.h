// Dates as the exports write them: in the user's locale for people, and as an
// ISO 8601 UTC stamp for files. Times are seconds since 1970-01-01 UTC. A time
// that is not finite or lies beyond what a calendar can show is written as the
// epoch rather than failing the export. Any thread; never throws.
#pragma once

#include <string>

namespace corvel::core::ExportDates {

// Long date and short time in the user's locale and time zone (ICU's default
// locale, from the environment), e.g. "March 1, 2026 at 2:05 PM".
std::string localDateTime(double secondsSince1970);

// "2026-03-01T14:05:09Z": UTC, whole seconds (rounded down).
std::string iso8601(double secondsSince1970);

}  // namespace corvel::core::ExportDates
