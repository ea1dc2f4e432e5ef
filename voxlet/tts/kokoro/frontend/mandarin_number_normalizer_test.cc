/*
 * Checks the normalizer with tables of inputs and expected readings: whole strings through
 * normalize, then single values through cardinal and fourDigitChunk. Each table row prints its
 * input on failure.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_number_normalizer.h"

#include <gtest/gtest.h>

namespace voxlet::tts::kokoro {
namespace {

TEST(MandarinNumberNormalizerTest, PatternsReadAsChineseSays) {
  // Some rows pin down limits. No rule takes a thousands comma, so "1,000" is read as 1 and 000,
  // and the minus of "-5" stays as text. The 17-digit number fits 64 bits but needs five groups,
  // so it is spelled out; the 20-digit one does not fit and is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2024年3月5日", "二零二四年三月五日"}, {"2024年3月5号", "二零二四年三月五日"},
      {"2024-03-05", "二零二四年三月五日"},   {"2024/3/5", "二零二四年三月五日"},
      {"2024年3月", "二零二四年三月"},        {"2024年", "二零二四年"},
      {"12:30", "十二点三十分"},              {"9:05:07", "九点五分七秒"},
      {"10:00", "十点零分"},                  {"¥100", "一百元"},
      {"￥100", "一百元"},                    {"$3.50", "三点五美元"},
      {"€20", "二十欧元"},                    {"£5", "五英镑"},
      {"50%", "百分之五十"},                  {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},                    {"3.14", "三点一四"},
      {"3.0", "三"},                          {"3.00", "三"},
      {"0.5", "零点五"},                      {"12.50", "十二点五"},
      {"1,000", "一,零"},                     {"-5", "-五"},
      {"１２", "１２"},                        {"２０２４年", "二零二四年"},
      {"第105期", "第一百零五期"},             {"没有数字", "没有数字"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(in), out) << in;
}

// Zeros inside a number are read as one 零, also where a whole group of four
// digits is zero (一亿零一千二百三十四, not 一亿一千二百三十四).
TEST(MandarinNumberNormalizerTest, CardinalsKeepZeroInside) {
  // 10001000 has no 零 because its lower group, 1000, fills the thousands place.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "零"},          {10, "十"},          {15, "十五"},        {20, "二十"},
      {105, "一百零五"},  {110, "一百一十"},   {1005, "一千零五"},  {1050, "一千零五十"},
      {2000, "二千"},     {10000, "一万"},     {10010, "一万零一十"}, {100000, "十万"},
      {100000001, "一亿零一"}, {100001234, "一亿零一千二百三十四"}, {100001000, "一亿零一千"},
      {10001000, "一千万一千"}, {100000000, "一亿"},
      {123456789, "一亿二千三百四十五万六千七百八十九"}, {1000000000000, "一兆"},
      {1000000000001, "一兆零一"}, {-5, "负五"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MandarinNumberNormalizer::cardinal(in), out) << in;
  // Called directly to compare with cardinal(15), where the chunk is the highest and loses its 一.
  EXPECT_EQ(MandarinNumberNormalizer::fourDigitChunk(15, false), "一十五");
  EXPECT_EQ(MandarinNumberNormalizer::fourDigitChunk(0, true), "");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
