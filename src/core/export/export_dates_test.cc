/*
 * Checks the UTC stamp against fixed values and the local text under chosen locales and zones. ICU
 * keeps its defaults for the whole process, so LocaleScope sets them for a block and restores them
 * at its end.
 */
#include "src/core/export/export_dates.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <memory>

namespace corvel::core {
namespace {

TEST(ExportDates, Iso8601IsUtcWithWholeSeconds) {
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {
      {1772373909.0, "2026-03-01T14:05:09Z"},
      {1772373909.999, "2026-03-01T14:05:09Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {std::nan(""), "1970-01-01T00:00:00Z"},
      {std::numeric_limits<double>::infinity(), "1970-01-01T00:00:00Z"},
      {1e300, "1970-01-01T00:00:00Z"},
  };
  // The cases cover rounding down on both sides of 1970, and the values that have to fall back to
  // the epoch.
  for (const auto& c : cases) EXPECT_EQ(ExportDates::iso8601(c.seconds), c.expected) << c.seconds;
}

// Swaps ICU's default locale and zone for one test.
class LocaleScope {
 public:
  LocaleScope(const char* locale, const char* zone) : locale_(icu::Locale::getDefault()) {
    // Both old defaults must be saved before either is replaced. adoptDefault() takes ownership of
    // the zone it is given.
    zone_.reset(icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~LocaleScope() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale_, status);
    // setDefault() copies the zone, so zone_ still owns and frees its own.
    icu::TimeZone::setDefault(*zone_);
  }

 private:
  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> zone_;
};

TEST(ExportDates, LocalDateFollowsTheUsersLocaleAndZone) {
  {
    LocaleScope scope("en_US", "America/New_York");
    const std::string text = ExportDates::localDateTime(1772373909.0);  // 09:05 in New York
    // Only parts of the text are compared, because the words and spaces between them come from
    // ICU's locale data.
    EXPECT_NE(text.find("March 1, 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("9:05"), std::string::npos) << text;
  }
  {
    LocaleScope scope("de_DE", "Europe/Berlin");
    const std::string text = ExportDates::localDateTime(1772373909.0);
    EXPECT_NE(text.find("1. März 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("15:05"), std::string::npos) << text;
  }
  // UTC matters here: in New York the epoch still falls on December 31, 1969.
  LocaleScope scope("en_US", "UTC");
  EXPECT_NE(ExportDates::localDateTime(std::nan("")).find("1970"), std::string::npos);
}

}  // namespace
}  // namespace corvel::core
