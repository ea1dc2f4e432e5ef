// Chinese (Mandarin): numbers with 万 and 亿 and the rules of 零 and 两,
// ordinals (第3), decimals (三点一四), fractions (四分之三), percentages
// (百分之五十), money (元角分, 美元), measures and counters (两个), dates with
// the year read digit by digit (二零二四年), times (十点三十分), telephone
// numbers (1 read 幺), electronic addresses and abbreviations. Tokens are
// joined without spaces.
#include <cstdio>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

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

}  // namespace

LanguageGrammars build_zh() {
  const auto counting = [](int k, bool top) { return zh_group(k, top, true); };
  const auto naming = [](int k, bool top) { return zh_group(k, top, false); };
  // A count says 两 before 千, 万 and 亿 ("两千人"); an ordinal, a decimal, a
  // fraction and a date say 二 ("第二千", "二点五", "三分之二").
  // Past twelve digits a decimal, an amount or a measure is said digit by digit.
  const G said = said_past(12, spell_digits(kDigits, ""));
  const G card = cardinal_words(NumberSystem{{4, 4, 4}, counting, "零", ""}) | said;
  const G card_pure = cardinal_words(NumberSystem{{4, 4, 4}, naming, "零", ""}) | said;
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{4, 4, 4, 4, 4, 4}, counting, "零", ""});
  // Before a counter 2 is 两 ("两个").
  const G card_counter = cross("2", "两") | weight(card, 0.5f);
  const G spell = spell_digits(kDigits, "");

  // ---------------- CLASSIFY ----------------
  const G integer = plain_integer(12) | grouped_integer(",", 4) | whole_past(plain_integer(12) | grouped_integer(",", 4), {","});
  const G integer_long = plain_integer(24) | grouped_integer(",", 8);
  const G neg = opt(tnegative());
  std::vector<TokenClass> cls;
  cls.push_back({tgroup("cardinal", neg + tfield("integer", integer_long)), 1.1f});
  cls.push_back({tgroup("ordinal", tfield("morph", acc("第")) + tfield("integer", integer)), 1.0f});
  const G frac_digits = plus(digit());
  cls.push_back({tgroup("decimal", neg + tfield("integer_part", integer) + del(".") + tfield("fractional_part", frac_digits)), 1.1f});
  const G small = plain_integer(4);
  cls.push_back({tgroup("fraction", neg + opt(tfield("integer_part", small) + del_ws()) + tfield("numerator", small) + del("/") +
                                        tfield("denominator", small)), 1.05f});

  const G amount = tfield("integer_part", integer) + opt(del(".") + tfield("fractional_part", digits_n(2) | (digit() + ins("0"))));
  const G prefix = cross("¥", "CNY") | cross("￥", "CNY") | cross("$", "USD") | cross("€", "EUR") | cross("£", "GBP");
  const G suffix = cross("元", "CNY") | cross("块", "CNY") | cross("美元", "USD") | cross("欧元", "EUR") | cross("英镑", "GBP") |
                   cross("日元", "JPY");
  cls.push_back({tgroup("money", tfield("currency", prefix) + del_ws_opt() + amount), 1.0f});
  cls.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", suffix)), 1.0f});

  const std::vector<std::pair<std::string, std::string>> units = {
      {"kg", "千克"}, {"g", "克"}, {"mg", "毫克"}, {"km", "公里"}, {"m", "米"}, {"cm", "厘米"}, {"mm", "毫米"},
      {"L", "升"}, {"l", "升"}, {"ml", "毫升"}, {"mL", "毫升"}, {"km/h", "公里每小时"}, {"°C", "摄氏度"}, {"℃", "摄氏度"},
      {"GB", "吉字节"}, {"MB", "兆字节"}, {"kW", "千瓦"}, {"W", "瓦"}, {"t", "吨"}, {"m²", "平方米"}, {"m2", "平方米"},
      {"㎡", "平方米"}, {"km²", "平方公里"}, {"cm²", "平方厘米"}, {"m³", "立方米"}, {"ha", "公顷"}, {"kWh", "千瓦时"},
      {"MW", "兆瓦"}, {"GW", "吉瓦"}, {"TB", "太字节"}, {"Hz", "赫兹"}, {"MHz", "兆赫"}, {"GHz", "吉赫"}, {"ms", "毫秒"},
      {"kcal", "千卡"}, {"m/s", "米每秒"}, {"°F", "华氏度"}, {"mph", "英里每小时"}};
  const G number_part = neg + tfield("integer_part", integer) + opt(del(".") + tfield("fractional_part", frac_digits));
  // Without spaces the word after a unit could as well begin inside it
  // ("m²です" read as "m" and "²です"): the longest unit code wins.
  std::vector<G> unit_codes_longest;
  for (const auto& u : units) unit_codes_longest.push_back(weight(acc(u.first), -0.01f * static_cast<float>(u.first.size())));
  cls.push_back({tgroup("measure", number_part + del_ws_opt() + tfield("units", any_of(unit_codes_longest) | cross("％", "%") | acc("%"))), 1.0f});
  const std::vector<std::string> counters = {"个", "只", "本", "张", "位", "次", "件", "条", "辆", "台", "岁", "天", "名", "家", "种", "份", "杯", "块", "点"};
  std::vector<std::pair<std::string, std::string>> counter_pairs;
  for (const auto& c : counters) counter_pairs.push_back({c, c});
  cls.push_back({tgroup("measure", tfield("integer_part", integer) + tfield("units", string_map(counter_pairs))), 0.95f});
  // 两 before any measure word, listed or not ("住了2年", "2头牛"); not
  // where a character after "2" makes it a name or a place in an order
  // ("2月", "2号", "2楼") or goes on with the number ("2万").
  const CharSet han = CharSet::range(0x4E00, 0x9FFF);
  const G measure_word = chars(han - CharSet::of(U"月日号楼层级等期届班路区栋室版第万亿千百十零一二三四五六七八九点"));
  cls.push_back({tgroup("measure", tfield("integer_part", acc("2")) + tfield("units", measure_word)), 0.96f});
  // "第2名", "第2轮" are ordinals before their measure word ("第二名",
  // "第二轮"), not "第" and a count: whatever word follows 第 and the number.
  // Cheaper than an ordinal and a count after it, which would cut the
  // number in two ("第1" and "2名").
  cls.push_back({tgroup("ordinal", tfield("morph", acc("第")) + tfield("integer", integer)) + ins("} tokens { ") +
                     tfield("name", chars(han)), 0.9f});

  const G year = nonzero_digit() + digits_n(3);
  const G dsep = del("/") | del("-") | del(".");
  cls.push_back({tgroup("date", tfield("year", year) + dsep + tfield("month", number_1_to(12)) + dsep + tfield("day", number_1_to(31))), 0.9f});
  // Dates written day first, as in the texts of other languages ("25/12/2020").
  cls.push_back({tgroup("date", tfield("day", number_1_to(31)) + (del("/") | del(".")) + tfield("month", number_1_to(12)) +
                                    (del("/") | del(".")) + tfield("year", year)), 0.9f});
  cls.push_back({tgroup("date", tfield("year", year) + del("年") + opt(tfield("month", number_1_to(12)) + del("月") +
                                                                       opt(tfield("day", number_1_to(31)) + (del("日") | del("号"))))), 0.9f});

  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  cls.push_back({tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                                    opt(del(":") + tfield("seconds", two_digit_0_59()))), 1.0f});

  // Scores: "比分是2:1" is "二比一"; a clock time always has two digits after the colon.
  cls.push_back({tgroup("cardinal", tfield("integer", digits_upto(3))) + (del(":") | del("：")) +
                     ins("} tokens { name: \"比\" } tokens { ") + tgroup("cardinal", tfield("integer", digit())), 1.0f});
  // Ranges: "3-5", "5—10km" are "三到五", "五到十公里"; a percentage says
  // its word before each end, "10–15%" "百分之十到百分之十五".
  {
    const G to = (del("-") | del("–") | del("—") | del("~") | del("～")) + ins("} tokens { name: \"到\" } tokens { ");
    // Ends as long as the digits run: where tokens touch, a shorter end
    // would cut the number after the dash in two (past 24 digits the end is
    // said digit by digit).
    const G end = integer;
    const G percent = cross("％", "%") | acc("%");
    // The end may count a measure word ("2-3天" "二到三天", "3~5个").
    cls.push_back({tgroup("cardinal", tfield("integer", end)) + to +
                       (tgroup("cardinal", tfield("integer", end)) |
                        tgroup("measure", tfield("integer_part", end) + tfield("units", any_of(unit_codes_longest))) |
                        tgroup("measure", tfield("integer_part", end) + tfield("units", measure_word))),
                   1.1f});
    cls.push_back({tgroup("measure", tfield("integer_part", end) + tfield("units", ins("%"))) + to +
                       tgroup("measure", tfield("integer_part", end) + tfield("units", percent)),
                   1.0f});
  }
  // A number after 有 or a verb with 了 counts what follows it, also a word
  // that after other words labels a thing ("有两层", "办了两期"; "在二层");
  // but a day of the month stays one ("到了2号").
  cls.push_back({tfield("name", star(chars(han)) + (acc("有") | acc("了"))) + ins("} tokens { ") +
                     tgroup("measure", tfield("integer_part", acc("2")) +
                                           tfield("units", chars(han - CharSet::of(U"月日号万亿千百十零一二三四五六七八九点")))),
                 context_weight(1)});
  const G sep = del("-") | del(" ");
  // Mobile numbers are also written as eleven digits in one run ("13812345678").
  cls.push_back({tgroup("telephone", tfield("number_part", (acc("1") + chars(CharSet::range('3', '9')) + digit() +
                                                             (sep | eps()) + ins(" ") + digits_n(4) + (sep | eps()) + ins(" ") + digits_n(4)) |
                                                            (acc("0") + repeat(digit(), 2, 3) + sep + ins(" ") + repeat(digit(), 7, 8)) |
                                                            (acc("0") + repeat(digit(), 2, 3) + sep + ins(" ") + repeat(digit(), 3, 4) + sep +
                                                             ins(" ") + digits_n(4)))), 1.0f});
  cls.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) cls.push_back(c);
  for (auto& c : classify_digit_groups()) cls.push_back(c);
  for (auto& c : classify_electronic()) cls.push_back(c);

  // Symbols only, as in Japanese: letters would be found inside longer words.
  const G abbreviations = table({{"㎡", "平方米"}, {"㎞", "公里"}, {"㎏", "千克"}, {"㏄", "立方厘米"}, {"№", "编号"}, {"℡", "电话"}});
  cls.push_back({tfield("name", abbreviations), -1.0f});
  const ClassFamily long_runs = long_digit_runs({","}, spell);
  cls.insert(cls.end(), long_runs.classes.begin(), long_runs.classes.end());
  SentenceOptions so;
  so.tokens_may_touch = true;
  G classify = classify_sentence(cls, so);

  // ---------------- VERBALIZE ----------------
  const G vneg = opt(vfield("negative", cross("-", "负")));
  std::vector<G> v;
  v.push_back(vgroup("cardinal", vneg + vfield("integer", card_long | said_past(kLongestNumber, spell))));
  v.push_back(vgroup("ordinal", vfield("morph", acc("第")) + vfield("integer", card_pure)));
  v.push_back(vgroup("decimal", vneg + vfield("integer_part", card_pure) + ins("点") + vfield("fractional_part", spell)));
  v.push_back(vgroup("fraction", vneg + opt(vfield("integer_part", card_pure) + ins("又")) + vfield("denominator", card_pure) +
                                     ins("分之") + vfield("numerator", card_pure)));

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
  // 3.50 元 -> 三元五角; 0.05 元 -> 五分
  const G fen = number_table(1, 9, 1, [](int d) { return kDigits[d] + "分"; });
  const G jiao_fen_nonzero = (number_table(1, 9, 1, [](int d) { return kDigits[d] + "角"; }) + (cross("0", "") | fen)) |
                             (del("0") + fen);
  const G jiao_fen = cross("00", "") | jiao_fen_nonzero;
  const G cny = vfield("currency", del("CNY")) + ins("元");
  v.push_back(vgroup("money", (vfield("integer_part", card_counter) + cny + opt(vfield("fractional_part", jiao_fen))) |
                                  weight(vfield("integer_part", del("0")) + vfield("currency", del("CNY")) +
                                             vfield("fractional_part", jiao_fen_nonzero), -0.6f) |
                                  weight(vfield("integer_part", card) + any_of(money), 1.0f) |
                                  // A currency without a minor unit says its decimals as a decimal number.
                                  weight(vfield("integer_part", card_pure) + ins("点") + vfield("fractional_part", spell) +
                                             vfield("currency", cross("JPY", "日元")), 1.1f)));

  // 百分之五十: the percent sign is said before the number.
  v.push_back(vgroup("measure", vfield("units", cross("%", "百分之")) + vneg + vfield("integer_part", card_pure) +
                                    opt(ins("点") + vfield("fractional_part", spell))));
  // Units are measure words too: "两公里", but "二点五公里".
  v.push_back(vgroup("measure", vneg + ((vfield("integer_part", card_counter) + vfield("units", string_map(units))) |
                                        (vfield("integer_part", card_pure) + ins("点") + vfield("fractional_part", spell) +
                                         vfield("units", string_map(units))))));
  v.push_back(vgroup("measure", vfield("integer_part", card_counter) +
                                    vfield("units", string_map(counter_pairs) | weight(chars(han), 0.1f))));

  const G yearw = spell;
  v.push_back(vgroup("date", vfield("year", yearw) + ins("年") +
                                 opt(vfield("month", card_pure) + ins("月") + opt(vfield("day", card_pure) + ins("日")))));
  const G minutesw = cross("00", "") | (del("0") + ins("零") + number_table(1, 9, 0, say) + ins("分")) |
                     (number_table(10, 59, 2, say) + ins("分"));
  v.push_back(vgroup("time", vfield("hours", number_table(0, 24, 0, [](int h) { return h == 2 ? std::string("两") : say(h); })) +
                                 ins("点") + vfield("minutes", minutesw) + opt(vfield("seconds", number_table(0, 59, 2, say)) + ins("秒"))));

  const std::vector<std::string> phone_digits = {"零", "幺", "二", "三", "四", "五", "六", "七", "八", "九"};
  v.push_back(verbalize_telephone(phone_digits, "加", "", "，"));
  v.push_back(verbalize_digit_groups(card_pure, kDigits, {{".", "点"}, {":", "冒号"}, {"/", "斜杠"}}, ""));
  ElectronicWords ew;
  ew.digits = kDigits;
  ew.symbols = {{".", "点"}, {"-", "横杠"}, {"_", "下划线"}, {"/", "斜杠"}, {":", "冒号"}, {"~", "波浪号"},
                {"?", "问号"}, {"=", "等号"}, {"&", "和"}, {"%", "百分号"}, {"+", "加号"}, {"#", "井号"}};
  ew.at = "艾特";
  ew.www = "三W点";
  ew.http = "http冒号斜杠斜杠";
  ew.https = "https冒号斜杠斜杠";
  ew.sep = "";
  v.push_back(verbalize_electronic(ew));
  v.insert(v.end(), long_runs.verbalizers.begin(), long_runs.verbalizers.end());
  return {classify, verbalize_tokens(v), G(), false};
}

}  // namespace voxlet::itn::fst::grammars
