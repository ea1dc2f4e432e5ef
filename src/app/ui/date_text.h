// A date as the shell shows it: the locale's date with the short month and
// no weekday, then its short time ("12 Dec 2026, 10:44").
#pragma once

#include <QString>

#include "src/base/date.h"

namespace corvel::ui {

QString abbreviatedDateTime(const base::Date& date);

}  // namespace corvel::ui
