/*
 * Builds classifiers that turn written text into named fields, and verbalizers that turn the
 * fields of a group into words. A verbalizer reads fields in a fixed order, so a change to a
 * field's order or content on one side needs a matching change on the other. Classes that span
 * several tokens insert "} tokens { " to close one and open the next, and leave the outermost
 * braces to their user. Competing readings are settled by weight, the lower winning, so the
 * constants matter relative to each other.
 */
#include "voxlet/itn/fst/grammars/shared_classes.h"

namespace voxlet::itn::fst::grammars {

TokenClass roman_after_word(const G& word, bool small) {
  std::vector<std::pair<std::string, std::string>> numerals;
  for (const auto& [letters, value] : roman_numerals(39)) {
    // Drops I, V and X, so the values read here run from II to XXXIX.
    if (letters.size() < 2) continue;
    numerals.push_back({letters, value});
    if (!small) continue;
    std::string lower = letters;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    numerals.push_back({lower, value});
  }
  return {tfield("name", word) + del_ws() + ins("} tokens { ") + tgroup("cardinal", tfield("integer", string_map(numerals))),
          context_weight(1)};
}

std::vector<TokenClass> classify_numeric_dates() {
  const G year = nonzero_digit() + digits_n(3);
  const G dsep = del("/") | del("-") | del(".");
  // The hyphen is left out here, so "25-12-2020" does not match while "2024-12-25" does. Both
  // forms emit their fields in written order: day first gives day, month, year.
  const G dsep_day_first = del("/") | del(".");
  return {{tgroup("date", tfield("year", year) + dsep + tfield("month", number_1_to(12)) + dsep +
                              tfield("day", number_1_to(31))),
           0.9f},
          {tgroup("date", tfield("day", number_1_to(31)) + dsep_day_first + tfield("month", number_1_to(12)) +
                              dsep_day_first + tfield("year", year)),
           0.9f}};
}

TokenClass classify_clock_time() {
  // number_1_to starts at 1, so "0" and "00" are added by hand. Hours lose a leading zero but
  // minutes keep theirs: "09:05" gives hours 9 and minutes 05.
  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  return {tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                             opt(del(":") + tfield("seconds", two_digit_0_59()))),
          1.0f};
}

ClassFamily digit_groups_and_addresses(const G& group_words, const std::vector<std::string>& digit_words,
                                       const std::vector<std::pair<std::string, std::string>>& marks,
                                       const ElectronicWords& w) {
  ClassFamily f;
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  for (auto& c : classify_electronic()) f.classes.push_back(c);
  f.verbalizers.push_back(verbalize_digit_groups(group_words, digit_words, marks, w.sep));
  f.verbalizers.push_back(verbalize_electronic(w));
  return f;
}

std::vector<TokenClass> classify_electronic() {
  const CharSet alnum = ascii_letters() | digits_set();
  const G label = plus(chars(alnum | CharSet::of(U"-")));
  const G tld = acc("com") | acc("org") | acc("net") | acc("edu") | acc("gov") | acc("io") | acc("co") | acc("uk") |
                acc("de") | acc("fr") | acc("es") | acc("in") | acc("jp") | acc("cn") | acc("info") | acc("dev") |
                acc("mx") | acc("ch") | acc("at");
  // A domain needs at least one label before a listed ending. In "shop.example.com.mx", "com" is
  // an ordinary label and "mx" the ending; "www" is likewise just a label here.
  const G domain = star(label + acc(".")) + label + acc(".") + tld;
  const G user = plus(chars(alnum | CharSet::of(U"._%+-")));
  const G path = acc("/") + star(chars(alnum | CharSet::of(U"/._-~?=&%#")));
  const G protocol = acc("https://") | acc("http://");
  return {{tgroup("electronic", tfield("username", user) + del("@") + tfield("domain", domain)), 1.0f},
          {tgroup("electronic", opt(tfield("protocol", protocol)) + tfield("domain", domain) + opt(tfield("path", path))), 1.05f}};
}

G verbalize_electronic(const ElectronicWords& w) {
  std::vector<std::pair<std::string, std::string>> sym;
  // Symbols and digits carry a separator on both sides, so two in a row leave two separators
  // between their words. Letters pass unchanged, and a field holding a character outside letters,
  // digits and `w.symbols` gets no reading.
  for (const auto& [s, word] : w.symbols) sym.push_back({s, w.sep + word + w.sep});
  for (int d = 0; d < 10; ++d) sym.push_back({std::to_string(d), w.sep + w.digits[d] + w.sep});
  const G espell = plus(chars(ascii_letters()) | string_map(sym));
  const G www = weight(cross("www.", w.www + w.sep), -0.5f);
  const G protocol = cross("https://", w.https + w.sep) | cross("http://", w.http + w.sep);
  return vgroup("electronic", opt(vfield("protocol", protocol)) + opt(vfield("username", espell) + ins(w.sep + w.at + w.sep)) +
                                  vfield("domain", opt(www) + espell) + opt(vfield("path", espell)));
}

// Separators inside the number come out as one space: "+49 30-1234" gives country code 49 and "30
// 1234". A number written in one run needs 4 to 12 digits.
TokenClass classify_international_phone() {
  const G group = repeat(digit(), 1, 8);
  const G sep = del(" ") | del("-");
  // "+49 30123456": the number may follow the country code in one run.
  const G number = (group + repeat(sep + ins(" ") + group, 1, 4)) | repeat(digit(), 4, 12);
  return {tgroup("telephone", tfield("country_code", del("+") + repeat(digit(), 1, 3)) + sep + tfield("number_part", number)), 1.05f};
}

G verbalize_telephone(const std::vector<std::string>& digit_words, const std::string& plus_word,
                      const std::string& digit_sep, const std::string& group_sep, const G& group_words) {
  const G spelled = spell_digits(digit_words, digit_sep);
  // A default `group_words` has no states, which marks it as not given. When given, it is
  // preferred by 1.0, and spelling remains for the groups it does not read.
  const G group = group_words.states() > 0 ? (group_words | weight(spelled, 1.0f)) : spelled;
  const G phone = group + star(cross(" ", group_sep) + group);
  return vgroup("telephone", opt(vfield("country_code", ins(plus_word) + spelled) + ins(group_sep)) +
                                 vfield("number_part", phone));
}

std::vector<TokenClass> classify_phone_shapes() {
  const G sep = del(" ") | del("-");
  const G three_three_four = digits_n(3) + del("-") + ins(" ") + digits_n(3) + del("-") + ins(" ") + digits_n(4);
  const G bracketed = del("(") + repeat(digit(), 2, 5) + del(")") + del_ws_opt() + ins(" ") + repeat(digit(), 2, 8) +
                      star(sep + ins(" ") + repeat(digit(), 2, 8));
  // The leading zero is required, so "30 1234567" does not match this shape.
  const G area = acc("0") + repeat(digit(), 1, 4) + del(" ") + ins(" ") + repeat(digit(), 5, 8);
  return {{tgroup("telephone", tfield("number_part", three_three_four)), 1.0f},
          {tgroup("telephone", tfield("number_part", bracketed)), 1.0f},
          {tgroup("telephone", tfield("number_part", area)), 1.0f}};
}

G address_shape() {
  // The branches cover 0, 1 to 99, 100 to 199, 200 to 249 and 250 to 255, so "256" and "01" fit
  // none.
  const G octet = acc("0") | (nonzero_digit() + opt(digit())) | (acc("1") + digit() + digit()) |
                  (acc("2") + chars(CharSet::range('0', '4')) + digit()) | (acc("25") + chars(CharSet::range('0', '5')));
  return octet + repeat(acc(".") + octet, 3, 3);
}

G outside_addresses(const G& integer) { return compose(minus(sigma_star(), address_shape()), integer); }

std::vector<TokenClass> classify_digit_groups() {
  const G group = repeat(digit(), 1, 4);
  const G mark = acc(".") | acc(":") | acc("/");
  // Four numbers of 0 to 255 joined by dots are an address before they are
  // a number grouped in thousands ("192.168.100.200").
  return {{tgroup("digit_groups", tfield("parts", group + plus(mark + group))), 1.5f},
          {tgroup("digit_groups", tfield("parts", address_shape())), 0.99f}};
}

G verbalize_digit_groups(const G& group_words, const std::vector<std::string>& digit_words,
                         const std::vector<std::pair<std::string, std::string>>& marks, const std::string& sep) {
  // Takes only groups of two to four digits that start with 0, and plain_integer takes the others,
  // so the two never overlap: "05" is spelled, while "0" and "10" go to `group_words`.
  const G spelled = compose(acc("0") + repeat(digit(), 1, 3), spell_digits(digit_words, sep));
  const G one = compose(plain_integer(4), group_words) | spelled;
  std::vector<std::pair<std::string, std::string>> said;
  for (const auto& [m, w] : marks) said.push_back({m, sep + w + sep});
  return vgroup("digit_groups", vfield("parts", one + plus(string_map(said) + one)));
}

ClassFamily ranges_into(const G& start, const std::string& to,
                        std::initializer_list<std::reference_wrapper<const ClassFamily>> families) {
  const G dash = (del("-") | del("–") | del("—")) + ins("} tokens { name: \"" + to + "\" } tokens { ");
  ClassFamily f;
  for (const ClassFamily& family : families)
    for (const TokenClass& end : family.range_ends)
      f.classes.push_back({tgroup("cardinal", tfield("integer", start)) + dash + end.content, 1.1f + end.weight});
  return f;
}

// Within a family each side is paired with every side, itself included, so n sides make n * n
// classes; sides of different families are never paired. Two sides of weight 1.0 come to 1.5,
// under the 2.0 of the two read apart.
ClassFamily value_ranges(const std::string& to, std::initializer_list<std::reference_wrapper<const ClassFamily>> families,
                         const G& dashes) {
  const G dash = del_ws_opt() + (del("-") | del("–") | del("—") | dashes) + del_ws_opt() +
                 ins("} tokens { name: \"" + to + "\" } tokens { ");
  ClassFamily f;
  // Cheaper than the two sides read apart, where tokens touch as where a
  // second side may begin with its sign ("5%" and "-8%").
  for (const ClassFamily& family : families)
    for (const TokenClass& first : family.range_sides)
      for (const TokenClass& second : family.range_sides)
        f.classes.push_back({first.content + dash + second.content, first.weight + second.weight - 0.5f});
  return f;
}

// The word after the number is consumed too, which keeps another class from joining the number to
// it, as a unit for instance. The result is four tokens: three names around one cardinal.
TokenClass labelled_number(const G& determiner, const G& word, const G& integer) {
  const G next = del_ws() + ins("} tokens { ");
  return {tfield("name", determiner) + next + tfield("name", word) + next +
              tgroup("cardinal", tfield("integer", outside_addresses(integer))) + next + tfield("name", word),
          context_weight(3)};
}

G unit_codes(const std::vector<UnitWords>& units) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& u : units) pairs.push_back({u.code, u.code});
  return string_map(pairs);
}

G unit_words(const std::vector<UnitWords>& units, bool one) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& u : units) pairs.push_back({u.code, one ? u.one : u.many});
  return string_map(pairs);
}

G verbalize_money(const MoneyWords& w) {
  std::vector<G> after_one, after_many, minor_only, many_each, decimals;
  for (const auto& c : w.currencies) {
    const G cur = vfield("currency", del(c.code));
    G tail = vfield("fractional_part", del("00"));
    if (!c.minor_many.empty()) {
      // "01" takes the singular minor unit; the 0.5 makes that win if `w.minor` also reads "01".
      const G minor = vfield("fractional_part", (cross("01", w.minor_one) + ins(" " + c.minor_one)) |
                                                    weight(w.minor + ins(" " + c.minor_many), 0.5f));
      tail = tail | (ins(w.conjunction) + minor);
      minor_only.push_back(cur + minor);
    }
    after_one.push_back(cur + ins(" " + c.one) + opt(tail));
    // The unit is said after the decimals, so this branch reads fractional_part before currency,
    // unlike the others, which read currency first.
    if (c.minor_many.empty() && !w.point.empty()) {
      decimals.push_back(vfield("integer_part", w.card) + ins(w.point) + vfield("fractional_part", w.fraction_words) +
                         ins(" " + c.many) + cur);
    }
    if (w.many_for) {
      many_each.push_back(vfield("integer_part", w.many_for(c)) + cur + ins(c.many) + opt(tail));
    } else {
      after_many.push_back(cur + ins(" " + c.many) + opt(tail));
    }
  }
  // The whole number is read once where the units do not change it; the
  // currency after it decides the words.
  const G many = w.many_for ? any_of(many_each) : vfield("integer_part", w.many) + any_of(after_many);
  G money = (vfield("integer_part", cross("1", w.one)) + any_of(after_one)) | weight(many, 0.5f);
  // Counting the weights set here, "0.50" costs 1.0 through the plural branch (0.5 + 0.5) but -0.1
  // this way (-0.6 + 0.5), so the zero goes unsaid.
  if (!minor_only.empty()) money = money | weight(vfield("integer_part", del("0")) + any_of(minor_only), -0.6f);
  // At 0.6 this loses to the plural branch's 0.5, so "5.00" in a currency without a minor unit is
  // said as a whole amount. Other fractions of such a currency have only this reading.
  if (!decimals.empty()) money = money | weight(any_of(decimals), 0.6f);
  if (!w.minus.empty()) money = opt(vfield("negative", cross("-", w.minus))) + money;
  return vgroup("money", money);
}

}  // namespace voxlet::itn::fst::grammars
