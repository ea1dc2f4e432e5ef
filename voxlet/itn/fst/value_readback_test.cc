// The reader that checks what the grammars said: hand-written readings, right
// and wrong, in every language, and what it hears in them.
#include "voxlet/itn/fst/value_readback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace value_readback_test {

using voxlet::itn::fst::readback::heard_numbers;
using voxlet::itn::fst::readback::Leeway;
using voxlet::itn::fst::readback::says_written_values;
using voxlet::itn::fst::readback::WrittenRun;

struct Reading {
  const char* lang;
  std::vector<WrittenRun> runs;
  const char* spoken;
  bool right;
  Leeway leeway = {};
};

TEST(ValueReadback, TellsRightReadingsFromWrongOnesInEveryLanguage) {
  const std::vector<Reading> readings = {
      {"en", {{"1998"}}, "nineteen ninety eight", true},
      {"en", {{"1998"}}, "one thousand nine hundred ninety-eight", true},
      {"en", {{"1998"}}, "one nine nine eight", true},
      {"en", {{"1998"}}, "one thousand nine hundred ninety", false},
      {"en", {{"2002"}}, "two thousand two", true},
      {"en", {{"4021"}}, "four thousand twenty one", true},
      {"en", {{"4021"}}, "four zero two one", true},
      {"en", {{"4021"}}, "forty two one", false},
      {"en", {{"200"}, {"300"}}, "two hundred to three hundred dollars", true},
      {"en", {{"200"}, {"300"}}, "two hundred to thirty zero dollars", false},
      {"en", {{"5", true}}, "minus five degrees", true},
      {"en", {{"5", true}}, "five degrees", false},
      {"en", {{"09"}, {"00"}}, "nine o'clock", true},
      {"en", {{"3"}, {"05"}}, "three oh five", true},
      {"en", {{"3"}, {"14"}}, "three point one four", true},
      {"en", {{"10"}}, "ten million dollars", true, Leeway{false, false, true}},
      {"en", {{"10"}}, "ten million dollars", false},
      {"en", {{"3"}, {"4"}}, "three quarters", true, Leeway{false, true, false}},
      {"en", {{"21"}}, "twenty first", true},
      {"de", {{"1500"}}, "eintausendfünfhundert", true},
      {"de", {{"1500"}}, "fünfzehnhundert", true},
      {"de", {{"2021"}}, "zweitausendeinundzwanzig", true},
      {"de", {{"1"}}, "einen Euro", true},
      {"de", {{"3"}, {"10"}}, "am dritten Oktober", true, Leeway{true, false, false}},
      {"de", {{"1"}}, "einen November", true},
      {"de", {{"1"}}, "eine Acht", true},
      {"de", {{"1"}, {"94"}}, "einen zwanglos vierundneunzigsten Zweitwohnsitz", true},
      {"fr", {{"80"}, {"000"}}, "quatre-vingt mille", true},
      {"fr", {{"14"}, {"7"}, {"1789"}}, "quatorze juillet mille sept cent quatre-vingt-neuf", true, Leeway{true, false, false}},
      {"fr", {{"15"}}, "quinze pour cent", true},
      {"hi", {{"10"}}, "दसवीं", true},
      {"hi", {{"10"}}, "दस लाख करोड़ रुपये", true, Leeway{false, false, true}},
      {"zh", {{"1015"}}, "一千零一十五", true},
      {"zh", {{"110"}}, "一百一十", true},
      {"zh", {{"10"}}, "十", true},
      {"de", {{"1500"}}, "eintausendfünf", false},
      {"fr", {{"98"}}, "quatre-vingt-dix-huit", true},
      {"fr", {{"20"}, {"30"}}, "vingt à trente euros", true},
      {"fr", {{"20"}, {"30"}}, "vingt à trois euros", false},
      {"es", {{"200"}, {"300"}}, "doscientos a trescientos euros", true},
      {"es", {{"101"}}, "ciento uno", true},
      {"es", {{"2101"}}, "dos mil ciento uno", true},
      {"hi", {{"200"}, {"300"}}, "दो सौ से तीन सौ रुपये", true},
      {"hi", {{"15"}}, "पंद्रह", true},
      {"hi", {{"200000"}}, "दो लाख", true},
      {"zh", {{"200"}, {"300"}}, "二百到三百元", true},
      {"zh", {{"200"}, {"300"}}, "二百到三十零元", false},
      {"zh", {{"2000"}, {"3000"}}, "两千到三百零元", false},
      {"zh", {{"2005"}}, "二千零五", true},
      {"zh", {{"2020"}}, "二〇二〇年", true},
      {"zh", {{"3", true}}, "零下三摄氏度", true},
      {"zh", {{"3", true}}, "三摄氏度", false},
      {"ja", {{"5"}, {"20"}}, "五月二十日", true, Leeway{true, false, false}},
      {"ja", {{"5", true}, {"3"}}, "マイナス五から三度", true},
      {"ja", {{"5", true}, {"3"}}, "五から三度", false},
      {"ja", {{"12000"}}, "一万二千", true},
  };
  for (const Reading& r : readings) {
    std::string heard;
    for (long long v : heard_numbers(r.lang, r.spoken)) heard += std::to_string(v) + " ";
    EXPECT_EQ(says_written_values(r.lang, r.runs, r.spoken, r.leeway), r.right)
        << r.lang << " \"" << r.spoken << "\" heard as [" << heard << "]";
  }
}

}  // namespace value_readback_test
