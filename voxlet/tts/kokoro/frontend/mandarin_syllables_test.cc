#include "voxlet/tts/kokoro/frontend/mandarin_syllables.h"

#include <gtest/gtest.h>

namespace voxlet::tts::kokoro {
namespace mandarin_syllables_test {

using S = MandarinSyllable;

TEST(MandarinPinyinNormalizerTest, ToneMarksAndDigits) {
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("lǜ"), (S{"lv", 4}));
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("lü"), (S{"lv", 5}));
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("ma"), (S{"ma", 5}));
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("hǎo"), (S{"hao", 3}));
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("Hǎo"), (S{"Hao", 3}));
  EXPECT_EQ(MandarinPinyinNormalizer::normalize("zhong1"), (S{"zhong1", 5}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nü3"), (S{"nv", 3}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("Lü4"), (S{"lv", 4}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("er2"), (S{"er", 2}));
  for (const char* bad : {"3", "zi0", "zi6", "zi", "z-i3", "", "zhāng1"})
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt) << bad;
}

TEST(MandarinBopomofoMapTest, EncodesIntoTheZhAlphabet) {
  struct Case {
    const char* syllable;
    int tone;
    bool erhua;
    std::optional<std::string> out;
  } cases[] = {
      {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"}, {"si", 1, false, "ㄙㄭ1"},
      {"yi", 1, false, "ㄧ1"},      {"gui", 4, false, "ㄍ为4"}, {"liu", 2, false, "ㄌ又2"},
      {"hua", 1, true, "ㄏ穵ㄦ1"},  {"n", 2, false, "ㄋ2"},     {"ng", 2, false, std::nullopt},
      {"yo", 1, false, std::nullopt}, {"zhi", 1, false, "ㄓ十1"}, {"ci", 2, false, "ㄘㄭ2"},
      {"ri", 4, false, "ㄖ十4"},    {"ji", 1, false, "ㄐㄧ1"},   {"lv", 4, false, "ㄌㄩ4"},
      {"nve", 4, false, "ㄋ月4"},   {"yuan", 2, false, "元2"},   {"wu", 3, false, "ㄨ3"},
      {"er", 2, false, "ㄦ2"},      {"a", 5, false, "ㄚ5"},      {"hao", 0, false, "ㄏㄠ"},
      {"quan", 2, false, "ㄑ元2"},  {"xun", 4, false, "ㄒ云4"},  {"", 1, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MandarinBopomofoMap::encode(c.syllable, c.tone, c.erhua), c.out) << c.syllable;
}

std::vector<S> run(std::initializer_list<std::pair<const char*, int>> items) {
  std::vector<S> out;
  for (auto [b, t] : items) out.push_back({b, t});
  return out;
}
std::vector<int> tones(const std::vector<S>& s) {
  std::vector<int> out;
  for (const auto& x : s) out.push_back(x.tone);
  return out;
}

TEST(MandarinToneSandhiTest, BuYiAndThirdTones) {
  struct Case {
    std::vector<S> in;
    std::vector<int> out;
  } cases[] = {
      {run({{"bu", 4}, {"dui", 4}}), {2, 4}},
      {run({{"yi", 1}, {"ge", 4}}), {2, 4}},
      {run({{"yi", 1}, {"tian", 1}}), {4, 1}},
      {run({{"yi", 1}, {"bu", 4}, {"yi", 1}}), {2, 4, 1}},
      {run({{"ni", 3}, {"hao", 3}}), {2, 3}},
      {run({{"zhan", 3}, {"lan", 3}, {"guan", 3}, {"li", 3}}), {2, 2, 2, 3}},
      {run({{"yi", 1}, {"de", 5}}), {1, 5}},
      {run({{"bu", 4}}), {4}},
  };
  for (auto& c : cases) {
    MandarinToneSandhi::apply(c.in);
    EXPECT_EQ(tones(c.in), c.out);
  }
}

TEST(MandarinToneSandhiTest, WordAwareVariant) {
  auto s = run({{"shi", 4}, {"bu", 4}, {"shi", 4}});
  MandarinToneSandhiPOS::apply(s, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"});
  EXPECT_EQ(tones(s), (std::vector<int>{4, 4, 4}));
  auto numeral = run({{"yi", 1}, {"tian", 1}});
  MandarinToneSandhiPOS::apply(numeral, {{0, 1}, {1, 2}}, {"m", "n"});
  EXPECT_EQ(tones(numeral), (std::vector<int>{1, 1}));
  auto a = run({{"zhan", 3}, {"lan", 3}, {"guan", 3}});
  MandarinToneSandhiPOS::apply(a, {{0, 2}, {2, 3}}, {"n", "n"});
  EXPECT_EQ(tones(a), (std::vector<int>{2, 2, 3}));
  auto b = run({{"lao", 3}, {"lao", 3}, {"hu", 3}});
  MandarinToneSandhiPOS::apply(b, {{0, 1}, {1, 3}}, {"a", "n"});
  EXPECT_EQ(tones(b), (std::vector<int>{3, 2, 3}));
}

TEST(MandarinErhuaTest, MergesFollowingEr) {
  auto a = run({{"hua", 1}, {"er", 2}});
  MandarinErhua::merge(a);
  EXPECT_EQ(a, (std::vector<S>{{"hua", 1, true}}));
  auto b = run({{"er", 2}, {"zi", 5}});
  MandarinErhua::merge(b);
  EXPECT_EQ(b, run({{"er", 2}, {"zi", 5}}));
  auto c = run({{"er", 2}, {"er", 2}});
  MandarinErhua::merge(c);
  EXPECT_EQ(c.size(), 2u);
  auto d = run({{"hua", 1}, {"er", 2}, {"er", 2}});
  MandarinErhua::merge(d);
  EXPECT_EQ(d, (std::vector<S>{{"hua", 1, true}, {"er", 2}}));
}

}  // namespace mandarin_syllables_test
}  // namespace voxlet::tts::kokoro
