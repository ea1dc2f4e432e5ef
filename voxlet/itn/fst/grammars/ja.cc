// Japanese: numbers in kanji with the scales 万, 億, 兆, ordinals (第3,
// 3番目), decimals (三点一四), fractions (四分の三), money (円, ドル),
// measures, dates (2024/3/5), times (十時三十分), telephone numbers read digit
// by digit, electronic addresses and abbreviations. Tokens are joined
// without spaces; counters after a number stay as written ("3個" -> "三個").
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace ja {
namespace {

const std::vector<std::string> kDigits = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// 1..9999; in the lowest group 1000 is 千, in the others 一千 (一千万).
std::string group_words(int v, bool lowest) {
  std::string out;
  int th = v / 1000, h = v / 100 % 10, t = v / 10 % 10, u = v % 10;
  if (th) out += (th == 1 && lowest ? "" : kDigits[th]) + "千";
  if (h) out += (h == 1 ? "" : kDigits[h]) + "百";
  if (t) out += (t == 1 ? "" : kDigits[t]) + "十";
  if (u) out += kDigits[u];
  return out;
}

std::string say(int v) {  // below 100,000,000
  if (v == 0) return "零";
  std::string out;
  if (v / 10000) out = group_words(v / 10000, false) + "万";
  if (v % 10000) out += group_words(v % 10000, true);
  return out;
}

G ja_group(int k, bool top) {
  static const std::vector<std::string> scales = {"", "万", "億", "兆", "京", "垓"};
  auto words = [k](int v) { return group_words(v, k == 0) + scales[k]; };
  // The two lower digits are read from a table of 100, the upper two from
  // another, so no table has more than a hundred entries.
  auto hi = [k](int v) { return group_words(v * 100, k == 0); };
  auto lo = [](int v) { return group_words(v, true); };
  G lower = number_table(0, 99, 2, [lo](int v) { return v == 0 ? std::string() : lo(v); });
  G upper = number_table(1, 99, 0, hi);
  G four = upper + lower;
  G scale = ins(scales[k]);
  if (top) return (number_table(1, 99, 0, words)) | (four + scale);
  G lower_nonzero = number_table(1, 99, 2, lo);
  return ((number_table(1, 99, 2, hi) + lower) | (del("00") + lower_nonzero)) + scale;
}

// The number words every class reads its numbers with.
struct Numbers {
  G card;          // to sixteen digits, then digit by digit
  G card_long;     // to 24 digits, for whole numbers alone
  G spell;         // digits one by one
  G integer;       // a whole number as written, without its grouping commas
  G integer_long;  // the same to 24 digits
  G neg, vneg;     // the sign, in the classifier and in the verbalizer
  G frac_digits;   // the digits after a decimal point
};

Numbers buildNumbers() {
  Numbers n;
  n.spell = spell_digits(kDigits, "");
  // Past sixteen digits a decimal, an amount or a measure is said digit by digit.
  n.card = cardinal_words(NumberSystem{{4, 4, 4, 4}, ja_group, "零", ""}) | said_past(16, n.spell);
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  n.card_long = cardinal_words(NumberSystem{{4, 4, 4, 4, 4, 4}, ja_group, "零", ""});
  n.integer = plain_integer(16) | grouped_integer(",", 5) | whole_past(plain_integer(16) | grouped_integer(",", 5), {","});
  n.integer_long = plain_integer(24) | grouped_integer(",", 8);
  n.neg = opt(tnegative());
  n.vneg = opt(vfield("negative", cross("-", "マイナス")));
  n.frac_digits = plus(digit());
  return n;
}

// Whole numbers: "-42", "1,234,567".
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long | said_past(kLongestNumber, n.spell))));
  return f;
}

// Ordinals: "第3", "3番目", "2位".
ClassFamily buildOrdinal(const Numbers& n) {
  ClassFamily f;
  const G counter_suffix = acc("番目") | acc("回目") | acc("位") | acc("番") | acc("等");
  f.classes.push_back({tgroup("ordinal", tfield("morph", acc("第")) + tfield("integer", n.integer)), 1.0f});
  f.classes.push_back({tgroup("ordinal", tfield("integer", n.integer) + tfield("morph", counter_suffix)), 1.0f});
  f.verbalizers.push_back(vgroup("ordinal", (vfield("morph", acc("第")) + vfield("integer", n.card)) |
                                                (vfield("integer", n.card) + vfield("morph", counter_suffix))));
  return f;
}

// Decimals: "3.14" is "三点一四".
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.verbalizers.push_back(
      vgroup("decimal", n.vneg + vfield("integer_part", n.card) + ins("点") + vfield("fractional_part", n.spell)));
  return f;
}

// Fractions: "3/4" is "四分の三", the denominator said first.
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) + tfield("numerator", small) +
                                              del("/") + tfield("denominator", small)),
                       1.05f});
  f.verbalizers.push_back(vgroup("fraction", n.vneg + opt(vfield("integer_part", n.card) + ins("と")) +
                                                 vfield("denominator", n.card) + ins("分の") + vfield("numerator", n.card)));
  return f;
}

// Money: "¥500", "500円", "$3.50" "三ドル五十セント".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G amount = tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", digits_n(2)));
  const G prefix = cross("¥", "JPY") | cross("￥", "JPY") | cross("$", "USD") | cross("€", "EUR") | cross("£", "GBP");
  const G suffix = cross("円", "JPY") | cross("ドル", "USD") | cross("ユーロ", "EUR") | cross("ポンド", "GBP");
  f.classes.push_back({tgroup("money", tfield("currency", prefix) + del_ws_opt() + amount), 1.0f});
  f.classes.push_back({tgroup("money", amount + tfield("currency", suffix)), 1.0f});
  f.range_sides = f.classes;

  struct Currency {
    std::string code, major, minor;
  };
  const std::vector<Currency> currencies = {{"JPY", "円", ""}, {"USD", "ドル", "セント"}, {"EUR", "ユーロ", "セント"}, {"GBP", "ポンド", "ペンス"}};
  const G two = number_table(1, 99, 2, [](int x) { return say(x); });
  std::vector<G> money;
  for (const auto& c : currencies) {
    G tail = vfield("fractional_part", del("00"));
    if (!c.minor.empty()) tail = tail | vfield("fractional_part", two + ins(c.minor));
    money.push_back(vfield("currency", del(c.code)) + ins(c.major) + opt(tail));
  }
  f.verbalizers.push_back(vgroup("money", vfield("integer_part", n.card) + any_of(money)));
  // A currency without a minor unit says its decimals as a decimal number.
  f.verbalizers.push_back(vgroup("money", vfield("integer_part", n.card) + ins("点") + vfield("fractional_part", n.spell) +
                                              vfield("currency", cross("JPY", "円"))));
  return f;
}

// Measures: "5kg" is "五キログラム", "10%" "十パーセント".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<std::pair<std::string, std::string>> units = {
      {"kg", "キログラム"}, {"g", "グラム"}, {"mg", "ミリグラム"}, {"km", "キロメートル"}, {"m", "メートル"},
      {"cm", "センチメートル"}, {"mm", "ミリメートル"}, {"L", "リットル"}, {"l", "リットル"}, {"ml", "ミリリットル"},
      {"mL", "ミリリットル"}, {"km/h", "キロメートル毎時"}, {"%", "パーセント"}, {"％", "パーセント"}, {"°C", "度"},
      {"℃", "度"}, {"GB", "ギガバイト"}, {"MB", "メガバイト"}, {"kW", "キロワット"}, {"W", "ワット"}, {"t", "トン"},
      {"㎏", "キログラム"}, {"㎞", "キロメートル"}, {"m²", "平方メートル"}, {"m2", "平方メートル"}, {"㎡", "平方メートル"},
      {"km²", "平方キロメートル"}, {"cm²", "平方センチメートル"}, {"m³", "立方メートル"}, {"㎥", "立方メートル"},
      {"ha", "ヘクタール"}, {"kWh", "キロワット時"}, {"MW", "メガワット"}, {"GW", "ギガワット"}, {"TB", "テラバイト"},
      {"Hz", "ヘルツ"}, {"MHz", "メガヘルツ"}, {"GHz", "ギガヘルツ"}, {"ms", "ミリ秒"}, {"kcal", "キロカロリー"},
      {"mph", "マイル毎時"}, {"m/s", "メートル毎秒"}, {"°F", "華氏度"}};
  const G number_part = n.neg + tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits));
  // Without spaces the word after a unit could as well begin inside it
  // ("m²です" read as "m" and "²です"): the longest unit code wins.
  std::vector<G> unit_codes_longest;
  for (const auto& u : units) unit_codes_longest.push_back(weight(acc(u.first), -0.01f * static_cast<float>(u.first.size())));
  const G unit = tfield("units", any_of(unit_codes_longest));
  f.classes.push_back({tgroup("measure", number_part + del_ws_opt() + unit), 1.0f});
  f.range_sides = f.classes;
  f.range_ends = {{tgroup("measure", tfield("integer_part", n.integer) + unit), 0.0f}};
  f.verbalizers.push_back(vgroup("measure", n.vneg + vfield("integer_part", n.card) +
                                                opt(ins("点") + vfield("fractional_part", n.spell)) +
                                                vfield("units", string_map(units))));
  return f;
}

// Dates: "2024/3/5", "5.3.2024" are "二千二十四年三月五日".
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  f.classes = classify_numeric_dates();
  f.verbalizers.push_back(vgroup("date", vfield("year", n.card) + ins("年") + vfield("month", n.card) + ins("月") +
                                             vfield("day", n.card) + ins("日")));
  return f;
}

// Times: "10:30" is "十時三十分".
ClassFamily buildTime() {
  ClassFamily f;
  f.classes.push_back(classify_clock_time());
  f.range_sides = f.classes;
  const G minutesw = cross("00", "") | (del("0") + number_table(1, 9, 0, say) + ins("分")) | (number_table(10, 59, 2, say) + ins("分"));
  f.verbalizers.push_back(vgroup("time", vfield("hours", number_table(0, 24, 0, say)) + ins("時") +
                                             vfield("minutes", minutesw) +
                                             opt(vfield("seconds", number_table(0, 59, 2, say)) + ins("秒"))));
  return f;
}

// Scores: "2-1で勝った" is "二対一で". Ranges of numbers: "3-5", "5〜10km"
// are "三から五", "五から十キロメートル".
ClassFamily buildScoresAndRanges(const Numbers& n, const ClassFamily& measure) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", tfield("integer", digits_upto(2))) + (del("-") | del("－") | del("対")) +
                           ins("} tokens { name: \"対\" } tokens { ") + tgroup("cardinal", tfield("integer", digits_upto(2))) +
                           ins("} tokens { ") + tfield("name", acc("で")),
                       1.0f});
  const G to = (del("-") | del("–") | del("—") | del("~") | del("〜") | del("～")) + ins("} tokens { name: \"から\" } tokens { ");
  // Ends as long as the digits run: where tokens touch, a shorter end would
  // cut the number after the dash in two (past 24 digits the end is said
  // digit by digit).
  const G end = n.integer;
  std::vector<G> ends = {tgroup("cardinal", tfield("integer", end))};
  for (const TokenClass& e : measure.range_ends) ends.push_back(e.content);
  f.classes.push_back({tgroup("cardinal", tfield("integer", end)) + to + any_of(ends), 1.1f});
  return f;
}

// Telephone numbers read digit by digit: "03-1234-5678".
ClassFamily buildTelephone() {
  ClassFamily f;
  const G sep = del("-") | del("－") | del(" ");
  f.classes.push_back({tgroup("telephone", tfield("number_part", acc("0") + repeat(digit(), 1, 4) + sep + ins(" ") +
                                                                     repeat(digit(), 1, 4) + sep + ins(" ") + digits_n(4))),
                       1.0f});
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  f.verbalizers.push_back(verbalize_telephone(kDigits, "プラス", "", "の"));
  return f;
}

// Groups of digits joined by marks, e-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ElectronicWords ew;
  ew.digits = kDigits;
  ew.symbols = {{".", "ドット"}, {"-", "ハイフン"}, {"_", "アンダーバー"}, {"/", "スラッシュ"}, {":", "コロン"},
                {"~", "チルダ"}, {"?", "クエスチョン"}, {"=", "イコール"}, {"&", "アンド"}, {"%", "パーセント"},
                {"+", "プラス"}, {"#", "シャープ"}};
  ew.at = "アットマーク";
  ew.www = "ダブリューダブリューダブリュードット";
  ew.http = "エイチティーティーピーコロンスラッシュスラッシュ";
  ew.https = "エイチティーティーピーエスコロンスラッシュスラッシュ";
  ew.sep = "";
  return digit_groups_and_addresses(n.card, kDigits, {{".", "点"}, {":", "コロン"}, {"/", "スラッシュ"}}, ew);
}

// Symbols said in full. Symbols only: without spaces an abbreviation would
// otherwise also be found inside longer words. The negative weight lets it
// split a run of letters, which costs one token more.
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table({{"㈱", "株式会社"}, {"㈲", "有限会社"}, {"(株)", "株式会社"}, {"(有)", "有限会社"},
                                 {"〒", "郵便番号"}, {"№", "番号"}, {"℡", "電話"}});
  f.classes.push_back({tfield("name", abbreviations), -1.0f});
  return f;
}

}  // namespace
}  // namespace ja

LanguageGrammars build_ja() {
  const ja::Numbers n = ja::buildNumbers();
  const ClassFamily cardinal = ja::buildCardinal(n), ordinal = ja::buildOrdinal(n), decimal = ja::buildDecimal(n),
                    fraction = ja::buildFraction(n), money = ja::buildMoney(n), measure = ja::buildMeasure(n),
                    date = ja::buildDate(n), time = ja::buildTime(), ranges = ja::buildScoresAndRanges(n, measure),
                    telephone = ja::buildTelephone(), electronic = ja::buildElectronic(n),
                    whitelist = ja::buildWhitelist(), long_runs = long_digit_runs({","}, n.spell),
                    value_range = value_ranges("から", {time, money, measure}, del("~") | del("〜") | del("～"));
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
