// Chinese (Mandarin): numbers with 万 and 亿 and the rules of 零 and 两,
// ordinals (第3), decimals (三点一四), fractions (四分之三), percentages
// (百分之五十), money (元角分, 美元), measures and counters (两个), dates with
// the year read digit by digit (二零二四年), times (十点三十分), telephone
// numbers (1 read 幺), electronic addresses and abbreviations. Tokens are
// joined without spaces.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace zh {
namespace {

const std::vector<std::string> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// 1..9999 as one group of four. `lead`: nothing is said before this group
// (then 10..19 is 十.., and a leading 2 before 千 is 两 where `liang`);
// otherwise a gap before the group's first digit is said as 零.
std::string group_words(int v, bool lead, bool liang = true) {
  static const std::vector<std::string> units = {"千", "百", "十", ""};
  int d[4] = {v / 1000, v / 100 % 10, v / 10 % 10, v % 10};
  std::string out;
  bool started = false, zero = false;
  for (int i = 0; i < 4; ++i) {
    if (d[i] == 0) {
      if (started || !lead) zero = true;
      continue;
    }
    if (zero && (started || !lead)) out += "零";
    zero = false;
    if (!started && lead && i == 2 && d[i] == 1) out += "十";
    else if (!started && lead && i == 0 && d[i] == 2 && liang) out += "两千";
    else out += kDigits[d[i]] + units[i];
    started = true;
  }
  return out;
}

std::string say(int v) {  // below 100,000,000
  if (v == 0) return "零";
  if (v < 10000) return group_words(v, true);
  std::string hi = v / 10000 == 2 ? "两" : group_words(v / 10000, true);
  return hi + "万" + (v % 10000 ? group_words(v % 10000, false) : "");
}

// 10..99 after a higher digit: 一十, 二十五.
std::string tens_words(int v) { return kDigits[v / 10] + "十" + (v % 10 ? kDigits[v % 10] : ""); }

// `liang`: a leading 2 before 千, 万 and 亿 is 两, as in a count; without
// it every 2 is 二, as in an ordinal, a decimal or a fraction.
G zh_group(int k, bool top, bool liang) {
  static const std::vector<std::string> scales = {"", "万", "亿", "兆", "京", "垓"};
  // Two tables of a hundred: the upper two digits and the lower two. A zero
  // hundreds digit (or an empty upper part) puts 零 before non-zero lower digits.
  const G lower = cross("00", "") | (del("0") + ins("零") + number_table(1, 9, 0, [](int v) { return kDigits[v]; })) |
                  number_table(10, 99, 2, tens_words);
  const G lower_after_gap = cross("00", "") | (ins("零") + ((del("0") + number_table(1, 9, 0, [](int v) { return kDigits[v]; })) |
                                                             number_table(10, 99, 2, tens_words)));
  auto upper_words = [top, liang](int v) { return group_words(v * 100, top, liang); };
  auto upper_table = [&](bool hundreds_zero) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int v = top ? 1 : 0; v <= 99; ++v) {
      if ((v % 10 == 0) != hundreds_zero || (!top && v == 0)) continue;
      char buf[8];
      std::snprintf(buf, sizeof buf, top ? "%d" : "%02d", v);
      pairs.push_back({buf, upper_words(v)});
    }
    return string_map(pairs);
  };
  G out = (upper_table(false) + lower) | (upper_table(true) + lower_after_gap);
  if (top) {
    out = out | number_table(1, 99, 0, [k, liang](int v) {
            return k > 0 && v == 2 && liang ? std::string("两") : group_words(v, true, liang);
          });
  } else {
    out = out | (del("00") + ins("零") + ((del("0") + number_table(1, 9, 0, [](int v) { return kDigits[v]; })) |
                                           number_table(10, 99, 2, tens_words)));
  }
  return out + ins(scales[k]);
}

// The number words every class reads its numbers with.
struct Numbers {
  G card;          // a count: 2 before 千, 万 and 亿 is 两 ("两千人")
  G card_pure;     // a name, an order, a decimal, a fraction, a date: every 2 is 二
  G card_long;     // a count of up to 24 digits, for whole numbers alone
  G card_counter;  // a count before a measure word: 2 itself is 两 ("两个")
  G spell;         // digits one by one
  G integer;       // a whole number as written, without its grouping commas
  G integer_long;  // the same to 24 digits
  G neg, vneg;     // the sign, in the classifier and in the verbalizer
  G frac_digits;   // the digits after a decimal point
};

Numbers buildNumbers() {
  const auto counting = [](int k, bool top) { return zh_group(k, top, true); };
  const auto naming = [](int k, bool top) { return zh_group(k, top, false); };
  Numbers n;
  n.spell = spell_digits(kDigits, "");
  // Past twelve digits a decimal, an amount or a measure is said digit by digit.
  const G said = said_past(12, n.spell);
  n.card = cardinal_words(NumberSystem{{4, 4, 4}, counting, "零", ""}) | said;
  n.card_pure = cardinal_words(NumberSystem{{4, 4, 4}, naming, "零", ""}) | said;
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  n.card_long = cardinal_words(NumberSystem{{4, 4, 4, 4, 4, 4}, counting, "零", ""});
  n.card_counter = cross("2", "两") | weight(n.card, 0.5f);
  n.integer = plain_integer(12) | grouped_integer(",", 4) | whole_past(plain_integer(12) | grouped_integer(",", 4), {","});
  n.integer_long = plain_integer(24) | grouped_integer(",", 8);
  n.neg = opt(tnegative());
  n.vneg = opt(vfield("negative", cross("-", "负")));
  n.frac_digits = plus(digit());
  return n;
}

CharSet han() { return CharSet::range(0x4E00, 0x9FFF); }

// Whole numbers: "-42", "1,234,567".
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long | said_past(kLongestNumber, n.spell))));
  return f;
}

// Ordinals: "第3"; "第2名", "第2轮" are ordinals before their measure word
// ("第二名", "第二轮"), not "第" and a count: whatever word follows 第 and
// the number. Cheaper than an ordinal and a count after it, which would cut
// the number in two ("第1" and "2名").
ClassFamily buildOrdinal(const Numbers& n) {
  ClassFamily f;
  const G ordinal = tgroup("ordinal", tfield("morph", acc("第")) + tfield("integer", n.integer));
  f.classes.push_back({ordinal, 1.0f});
  f.classes.push_back({ordinal + ins("} tokens { ") + tfield("name", chars(han())), 0.9f});
  f.verbalizers.push_back(vgroup("ordinal", vfield("morph", acc("第")) + vfield("integer", n.card_pure)));
  return f;
}

// Decimals: "3.14" is "三点一四".
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.verbalizers.push_back(vgroup("decimal", n.vneg + vfield("integer_part", n.card_pure) + ins("点") +
                                                vfield("fractional_part", n.spell)));
  return f;
}

// Fractions: "3/4" is "四分之三", "1 1/2" "一又二分之一".
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) + tfield("numerator", small) +
                                              del("/") + tfield("denominator", small)),
                       1.05f});
  f.verbalizers.push_back(vgroup("fraction", n.vneg + opt(vfield("integer_part", n.card_pure) + ins("又")) +
                                                 vfield("denominator", n.card_pure) + ins("分之") +
                                                 vfield("numerator", n.card_pure)));
  return f;
}

// Money: "¥3.50" is "三元五角", "5美元" "五美元", "0.05元" "五分".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G amount =
      tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", digits_n(2) | (digit() + ins("0"))));
  const G prefix = cross("¥", "CNY") | cross("￥", "CNY") | cross("$", "USD") | cross("€", "EUR") | cross("£", "GBP");
  const G suffix = cross("元", "CNY") | cross("块", "CNY") | cross("美元", "USD") | cross("欧元", "EUR") |
                   cross("英镑", "GBP") | cross("日元", "JPY");
  f.classes.push_back({tgroup("money", tfield("currency", prefix) + del_ws_opt() + amount), 1.0f});
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", suffix)), 1.0f});
  f.range_sides = f.classes;

  struct Currency {
    std::string code, major, minor;
  };
  const std::vector<Currency> currencies = {{"USD", "美元", "美分"}, {"EUR", "欧元", "欧分"}, {"GBP", "英镑", "便士"}, {"JPY", "日元", ""}};
  const G cents_words = number_table(1, 99, 2, [](int x) { return group_words(x, true); });
  std::vector<G> money;
  for (const auto& c : currencies) {
    G tail = vfield("fractional_part", del("00"));
    if (!c.minor.empty()) tail = tail | vfield("fractional_part", cents_words + ins(c.minor));
    money.push_back(vfield("currency", del(c.code)) + ins(c.major) + opt(tail));
  }
  const G fen = number_table(1, 9, 1, [](int d) { return kDigits[d] + "分"; });
  const G jiao_fen_nonzero = (number_table(1, 9, 1, [](int d) { return kDigits[d] + "角"; }) + (cross("0", "") | fen)) |
                             (del("0") + fen);
  const G jiao_fen = cross("00", "") | jiao_fen_nonzero;
  const G cny = vfield("currency", del("CNY")) + ins("元");
  f.verbalizers.push_back(vgroup(
      "money", (vfield("integer_part", n.card_counter) + cny + opt(vfield("fractional_part", jiao_fen))) |
                   weight(vfield("integer_part", del("0")) + vfield("currency", del("CNY")) +
                              vfield("fractional_part", jiao_fen_nonzero),
                          -0.6f) |
                   weight(vfield("integer_part", n.card) + any_of(money), 1.0f) |
                   // A currency without a minor unit says its decimals as a decimal number.
                   weight(vfield("integer_part", n.card_pure) + ins("点") + vfield("fractional_part", n.spell) +
                              vfield("currency", cross("JPY", "日元")),
                          1.1f)));
  return f;
}

// The units of measure: their codes and their words.
std::vector<std::pair<std::string, std::string>> measureUnits() {
  return {{"kg", "千克"}, {"g", "克"}, {"mg", "毫克"}, {"km", "公里"}, {"m", "米"}, {"cm", "厘米"}, {"mm", "毫米"},
          {"L", "升"}, {"l", "升"}, {"ml", "毫升"}, {"mL", "毫升"}, {"km/h", "公里每小时"}, {"°C", "摄氏度"}, {"℃", "摄氏度"},
          {"GB", "吉字节"}, {"MB", "兆字节"}, {"kW", "千瓦"}, {"W", "瓦"}, {"t", "吨"}, {"m²", "平方米"}, {"m2", "平方米"},
          {"㎡", "平方米"}, {"km²", "平方公里"}, {"cm²", "平方厘米"}, {"m³", "立方米"}, {"ha", "公顷"}, {"kWh", "千瓦时"},
          {"MW", "兆瓦"}, {"GW", "吉瓦"}, {"TB", "太字节"}, {"Hz", "赫兹"}, {"MHz", "兆赫"}, {"GHz", "吉赫"}, {"ms", "毫秒"},
          {"kcal", "千卡"}, {"m/s", "米每秒"}, {"°F", "华氏度"}, {"mph", "英里每小时"}};
}

// Measures and counts: "5kg" is "五千克", "10%" "百分之十"; a count before a
// measure word says 2 as 两 ("两个", "两公里", "2.5公里" "二点五公里").
//
// The measure words are those CC-CEDICT's "CL:" fields name ("2本书",
// "2条河"), and the units that count by themselves: units of time ("2年",
// "2天"), the units of measure said in words ("2公里") and the traditional
// ones ("2斤"). Where such a unit begins a longer word that the dictionary
// counts with a measure word of its own, the number names that word and is
// said 二 ("2年级" "二年级"); a measure word of the dictionary is always one.
// Other characters after a number name a thing or a place in an order and
// are not counted ("2月", "2号", "2楼").
ClassFamily buildMeasure(const Numbers& n, const Lexicon& lexicon) {
  ClassFamily f;
  const std::vector<std::pair<std::string, std::string>> units = measureUnits();
  const G number_part = n.neg + tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits));
  // Without spaces the word after a unit could as well begin inside it
  // ("m²です" read as "m" and "²です"): the longest unit code wins.
  std::vector<G> unit_codes_longest;
  for (const auto& u : units) unit_codes_longest.push_back(weight(acc(u.first), -0.01f * static_cast<float>(u.first.size())));
  f.classes.push_back({tgroup("measure", number_part + del_ws_opt() +
                                             tfield("units", any_of(unit_codes_longest) | cross("％", "%") | acc("%"))),
                       1.0f});
  f.range_sides = f.classes;
  f.range_ends = {{tgroup("measure", tfield("integer_part", n.integer) + tfield("units", any_of(unit_codes_longest))), 0.0f}};
  const std::vector<std::string> counters = {"个", "只", "本", "张", "位", "次", "件", "条", "辆", "台", "岁", "天", "名", "家", "种", "份", "杯", "块", "点"};
  std::vector<std::pair<std::string, std::string>> counter_pairs;
  for (const auto& c : counters) counter_pairs.push_back({c, c});
  f.classes.push_back({tgroup("measure", tfield("integer_part", n.integer) + tfield("units", string_map(counter_pairs))), 0.95f});

  std::vector<std::string> counting_units = {"年", "天", "岁", "周", "夜", "晚", "倍", "代", "世纪", "小时", "分钟",
                                             "秒钟", "星期", "礼拜", "刻钟", "斤", "公斤", "里", "亩", "尺", "寸",
                                             "丈", "吨", "度", "英里", "英尺", "毛", "角"};
  for (const auto& u : units) counting_units.push_back(u.second);
  std::sort(counting_units.begin(), counting_units.end());
  counting_units.erase(std::unique(counting_units.begin(), counting_units.end()), counting_units.end());
  std::vector<std::string> measure_words = counting_units;
  measure_words.insert(measure_words.end(), lexicon.measure_words.begin(), lexicon.measure_words.end());
  std::sort(measure_words.begin(), measure_words.end());
  measure_words.erase(std::unique(measure_words.begin(), measure_words.end()), measure_words.end());
  // The class reads a measure word's first character: the rest of the word
  // stays in the word after it, whose reading pays for the characters as a
  // plain word does, as it would after any other count ("1 1/2小时" is a
  // fraction before 小时, not "1", "1/" and a count "两小时").
  std::set<std::string> first_characters;
  for (const std::string& w : measure_words) first_characters.insert(w.substr(0, 3));
  const G measure_word = word_set({first_characters.begin(), first_characters.end()});
  f.range_ends.push_back({tgroup("measure", tfield("integer_part", n.integer) + tfield("units", measure_word)), 0.0f});
  f.classes.push_back({tgroup("measure", tfield("integer_part", acc("2")) + tfield("units", measure_word)), 0.96f});
  // The dictionary's words that begin with a unit and take a measure word
  // of their own: the number before them names them, and the reading takes
  // the rest of the word with it, which costs less than the count and the
  // word's remainder apart.
  std::vector<std::string> unit_nouns;
  for (const std::string& word : lexicon.measured_nouns)
    for (const std::string& u : counting_units)
      if (word.size() > u.size() && word.compare(0, u.size(), u) == 0) unit_nouns.push_back(word);
  std::sort(unit_nouns.begin(), unit_nouns.end());
  unit_nouns.erase(std::unique(unit_nouns.begin(), unit_nouns.end()), unit_nouns.end());
  if (!unit_nouns.empty()) {
    f.classes.push_back({tgroup("cardinal", tfield("integer", acc("2"))) + ins("} tokens { ") +
                             tfield("name", word_set(unit_nouns) + star(chars(han()))),
                         context_weight(1) - 0.1f});
  }
  // A number after 有 or a verb with 了 counts what follows it, also a word
  // that after other words labels a thing ("有两层", "办了两期"); but a day of
  // the month stays one ("到了2号").
  f.classes.push_back({tfield("name", star(chars(han())) + (acc("有") | acc("了"))) + ins("} tokens { ") +
                           tgroup("measure", tfield("integer_part", acc("2")) +
                                                 tfield("units", chars(han() - CharSet::of(U"月日号万亿千百十零一二三四五六七八九点")))),
                       context_weight(1)});

  // 百分之五十: the percent sign is said before the number.
  f.verbalizers.push_back(vgroup("measure", vfield("units", cross("%", "百分之")) + n.vneg +
                                                vfield("integer_part", n.card_pure) +
                                                opt(ins("点") + vfield("fractional_part", n.spell))));
  // Units are measure words too: "两公里", but "二点五公里".
  f.verbalizers.push_back(
      vgroup("measure", n.vneg + ((vfield("integer_part", n.card_counter) + vfield("units", string_map(units))) |
                                  (vfield("integer_part", n.card_pure) + ins("点") + vfield("fractional_part", n.spell) +
                                   vfield("units", string_map(units))))));
  f.verbalizers.push_back(vgroup("measure", vfield("integer_part", n.card_counter) +
                                                vfield("units", string_map(counter_pairs) | weight(chars(han()), 0.1f))));
  return f;
}

// Dates, the year read digit by digit: "2024年3月5日" is "二零二四年三月五日".
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  f.classes = classify_numeric_dates();
  const G year = nonzero_digit() + digits_n(3);
  f.classes.push_back({tgroup("date", tfield("year", year) + del("年") +
                                          opt(tfield("month", number_1_to(12)) + del("月") +
                                              opt(tfield("day", number_1_to(31)) + (del("日") | del("号"))))),
                       0.9f});
  f.verbalizers.push_back(vgroup("date", vfield("year", n.spell) + ins("年") +
                                             opt(vfield("month", n.card_pure) + ins("月") +
                                                 opt(vfield("day", n.card_pure) + ins("日")))));
  return f;
}

// Times: "10:30" is "十点三十分", "2:05" "两点零五分".
ClassFamily buildTime() {
  ClassFamily f;
  f.classes.push_back(classify_clock_time());
  f.range_sides = f.classes;
  const G minutesw = cross("00", "") | (del("0") + ins("零") + number_table(1, 9, 0, say) + ins("分")) |
                     (number_table(10, 59, 2, say) + ins("分"));
  f.verbalizers.push_back(
      vgroup("time", vfield("hours", number_table(0, 24, 0, [](int h) { return h == 2 ? std::string("两") : say(h); })) +
                         ins("点") + vfield("minutes", minutesw) +
                         opt(vfield("seconds", number_table(0, 59, 2, say)) + ins("秒"))));
  return f;
}

// Scores: "比分是2:1" is "二比一"; a clock time always has two digits
// after the colon. Ranges of numbers: "3-5", "5—10km" are "三到五",
// "五到十公里"; a percentage says its word before each end, "10–15%"
// "百分之十到百分之十五"; the end may count a measure word ("2-3天"
// "二到三天", "3~5个").
ClassFamily buildScoresAndRanges(const Numbers& n, const ClassFamily& measure) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", tfield("integer", digits_upto(3))) + (del(":") | del("：")) +
                           ins("} tokens { name: \"比\" } tokens { ") + tgroup("cardinal", tfield("integer", digit())),
                       1.0f});
  const G to = (del("-") | del("–") | del("—") | del("~") | del("～")) + ins("} tokens { name: \"到\" } tokens { ");
  // Ends as long as the digits run: where tokens touch, a shorter end would
  // cut the number after the dash in two (past 24 digits the end is said
  // digit by digit).
  const G end = n.integer;
  std::vector<G> ends = {tgroup("cardinal", tfield("integer", end))};
  for (const TokenClass& e : measure.range_ends) ends.push_back(e.content);
  f.classes.push_back({tgroup("cardinal", tfield("integer", end)) + to + any_of(ends), 1.1f});
  const G percent = cross("％", "%") | acc("%");
  f.classes.push_back({tgroup("measure", tfield("integer_part", end) + tfield("units", ins("%"))) + to +
                           tgroup("measure", tfield("integer_part", end) + tfield("units", percent)),
                       1.0f});
  return f;
}

// Telephone numbers, 1 said 幺: "138-1234-5678", "010-6512-3456".
ClassFamily buildTelephone() {
  ClassFamily f;
  const G sep = del("-") | del(" ");
  // Mobile numbers are also written as eleven digits in one run ("13812345678").
  const G mobile = acc("1") + chars(CharSet::range('3', '9')) + digit() + (sep | eps()) + ins(" ") + digits_n(4) +
                   (sep | eps()) + ins(" ") + digits_n(4);
  const G landline = (acc("0") + repeat(digit(), 2, 3) + sep + ins(" ") + repeat(digit(), 7, 8)) |
                     (acc("0") + repeat(digit(), 2, 3) + sep + ins(" ") + repeat(digit(), 3, 4) + sep + ins(" ") +
                      digits_n(4));
  f.classes.push_back({tgroup("telephone", tfield("number_part", mobile | landline)), 1.0f});
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  const std::vector<std::string> phone_digits = {"零", "幺", "二", "三", "四", "五", "六", "七", "八", "九"};
  f.verbalizers.push_back(verbalize_telephone(phone_digits, "加", "", "，"));
  return f;
}

// Groups of digits joined by marks, e-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ElectronicWords ew;
  ew.digits = kDigits;
  ew.symbols = {{".", "点"}, {"-", "横杠"}, {"_", "下划线"}, {"/", "斜杠"}, {":", "冒号"}, {"~", "波浪号"},
                {"?", "问号"}, {"=", "等号"}, {"&", "和"}, {"%", "百分号"}, {"+", "加号"}, {"#", "井号"}};
  ew.at = "艾特";
  ew.www = "三W点";
  ew.http = "http冒号斜杠斜杠";
  ew.https = "https冒号斜杠斜杠";
  ew.sep = "";
  return digit_groups_and_addresses(n.card_pure, kDigits, {{".", "点"}, {":", "冒号"}, {"/", "斜杠"}}, ew);
}

// Symbols said in full. Symbols only, as in Japanese: letters would be
// found inside longer words.
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table({{"㎡", "平方米"}, {"㎞", "公里"}, {"㎏", "千克"}, {"㏄", "立方厘米"}, {"№", "编号"}, {"℡", "电话"}});
  f.classes.push_back({tfield("name", abbreviations), -1.0f});
  return f;
}

}  // namespace
}  // namespace zh

LanguageGrammars build_zh(const Lexicon& lexicon) {
  const zh::Numbers n = zh::buildNumbers();
  const ClassFamily cardinal = zh::buildCardinal(n), ordinal = zh::buildOrdinal(n), decimal = zh::buildDecimal(n),
                    fraction = zh::buildFraction(n), money = zh::buildMoney(n),
                    measure = zh::buildMeasure(n, lexicon), date = zh::buildDate(n), time = zh::buildTime(),
                    ranges = zh::buildScoresAndRanges(n, measure), telephone = zh::buildTelephone(),
                    electronic = zh::buildElectronic(n), whitelist = zh::buildWhitelist(),
                    long_runs = long_digit_runs({","}, n.spell),
                    value_range = value_ranges("到", {time, money, measure}, del("~") | del("～"));
  SentenceOptions so;
  so.tokens_may_touch = true;
  const G classify = classify_sentence(classes_of({cardinal, ordinal, decimal, fraction, money, measure, date, time,
                                                   ranges, telephone, electronic, whitelist, long_runs, value_range}),
                                       so);
  const G verbalize = verbalize_tokens(verbalizers_of(
      {cardinal, ordinal, decimal, fraction, money, measure, date, time, telephone, electronic, long_runs}));
  return {classify, verbalize, G(), false};
}

}  // namespace voxlet::itn::fst::grammars
