// A month and a day written with a slash where the sentence asks for a date
// ("截止到12/31", "On 5/20 we go.", "Du 1/3 au 5/3") are said as that date,
// never as the fraction a slash also writes; a fraction where the sentence
// asks for an amount ("Add 1/2 cup", "3/4 of the votes") stays a fraction.
// Months and days are drawn from a seed; the words of each date (month
// names, ICU's spell-out of the day) and the sentences around it are this
// test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/icu_spellout_test_support.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

namespace slash_dates_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string spell(const char* lang, long v, const char* rule_set) {
  return voxlet::itn::testing::icuSpellout(lang, v, rule_set);
}

// Hyphens inside number words part nothing ("twenty-fifth", "vingt-et-un").
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"-", " "}, {"〇", "零"}, {"两", "二"}}) {
    replace_all(s, theirs, ours);
  }
  return s;
}

struct Language {
  const char* code;
  bool month_first;  // how the language writes a month and a day with a slash
  std::vector<std::string> before, after;  // the date stands between them
  // Words that stand before a date and before an amount alike ("until 1/2
  // remains", "减少到1/3"): after them a slash is a date only where it
  // cannot write a share of a few parts.
  std::vector<std::string> shared_before;
  std::vector<std::string> months;
  // The date as a native reader says it, from the month's name and the day.
  std::string (*said)(const std::string& month, int month_number, int day);
  // Sentences where a slash writes an amount: "%s" is the fraction.
  std::vector<std::string> amounts;
  std::vector<std::string> fraction_words;  // one of them says the fraction
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en",
       true,
       {"On ", "We leave on ", "Due ", "Due: ", "Payment due: "},
       {"", ".", " we go.", ", then home.", " at noon."},
       {"Open until ", "Closed since ", "Book before ", "It runs through "},
       {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
        "november", "december"},
       [](const std::string& month, int, int day) { return month + " " + spell("en", day, "%spellout-ordinal"); },
       {"Add %s cup of flour.", "About %s of the votes.", "Cut it to %s inch.", "Only %s of them came."},
       {"half", "halves", "third", "quarter", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
        "eleventh", "twelfth"}},
      {"zh",
       true,
       {"截止到", "截至", "定于"},
       {"", "前", "之前", "起", "以后", "。", "截止。", "为止"},
       {"从", "于", "到"},
       {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月", "十二月"},
       [](const std::string& month, int, int day) { return month + spell("zh", day, nullptr) + "日"; },
       {"约占总数的%s。", "只有%s的人来了", "这块蛋糕的%s"},
       {"分之"}},
      {"fr",
       false,
       {"Le ", "le ", "Dès le "},
       {"", ".", " au matin.", ", puis rentrer."},
       {"Du ", "du ", "Au "},
       {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre",
        "décembre"},
       [](const std::string& month, int, int day) {
         return (day == 1 ? std::string("premier") : spell("fr", day, nullptr)) + " " + month;
       },
       {"Il en reste %s du gâteau.", "Ajoutez %s tasse de farine."},
       {"demi", "tiers", "quart", "cinquième", "sixième", "septième", "huitième", "neuvième", "dixième", "onzième",
        "douzième"}},
      {"es",
       false,
       {"Desde el ", "hasta el "},
       {"", ".", " por la mañana.", ", luego casa."},
       {"El ", "el ", "Del ", "del ", "Al "},
       {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
        "noviembre", "diciembre"},
       [](const std::string& month, int, int day) {
         return (day == 1 ? std::string("primero") : spell("es", day, nullptr)) + " de " + month;
       },
       {"Queda %s de los votos.", "Añada %s taza de harina."},
       {"medio", "tercio", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno", "décimo", "onceavo",
        "doceavo", "mitad", "tercios", "cuartos", "quintos", "sextos", "séptimos", "octavos", "novenos", "décimos",
        "onceavos", "doceavos", "medios"}},
  };
  return all;
}

int days_in(int month) { return month == 2 ? 29 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31; }

TEST(SlashDates, AMonthAndDayInADatesPlaceIsSaidAsThatDate) {
  std::mt19937 rng(1231);
  constexpr int kPerLanguage = 60;
  for (const Language& l : languages()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      // Half the dates follow a word that stands before amounts too, and
      // are drawn where no share of a few parts is written the same way.
      const bool shared = i % 2 == 1;
      const auto& befores = shared ? l.shared_before : l.before;
      int month = 0, day = 0, first = 0, second = 0;
      do {
        month = std::uniform_int_distribution<int>(1, 12)(rng);
        day = std::uniform_int_distribution<int>(1, days_in(month))(rng);
        first = l.month_first ? month : day;
        second = l.month_first ? day : month;
      } while (shared && first < second && second <= 16);
      const std::string& before = befores[std::uniform_int_distribution<std::size_t>(0, befores.size() - 1)(rng)];
      const std::string& after = l.after[std::uniform_int_distribution<std::size_t>(0, l.after.size() - 1)(rng)];
      const std::string slash = std::to_string(first) + "/" + std::to_string(second);
      const std::string written = before + slash + after;
      const std::string spoken = tn(written, l.code);
      const std::string date = one_convention(l.said(l.months[static_cast<std::size_t>(month - 1)], month, day));
      std::string heard = one_convention(spoken);
      // Case is no part of what is heard ("december" or "December").
      for (char& c : heard)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const bool ok = heard.find(date) != std::string::npos && spoken.find('/') == std::string::npos;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << date << "\")";
      right += ok;
    }
    std::cout << "[slash dates] " << l.code << ": " << right << " of " << kPerLanguage << " said as dates\n";
  }
}

TEST(SlashDates, AFractionInAnAmountsPlaceStaysAFraction) {
  std::mt19937 rng(34);
  constexpr int kPerLanguage = 30;
  for (const Language& l : languages()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      // Numerator and denominator that would also make a month and a day.
      const int denominator = std::uniform_int_distribution<int>(2, 12)(rng);
      const int numerator = std::uniform_int_distribution<int>(1, denominator - 1)(rng);
      // Every other share follows a word that stands before dates too (in
      // English and Chinese: French and Spanish write the day first, so
      // "du 1/7" and "el 3/8" after such a word are the first of July and
      // the third of August, and are said so).
      const bool read_apart = std::string(l.code) == "en" || std::string(l.code) == "zh";
      std::string shape = l.amounts[std::uniform_int_distribution<std::size_t>(0, l.amounts.size() - 1)(rng)];
      if (read_apart && i % 2 == 1) {
        shape = l.shared_before[std::uniform_int_distribution<std::size_t>(0, l.shared_before.size() - 1)(rng)] +
                "%s" + l.after[std::uniform_int_distribution<std::size_t>(0, l.after.size() - 1)(rng)];
      }
      std::string written = shape;
      replace_all(written, "%s", std::to_string(numerator) + "/" + std::to_string(denominator));
      const std::string spoken = tn(written, l.code);
      bool month_said = false;
      std::string lower = spoken;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      for (const std::string& m : l.months) month_said = month_said || lower.find(m) != std::string::npos;
      bool fraction_said = false;
      for (const std::string& w : l.fraction_words) fraction_said = fraction_said || spoken.find(w) != std::string::npos;
      const bool ok = !month_said && fraction_said;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    std::cout << "[slash fractions] " << l.code << ": " << right << " of " << kPerLanguage << " stay fractions\n";
  }
}

// WordNet's nouns of four to nine letters, apart by whether any of their
// senses names a time (its lexicographer file noun.time: "deadline",
// "birthday", but also "start", "term"): a label made of one that names no
// time says nothing of a date.
struct LabelNouns {
  std::vector<std::string> timeless, any;
};

const LabelNouns& label_nouns() {
  static const LabelNouns nouns = [] {
    std::set<std::string> timed;
    std::ifstream data("/usr/share/wordnet/data.noun");
    EXPECT_TRUE(data.good()) << "WordNet's noun data (wordnet-base) is missing";
    for (std::string line; std::getline(data, line);) {
      if (line.empty() || line[0] == ' ') continue;
      std::istringstream f(line);
      std::string offset, lex_file, type, count;
      f >> offset >> lex_file >> type >> count;
      if (lex_file != "28") continue;
      const unsigned long words = std::stoul(count, nullptr, 16);
      for (unsigned long i = 0; i < words; ++i) {
        std::string word, lex_id;
        f >> word >> lex_id;
        timed.insert(word);
      }
    }
    LabelNouns out;
    std::ifstream index("/usr/share/wordnet/index.noun");
    for (std::string line; std::getline(index, line);) {
      if (line.empty() || line[0] == ' ') continue;
      const std::string lemma = line.substr(0, line.find(' '));
      bool letters = lemma.size() >= 4 && lemma.size() <= 9;
      for (char c : lemma) letters = letters && c >= 'a' && c <= 'z';
      if (!letters) continue;
      out.any.push_back(lemma);
      if (timed.count(lemma) == 0) out.timeless.push_back(lemma);
    }
    return out;
  }();
  return nouns;
}

std::string capitalized(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// A label that names a date ("Deadline: 12/25", "Date limite : 25/12",
// "截止日期：12/25") makes the month and day after it that date, with no word
// of time before it. English labels are given a noun drawn from WordNet in
// front ("Harvest date: 3/14"), the others are said as they are.
TEST(SlashDates, AMonthAndDayAfterALabelThatNamesADateIsSaidAsThatDate) {
  struct Labels {
    const char* code;
    std::vector<std::string> labels;  // "%s" takes a noun from WordNet
    std::vector<std::string> after;
  };
  const std::vector<Labels> all = {
      {"en",
       {"Deadline: ", "%s deadline: ", "%s date: ", "Date: ", "Birthday: ", "Expiry: ", "Expires: ", "Updated: ",
        "Published: ", "New %s date: "},
       {"", ".", " at noon.", "\nNext line"}},
      {"fr", {"Date limite : ", "Date : ", "Échéance : ", "Date de livraison : ", "Date limite: "}, {"", ".", " à midi."}},
      {"es", {"Fecha límite: ", "Fecha: ", "Vencimiento: ", "Fecha de entrega: "}, {"", ".", " a mediodía."}},
      {"zh", {"截止日期：", "日期：", "到期日：", "生日：", "截止日期: "}, {"", "。", "，请准时。"}},
  };
  const auto& nouns = label_nouns().any;
  ASSERT_GT(nouns.size(), 1000u);
  std::mt19937 rng(1225);
  constexpr int kPerLanguage = 60;
  for (const Labels& labels : all) {
    const Language& l = *std::find_if(languages().begin(), languages().end(),
                                      [&](const Language& x) { return std::string(x.code) == labels.code; });
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int month = std::uniform_int_distribution<int>(1, 12)(rng);
      const int day = std::uniform_int_distribution<int>(1, days_in(month))(rng);
      std::string label = labels.labels[std::uniform_int_distribution<std::size_t>(0, labels.labels.size() - 1)(rng)];
      const std::string noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
      replace_all(label, "%s", label.rfind("%s", 0) == 0 ? capitalized(noun) : noun);
      const std::string& after = labels.after[std::uniform_int_distribution<std::size_t>(0, labels.after.size() - 1)(rng)];
      const int first = l.month_first ? month : day, second = l.month_first ? day : month;
      const std::string written = label + std::to_string(first) + "/" + std::to_string(second) + after;
      const std::string spoken = tn(written, l.code);
      const std::string date = one_convention(l.said(l.months[static_cast<std::size_t>(month - 1)], month, day));
      std::string heard = one_convention(spoken);
      for (char& c : heard)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const bool ok = heard.find(date) != std::string::npos && spoken.find('/') == std::string::npos;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << date << "\")";
      right += ok;
    }
    std::cout << "[label dates] " << l.code << ": " << right << " of " << kPerLanguage << " said as dates\n";
  }
}

// A label that names no time ("Score: 12/20", "Attendance: 3/4") keeps the
// share its slash writes, however much the numbers look like a day.
TEST(SlashDates, AShareAfterALabelThatNamesNoTimeStaysAFraction) {
  const auto& nouns = label_nouns().timeless;
  ASSERT_GT(nouns.size(), 1000u);
  const Language& en = languages().front();
  std::mt19937 rng(1220);
  constexpr int kCount = 60;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int denominator = std::uniform_int_distribution<int>(2, 29)(rng);
    const int numerator = std::uniform_int_distribution<int>(1, std::min(12, denominator - 1))(rng);
    const std::string noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
    const std::string written = capitalized(noun) + ": " + std::to_string(numerator) + "/" + std::to_string(denominator) +
                                (i % 2 == 0 ? "" : ".");
    const std::string spoken = tn(written, "en");
    std::string lower = spoken;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool month_said = false;
    // Only what follows the label: a noun such as "marchland" holds a month.
    const std::string value = lower.substr(std::min(lower.size(), noun.size() + 1));
    for (const std::string& m : en.months) month_said = month_said || value.find(m) != std::string::npos;
    const bool ok = !month_said && spoken.find('/') == std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
  }
  std::cout << "[label shares] en: " << right << " of " << kCount << " stay shares\n";
}

// The readings the red team found, and the ones a slash keeps apart.
// A Chinese month and day with nothing before it and a word of before or
// after behind it ("4/16之前", "请在8/11以后") is a date even where the
// same slash could write a share of a few parts: nobody says a share
// happens before something. Half the draws are such share-like pairs.
TEST(SlashDates, AChineseDateBeforeAWordOfBeforeOrAfterIsADate) {
  const Language& zh = *std::find_if(languages().begin(), languages().end(),
                                     [](const Language& x) { return std::string(x.code) == "zh"; });
  const std::vector<std::string> heads = {"", "请在", "我们", "他说", "会议改到了"};
  const std::vector<std::string> tails = {"之前", "以前", "之后", "以后"};
  std::mt19937 rng(9616);
  constexpr int kDraws = 60;
  int right = 0;
  for (int i = 0; i < kDraws; ++i) {
    int month = 0, day = 0;
    do {
      month = std::uniform_int_distribution<int>(1, 12)(rng);
      day = std::uniform_int_distribution<int>(1, days_in(month))(rng);
    } while ((i % 2 == 1) != (month < day && day <= 16));
    const std::string head = heads[std::uniform_int_distribution<std::size_t>(0, heads.size() - 1)(rng)];
    const std::string tail = tails[std::uniform_int_distribution<std::size_t>(0, tails.size() - 1)(rng)];
    const std::string written = head + std::to_string(month) + "/" + std::to_string(day) + tail + "。";
    const std::string spoken = tn(written, "zh");
    const std::string date = one_convention(zh.said(zh.months[static_cast<std::size_t>(month - 1)], month, day));
    const bool ok = one_convention(spoken) == one_convention(head) + date + tail + "。";
    EXPECT_TRUE(ok) << "zh: \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << date << "\")";
    right += ok;
  }
  std::cout << "[slash dates] zh before a word of before or after: " << right << " of " << kDraws << " said as dates\n";
}

TEST(SlashDates, TheDatesOnceSaidAsFractions) {
  struct Case {
    const char* lang;
    const char* written;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"zh", "截止到12/31", "截止到十二月三十一日"},
      {"en", "On 12/25", "On december twenty fifth"},
      {"en", "On 5/20 we go.", "On may twentieth we go."},
      {"fr", "Du 1/3 au 5/3", "Du premier mars au cinq mars"},
      {"es", "Del 1/3 al 5/3", "Del primero de marzo al cinco de marzo"},
      // Not a date: no month has a thirty-second day, and a date of three
      // parts is the grammar's own.
      {"en", "On 5/32 of them", "On five thirty seconds of them"},
      {"ja", "12/1まで", "十二月一日まで"},
      {"en", "Deadline: 12/25", "Deadline: december twenty fifth"},
      {"en", "Score: 12/20", "Score: twelve twentieths"},
  };
  for (const Case& c : cases) EXPECT_EQ(tn(c.written, c.lang), c.said) << c.lang << ": " << c.written;
}

// Shares written after a word that also stands before dates, as the next
// red team wrote them: each was once said as a day of the year.
TEST(SlashDates, ASharesValueIsNeverSaidAsADay) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"en", "Reduce it until 1/2 remains."}, {"en", "Since 3/4 were present"}, {"zh", "人数减少到1/3。"},
      {"zh", "从1/4开始"},                     {"fr", "Au 3/4 plein."},
  };
  for (const auto& [code, written] : cases) {
    const Language& l = *std::find_if(languages().begin(), languages().end(),
                                      [code = code](const Language& x) { return std::string(x.code) == code; });
    const std::string spoken = tn(written, l.code);
    std::string lower = spoken;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool month_said = false, fraction_said = false;
    for (const std::string& m : l.months) month_said = month_said || lower.find(m) != std::string::npos;
    for (const std::string& w : l.fraction_words) fraction_said = fraction_said || spoken.find(w) != std::string::npos;
    EXPECT_TRUE(!month_said && fraction_said) << code << ": \"" << written << "\" -> \"" << spoken << "\"";
  }
}


// Labels of an event whose value is its day ("Delivery: 12/25", "DOB: 3/4",
// "Livraison : 25/12", "Entrega: 25/12"): the label words are a list the
// reading keeps, so this is a table of them; the days are drawn. Labels of a
// measure ("Score: 12/20", "Note : 12/20", "Puntuación: 12/20") keep the
// share, with the same draws.
TEST(SlashDates, AMonthAndDayAfterTheLabelOfAnEventIsThatDayAndAScoreStaysAShare) {
  struct Labels {
    const char* code;
    std::vector<std::string> dated, shared;
  };
  const std::vector<Labels> all = {
      {"en",
       {"Delivery: ", "DOB: ", "Arrival: ", "Departure: ", "Shipped: ", "Start: ", "Delivered: ", "Opening: ",
        "Release: ", "Born: "},
       {"Score: ", "Ratio: ", "Grade: ", "Rating: ", "Odds: "}},
      {"fr", {"Livraison : ", "Arrivée : ", "Départ : ", "Naissance : ", "Né le : ", "Début : ", "Expédition : "},
       {"Note : ", "Score : ", "Rapport : "}},
      {"es", {"Entrega: ", "Llegada: ", "Salida: ", "Nacimiento: ", "Inicio: ", "Envío: "},
       {"Puntuación: ", "Nota: ", "Proporción: "}},
  };
  std::mt19937 rng(1226);
  constexpr int kPerLanguage = 60;
  for (const Labels& labels : all) {
    const Language& l = *std::find_if(languages().begin(), languages().end(),
                                      [&](const Language& x) { return std::string(x.code) == labels.code; });
    int dates = 0, shares = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int month = std::uniform_int_distribution<int>(1, 12)(rng);
      const int day = std::uniform_int_distribution<int>(1, days_in(month))(rng);
      const int first = l.month_first ? month : day, second = l.month_first ? day : month;
      const std::string value = std::to_string(first) + "/" + std::to_string(second) + (i % 2 == 0 ? "" : ".");
      const std::string& dated = labels.dated[static_cast<std::size_t>(i) % labels.dated.size()];
      const std::string spoken = tn(dated + value, l.code);
      std::string heard = one_convention(spoken);
      for (char& c : heard)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const std::string date = one_convention(l.said(l.months[static_cast<std::size_t>(month - 1)], month, day));
      const bool is_date = heard.find(date) != std::string::npos && spoken.find('/') == std::string::npos;
      EXPECT_TRUE(is_date) << l.code << ": \"" << dated + value << "\" -> \"" << spoken << "\" (wanted \"" << date
                           << "\")";
      dates += is_date;
      const std::string& shared = labels.shared[static_cast<std::size_t>(i) % labels.shared.size()];
      const std::string share_spoken = tn(shared + value, l.code);
      std::string share_heard = one_convention(share_spoken);
      for (char& c : share_heard)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      bool month_said = false;
      for (const std::string& m : l.months) month_said = month_said || share_heard.find(m) != std::string::npos;
      EXPECT_FALSE(month_said) << l.code << ": \"" << shared + value << "\" -> \"" << share_spoken << "\"";
      shares += !month_said;
    }
    std::cout << "[event labels, table] " << l.code << ": " << dates << " of " << kPerLanguage << " dates, " << shares
              << " of " << kPerLanguage << " shares kept\n";
  }
}


// Hindi writes October, September and a few numbers two ways, and "फ़" and
// "फ" are one sound; soft hyphens that a long German word may carry part nothing.
std::string one_spelling(std::string s) {
  replace_all(s, "अक्तूबर", "अक्टूबर");
  replace_all(s, "सितम्बर", "सितंबर");
  replace_all(s, "पन्द्रह", "पंद्रह");
  replace_all(s, "तिरेसठ", "तिरसठ");
  replace_all(s, "पंचानबे", "पचानबे");
  replace_all(s, "\u00AD", "");
  replace_all(s, "फ़", "फ");
  return s;
}

// The names of the months as ICU's calendar data writes them in a language,
// lower case, and every form ICU's ordinal spell-out gives a day there.
std::vector<std::string> icu_months(const char* lang) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  int32_t n = 0;
  const icu::UnicodeString* names =
      symbols.getMonths(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  std::vector<std::string> out;
  for (int32_t m = 0; m < n && m < 12; ++m) {
    std::string s;
    icu::UnicodeString(names[m]).toLower(icu::Locale(lang)).toUTF8String(s);
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> icu_day_forms(const char* lang, int day) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  std::vector<std::string> out;
  for (int32_t i = 0; U_SUCCESS(status) && i < f.getNumberOfRuleSetNames(); ++i) {
    icu::UnicodeString said;
    icu::FieldPosition pos;
    UErrorCode st = U_ZERO_ERROR;
    f.format(static_cast<int64_t>(day), f.getRuleSetName(i), said, pos, st);
    std::string s;
    said.toLower(icu::Locale(lang)).toUTF8String(s);
    if (U_SUCCESS(st)) out.push_back(one_spelling(one_convention(s)));
  }
  // French and Spanish say the first day as an ordinal of its own.
  if (day == 1) out.insert(out.end(), {"premier", "primero"});
  return out;
}


// German and Hindi say a day and month after a word of a date ("am 12/3",
// "Termin: 25/6", "12/3 को") as that date. A leading zero alone does not
// make one: scores, seasons and school years are written so too ("07/10",
// "09/10"), so without such a word the two numbers keep their own values and
// no month is named. The month's name and the day's words are ICU's; what is
// checked is whether the spoken text names the drawn month with the drawn
// day beside it, and that it holds no slash where it does.
TEST(SlashDates, ADateWordMakesADateAndALeadingZeroAloneDoesNot) {
  struct Frames {
    const char* code;
    bool month_first;
    std::vector<std::string> zero_led;  // "%s" is the date
    std::vector<std::string> dated;     // after a word of a date, no zero needed
  };
  const std::vector<Frames> all = {
      {"en", true, {"%s", "We met %s.", "It is %s today."}, {}},
      {"fr", false, {"%s", "Nous partons %s.", "C'est %s."}, {}},
      {"es", false, {"%s", "Salimos %s.", "Es %s."}, {}},
      {"de", false, {"%s", "Wir sehen uns %s wieder.", "Es ist %s."},
       {"Wir treffen uns am %s.", "Termin: %s", "Termin %s", "Geöffnet vom %s an.", "Lieferung am %s"}},
      {"hi", false, {"%s", "बैठक %s है।", "आज %s है।"}, {"हम %s को मिलेंगे।", "तारीख %s", "दिनांक: %s"}},
      // Japanese and Chinese write a month and day with a slash as their
      // everyday date, and their grammars read a bare one so; they are not
      // drawn here.
  };
  std::mt19937 rng(9603);
  constexpr int kPerLanguage = 40;
  for (const Frames& l : all) {
    const std::vector<std::string> months = icu_months(l.code);
    ASSERT_EQ(months.size(), 12u) << l.code;
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const bool dated = !l.dated.empty() && i % 2 == 1;
      int month = 0, day = 0;
      do {
        month = std::uniform_int_distribution<int>(1, 12)(rng);
        day = std::uniform_int_distribution<int>(1, days_in(month))(rng);
        // A date word alone: drawn where no share of a few parts is written
        // the same way; a leading zero: at least one part below ten.
      } while (dated ? (day < month && month <= 16) : (day >= 10 && month >= 10));
      const auto part = [&](int v) { return (!dated && v < 10 ? "0" : "") + std::to_string(v); };
      const std::string slash =
          l.month_first ? part(month) + "/" + part(day) : part(day) + "/" + part(month);
      const auto& frames = dated ? l.dated : l.zero_led;
      std::string written = frames[std::uniform_int_distribution<std::size_t>(0, frames.size() - 1)(rng)];
      replace_all(written, "%s", slash);
      const std::string spoken = tn(written, l.code);
      std::string heard;
      icu::UnicodeString::fromUTF8(spoken).toLower(icu::Locale(l.code)).toUTF8String(heard);
      heard = one_spelling(one_convention(heard));
      const std::string month_name = one_spelling(one_convention(months[static_cast<std::size_t>(month - 1)]));
      const bool unspaced = std::string(l.code) == "ja" || std::string(l.code) == "zh";
      bool ok = false;
      for (const std::string& d : icu_day_forms(l.code, day)) {
        const std::string month_said = unspaced ? one_convention(voxlet::itn::testing::icuSpellout(l.code, month)) + "月" : month_name;
        const std::string day_said = unspaced ? d + "日" : d;
        for (const std::string& together : {month_said + " " + day_said, day_said + " " + month_said,
                                            day_said + " de " + month_said, month_said + day_said}) {
          ok = ok || heard.find(together) != std::string::npos;
        }
      }
      if (dated) {
        ok = ok && spoken.find('/') == std::string::npos;
        EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (month " << month
                        << ", day " << day << ")";
        right += ok;
      } else {
        EXPECT_FALSE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" made a date of a leading zero";
        right += !ok;
      }
    }
    std::cout << "[slash dates, date word or a leading zero alone] " << l.code << ": " << right << " of "
              << kPerLanguage << " right\n";
  }
}

}  // namespace slash_dates_icu_test
