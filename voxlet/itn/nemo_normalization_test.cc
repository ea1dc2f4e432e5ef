// The C interface: ownership, NULL results, options, and rules changed while
// other threads normalize.
#include "voxlet/itn/nemo_normalization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes ownership of a returned string: copies it, then frees it, so a test must not use the
// pointer again. NULL becomes nullopt, so an unexpected NULL fails a comparison with text instead
// of crashing.
std::optional<std::string> takeNormalized(char* s) {
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  nemo_free_string(s);
  return out;
}

// The rule list is shared by the whole process, so it is emptied before and after each test; a
// leftover rule would change the results of the next one.
class NemoInterface : public ::testing::Test {
 protected:
  void SetUp() override { nemo_clear_rules(); }
  void TearDown() override { nemo_clear_rules(); }
};

TEST_F(NemoInterface, TextFunctions) {
  EXPECT_EQ(takeNormalized(nemo_normalize("twenty three dollars")), "$23");
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence("I paid twenty three dollars")), "I paid $23");
  EXPECT_EQ(takeNormalized(nemo_tn_normalize("$23")), "twenty three dollars");
  EXPECT_EQ(takeNormalized(nemo_tn_normalize_sentence("I paid $23, ok")), "I paid twenty three dollars, ok");
  // Empty and blank texts are valid input and come back as an empty string, not NULL.
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence("")), "");
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence(" \t ")), "");
  EXPECT_EQ(takeNormalized(nemo_normalize("  ")), "");
  EXPECT_EQ(takeNormalized(nemo_tn_normalize_sentence("")), "");
}

TEST_F(NemoInterface, NullAndInvalidUtf8GiveNull) {
  // In order: a byte that UTF-8 never uses, a lead byte without its continuation, an encoded
  // surrogate, and an overlong form.
  const char* bad[] = {"\xFF", "ok \xC3", "\xED\xA0\x80", "\xC0\xAF"};
  EXPECT_EQ(nemo_normalize(nullptr), nullptr);
  EXPECT_EQ(nemo_normalize_sentence(nullptr), nullptr);
  EXPECT_EQ(nemo_normalize_sentence_with_options(nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(nemo_tn_normalize(nullptr), nullptr);
  EXPECT_EQ(nemo_tn_normalize_sentence(nullptr), nullptr);
  for (const char* b : bad) {
    EXPECT_EQ(nemo_normalize(b), nullptr);
    EXPECT_EQ(nemo_normalize_sentence(b), nullptr);
    EXPECT_EQ(nemo_normalize_sentence_with_options(b, 1, 3, 1), nullptr);
    EXPECT_EQ(nemo_tn_normalize(b), nullptr);
    EXPECT_EQ(nemo_tn_normalize_sentence(b), nullptr);
    // Each side is refused in turn; the count of 0 below shows that neither call stored a rule.
    nemo_add_rule(b, "x");
    nemo_add_rule("x", b);
    EXPECT_EQ(nemo_remove_rule(b), 0);
  }
  nemo_add_rule(nullptr, "x");
  nemo_add_rule("x", nullptr);
  EXPECT_EQ(nemo_remove_rule(nullptr), 0);
  EXPECT_EQ(nemo_rule_count(), 0u);
  nemo_free_string(nullptr);
}

TEST_F(NemoInterface, VersionIsOneConstantString) {
  const char* a = nemo_version();
  EXPECT_STREQ(a, "0.3.0");
  // Compares the pointers, not the text, so a fresh copy for each call would fail.
  EXPECT_EQ(a, nemo_version());
}

TEST_F(NemoInterface, OptionsMatchTheDefaultsAndTakeEffect) {
  for (const char* s : {"twenty three dollars and five cents", "the second time at three thirty p m",
                        "one two three dot four", "", "seven forty seven"}) {
    // Zeros must act exactly like the plain sentence call, including the span limit, where 0
    // stands for the default and not for an empty span.
    EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options(s, 0, 0, 0)), takeNormalized(nemo_normalize_sentence(s)))
        << s;
  }
  // A span of one token cannot hold the whole of a number said in two words.
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("twenty three", 0, 1, 0)), "twenty three");
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("wait a second", 0, 0, 1)), "wait a second");
  // Four words fit within a span of seven, so the two pairs are joined into one number.
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence_with_options("ninety nine ninety nine", 7, 0, 0)), "9999");
}

// A rule whose written form holds a NUL cannot be handed back.
TEST_F(NemoInterface, RulesThroughTheInterface) {
  nemo_add_rule("Hello", "HI");
  // Spoken forms are matched without regard to case, so this replaces the rule above instead of
  // adding a second; the count stays 1 and "HELLO" gives the newer text.
  nemo_add_rule("hello", "Hi there");
  EXPECT_EQ(nemo_rule_count(), 1u);
  EXPECT_EQ(takeNormalized(nemo_normalize("HELLO")), "Hi there");
  EXPECT_EQ(takeNormalized(nemo_normalize_sentence("oh hello world")), "oh Hi there world");
  // Rules belong to inverse normalization; the written-to-spoken direction leaves the word alone.
  EXPECT_EQ(takeNormalized(nemo_tn_normalize("hello")), "hello");
  EXPECT_EQ(nemo_remove_rule("missing"), 0);
  EXPECT_EQ(nemo_rule_count(), 1u);
  EXPECT_NE(nemo_remove_rule("HELLO"), 0);
  // The first removal took the rule, so a repeat reports 0.
  EXPECT_EQ(nemo_remove_rule("HELLO"), 0);
  // An empty spoken form is accepted as a rule and applies to empty text.
  nemo_add_rule("", "empty");
  EXPECT_EQ(takeNormalized(nemo_normalize("")), "empty");
  nemo_clear_rules();
  EXPECT_EQ(nemo_rule_count(), 0u);
}

// Texts of every kind come back as valid UTF-8 with the characters whose
// lower case is longer or shorter than they are.
TEST_F(NemoInterface, LengthChangingCapitalsStayWhole) {
  const char* texts[] = {"İİİ doctor İ misses", "\u212A\u212A saint \u212A",
                         "ẞẞ three p m E S T ẞ", "İ two dollars and five cents İ",
                         "İSSN one two three four five six seven eight nine",
                         "İ at İ dot com", "Two İ Million Dollars"};
  for (const char* t : texts) {
    for (auto f : {nemo_normalize, nemo_normalize_sentence, nemo_tn_normalize, nemo_tn_normalize_sentence}) {
      auto r = takeNormalized(f(t));
      ASSERT_TRUE(r) << t;
      // The result is fed back in only as a UTF-8 check: broken bytes would give NULL.
      char* again = nemo_normalize(r->c_str());
      EXPECT_NE(again, nullptr) << "not UTF-8: " << *r;
      nemo_free_string(again);
    }
  }
}

// Normalizing while other threads add, remove and clear rules: every result
// is one of the outcomes a rule list in some state can give.
TEST_F(NemoInterface, RulesChangeWhileOtherThreadsNormalize) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  // One outcome with the "new york" rule present, one without it; any mixture counts as bad.
  const std::set<std::string> allowed = {"call NYC at 03:30 p.m.", "call new york at 03:30 p.m."};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto r = takeNormalized(nemo_normalize_sentence("call new york at three thirty p m"));
        if (!r || !allowed.count(*r)) ++bad;
        auto c = nemo_rule_count();
        // The writer uses 51 distinct spoken forms, "new york" and 50 numbered ones, and adding
        // one again replaces it, so no state of the list holds more.
        if (c > 51) ++bad;
      }
    });
  }
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      nemo_add_rule("new york", "NYC");
      for (int k = 0; k < 50; ++k) nemo_add_rule(("spoken " + std::to_string(k)).c_str(), "w");
      nemo_remove_rule("NEW YORK");
      if (round % 3 == 0) nemo_clear_rules();
    }
  });
  // The writer is joined before stop is set, so the readers keep normalizing through all 200
  // rounds of changes. The bad count is checked only after the readers have ended too.
  writer.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
