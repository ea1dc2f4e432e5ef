// Number words checked against ICU's English spell-out rules, which say every
// cardinal the same way up to hyphens (and without "and").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/icu_spellout.h"
#include "voxlet/itn/tn/en/number_words.h"

namespace voxlet::itn {
namespace {

std::string icu_words(long long n) { return oracle::icu_spellout(n); }

std::vector<long long> samples() {
  std::vector<long long> v;
  for (long long i = 0; i <= 2100; ++i) v.push_back(i);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    int digits = 1 + static_cast<int>(rng() % 18);
    long long mod = 1;
    for (int d = 0; d < digits; ++d) mod *= 10;
    v.push_back(static_cast<long long>(rng() % static_cast<unsigned long long>(mod)));
  }
  // ICU spells values below 10^18 only.
  for (long long x : {1000000LL, 1000001LL, 999999999999999999LL, 100100LL, 101000LL})
    v.push_back(x);
  return v;
}

TEST(CardinalAgainstIcu, NormalizationSaysWhatIcuSays) {
  for (long long n : samples()) {
    ASSERT_EQ(tn::en::number_to_words(n), icu_words(n)) << n;
    ASSERT_EQ(tn::en::number_to_words(-n), n == 0 ? "zero" : "minus " + icu_words(n)) << n;
  }
}

TEST(CardinalAgainstIcu, InverseNormalizationReadsWhatIcuSays) {
  for (long long n : samples()) {
    auto v = itn::en::cardinal::words_to_number(icu_words(n));
    ASSERT_TRUE(v) << n;
    ASSERT_TRUE(*v == n) << n << " read from \"" << icu_words(n) << "\"";
    // The same words with "and" after every hundred read the same.
    std::string with_and = tn::en::number_to_words_and(static_cast<unsigned __int128>(n));
    auto w = itn::en::cardinal::words_to_number(with_and);
    ASSERT_TRUE(w && *w == n) << with_and;
  }
}

}  // namespace
}  // namespace voxlet::itn
