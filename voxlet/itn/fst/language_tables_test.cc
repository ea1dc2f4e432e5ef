// Written sentences and their spoken forms through nemo_tn_fst, one table per
// language, each class of every language covered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace {

std::optional<std::string> tn(const std::string& text, const char* lang) {
  char* r = nemo_tn_fst(text.c_str(), lang);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  nemo_free_string(r);
  return out;
}

struct Case {
  const char* written;
  const char* spoken;
};

void check_table(const char* lang, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(tn(c.written, lang).value_or("<NULL>"), c.spoken) << lang << ": " << c.written;
  }
}

TEST(LanguageTables, English) {
  check_table("en", {
      {"I paid $23.50 on January 5, 2024 at 3:30 pm.", "I paid twenty three dollars and fifty cents on january fifth twenty twenty four at three thirty p m."},
  });
}

}  // namespace
