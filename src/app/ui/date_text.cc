/*
 * Turns a date into text by trimming the default locale's own format patterns, so field order and
 * separators stay the locale's, in local time.
 */
#include "src/app/ui/date_text.h"

#include <QDateTime>
#include <QLocale>

namespace corvel::ui {

QString abbreviatedDateTime(const base::Date& date) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
  const QLocale locale;
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  // For example, "dddd, d MMMM yyyy" becomes "d MMM yyyy".
  dateFormat.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd ")).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  timeFormat.remove(QStringLiteral(":ss"));
  return locale.toString(when.date(), dateFormat) + ", " + locale.toString(when.time(), timeFormat);
}

}  // namespace corvel::ui
