/*
 * Turns digits in Mandarin text into spoken Chinese by running an ordered list of regex rules,
 * each over the whole output of the one before. normalize drives pipeline and applyRule; the
 * transforms pick digitString to name digits one by one, or cardinal and decimal to read a
 * quantity. Digits already turned into hanzi are out of reach of later rules, so specific patterns
 * have to come before general ones.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_number_normalizer.h"

#include <unicode/uchar.h>

#include <functional>
#include <vector>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro::MandarinNumberNormalizer {

namespace {

const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the position of a four-digit group, lowest first: group i counts units of 10000^i.
const char* const kGroupUnits[] = {"", "万", "亿", "兆"};

// \d also matches non-ASCII digits, so parsing can fail on form as well as on range; the text is
// then kept, as with "１２".
std::string intToHanzi(std::string_view text) {
  auto value = parseInteger(text);
  return value ? cardinal(*value) : std::string(text);
}

using Groups = std::vector<std::string>;
struct Rule {
  IcuRegex pattern;
  std::function<std::string(const Groups&)> transform;
};

const std::vector<Rule>& pipeline() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    auto ymd = [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; };
    r.push_back({IcuRegex(u"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]"), ymd});
    r.push_back({IcuRegex(u"(\\d{4})年(\\d{1,2})月"),
                 [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; }});
    // The trailing \b rejects a day that runs on into more digits: "2024-3-125" is not read as day
    // 12.
    r.push_back({IcuRegex(u"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b"), ymd});
    r.push_back({IcuRegex(u"(\\d{4})年"), [](const Groups& g) { return digitString(g[1]) + "年"; }});
    // Must precede the two-part time, which would take "9:05" out of "9:05:07" and strand ":07".
    r.push_back({IcuRegex(u"(\\d{1,2}):(\\d{2}):(\\d{2})"), [](const Groups& g) {
                   return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
                 }});
    r.push_back({IcuRegex(u"(\\d{1,2}):(\\d{2})"),
                 [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; }});
    r.push_back({IcuRegex(u"[¥￥](\\d+(?:\\.\\d+)?)"), [](const Groups& g) { return decimal(g[1]) + "元"; }});
    r.push_back({IcuRegex(u"\\$(\\d+(?:\\.\\d+)?)"), [](const Groups& g) { return decimal(g[1]) + "美元"; }});
    r.push_back({IcuRegex(u"€(\\d+(?:\\.\\d+)?)"), [](const Groups& g) { return decimal(g[1]) + "欧元"; }});
    r.push_back({IcuRegex(u"£(\\d+(?:\\.\\d+)?)"), [](const Groups& g) { return decimal(g[1]) + "英镑"; }});
    r.push_back({IcuRegex(u"(\\d+(?:\\.\\d+)?)%"), [](const Groups& g) { return "百分之" + decimal(g[1]); }});
    // Chinese names the denominator first, hence g[2] before g[1]. Slashed dates were consumed by
    // an earlier rule.
    r.push_back({IcuRegex(u"(\\d+)/(\\d+)"),
                 [](const Groups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); }});
    // Has to run before the bare integer rule, or "3.14" would come out as "三.十四".
    r.push_back({IcuRegex(u"\\d+\\.\\d+"), [](const Groups& g) { return decimal(g[0]); }});
    r.push_back({IcuRegex(u"\\d+"), [](const Groups& g) { return intToHanzi(g[0]); }});
    return r;
  }();
  return rules;
}

std::string applyRule(const Rule& rule, const std::string& input) {
  icu::UnicodeString text = toUnicode(input);
  auto matches = rule.pattern.findAll(text);
  if (matches.empty()) return input;
  icu::UnicodeString out;
  int32_t last = 0;
  for (const auto& m : matches) {
    out.append(text, last, m.start - last);
    Groups groups;
    // A group that took no part in the match becomes an empty string, so the later groups keep
    // their numbers.
    for (const auto& g : m.groups) groups.push_back(g ? toUtf8(*g) : std::string());
    out.append(toUnicode(rule.transform(groups)));
    last = m.end;
  }
  out.append(text, last, text.length() - last);
  return toUtf8(out);
}

}  // namespace

std::string normalize(std::string_view input) {
  std::string text(input);
  for (const auto& rule : pipeline()) text = applyRule(rule, text);
  return text;
}

// Characters other than digits, '-' and '.' are dropped. Non-ASCII digits count too, which is how
// "２０２４年" gets read.
std::string digitString(std::string_view input) {
  std::string out;
  for (char32_t c : text::scalars(input)) {
    double v = u_getNumericValue(static_cast<UChar32>(c));
    if (text::isDecimalDigitScalar(c) && v >= 0 && v <= 9) {
      out += kDigits[static_cast<int>(v)];
    } else if (c == U'-') {
      out += "负";
    } else if (c == U'.') {
      out += "点";
    }
  }
  return out;
}

std::string fourDigitChunk(int n, bool isHighest) {
  if (n <= 0 || n > 9999) return "";
  int t = n / 1000, h = n / 100 % 10, d = n / 10 % 10, o = n % 10;
  std::string out;
  if (t > 0) out += std::string(kDigits[t]) + "千";
  if (h > 0) out += std::string(kDigits[h]) + "百";
  else if (t > 0 && d > 0) out += "零";
  // A leading 10 to 19 drops its 一: 15 is 十五 at the front of a number but 一十五 after a higher
  // group.
  if (d > 0) out += (n >= 10 && n <= 19 && isHighest) ? std::string("十") : std::string(kDigits[d]) + "十";
  if (o > 0) out += (d == 0 && (h > 0 || t > 0)) ? std::string("零") + kDigits[o] : std::string(kDigits[o]);
  return out;
}

std::string cardinal(int64_t value) {
  if (value == 0) return "零";
  if (value < 0) {
    // Adding 1 before negating keeps INT64_MIN from overflowing. Its magnitude, 2^63, does not fit
    // int64_t and is spelled digit by digit.
    uint64_t magnitude = static_cast<uint64_t>(-(value + 1)) + 1;
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return "负" + digitString(std::to_string(magnitude));
    return "负" + cardinal(static_cast<int64_t>(magnitude));
  }
  std::vector<int> groups;
  for (int64_t v = value; v > 0; v /= 10000) groups.push_back(static_cast<int>(v % 10000));
  // The units reach only four groups, so values from 10^16 up are spelled digit by digit.
  if (groups.size() > 4) return digitString(std::to_string(value));
  std::string out;
  bool written = false, zeroPending = false;
  for (size_t i = groups.size(); i-- > 0;) {
    int g = groups[i];
    if (g == 0) {
      // A skipped group between two spoken ones is heard as one 零.
      if (written) zeroPending = true;
      continue;
    }
    // A group below 1000 lacks its thousands digit and needs 零 too: 10010 splits into 1 and 10,
    // giving 一万零一十. A pending zero at the end is never written, so 100000000 is just 一亿.
    if (written && (g <= 999 || zeroPending)) out += "零";
    out += fourDigitChunk(g, !written) + kGroupUnits[i];
    written = true;
    zeroPending = false;
  }
  return out;
}

std::string decimal(std::string_view input) {
  size_t dot = input.find('.');
  std::string_view integer = input.substr(0, dot);
  auto parsed = parseInteger(integer);
  std::string reading = parsed ? cardinal(*parsed) : digitString(integer);
  if (dot == std::string_view::npos) return reading;
  // Trailing zeros are cut down to one digit at least: "50" becomes "5", while "00" becomes "0"
  // and the fraction is then left unspoken.
  std::string fraction(input.substr(dot + 1));
  while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty() || fraction == "0") return reading;
  return reading + "点" + digitString(fraction);
}

}  // namespace voxlet::tts::kokoro::MandarinNumberNormalizer
