// The tagged-text driver: reading tagged text, field orders and their cap,
// punctuation spacing, and the pipeline over small hand-made grammars.
#include "voxlet/itn/fst/driver.h"

#include <gtest/gtest.h>

#include <string>

namespace voxlet::itn::fst::driver {
namespace {

Field text(const std::string& k, const std::string& v) { return {k, Val::Text(v)}; }
Field group(const std::string& k, FieldList g) { return {k, Val::Group(std::move(g))}; }

TEST(TagParser, ReadsTokensGroupsAndTexts) {
  struct Case {
    const char* tagged;
    FieldList fields;
  };
  const std::vector<Case> cases = {
      {R"(tokens { name: "hello" } tokens { cardinal { integer: "23" } })",
       {group("tokens", {text("name", "hello")}), group("tokens", {group("cardinal", {text("integer", "23")})})}},
      // A quotation mark not followed by a space belongs to the value.
      {R"(tokens { name: "say "hi"x" })", {group("tokens", {text("name", "say \"hi\"x")})}},
      // A value at the very end runs to the end without a closing mark.
      {R"(name: "open to the end)", {text("name", "open to the end")}},
      {R"(name:"a")", {text("name", "a")}},
      {"tokens {\tname:  \"a\" }", {group("tokens", {text("name", "a")})}},
      // Only a space after the closing mark ends a value.
      {"tokens { name: \"a\"\n}", {group("tokens", {text("name", "a\"\n}")})}},
      {R"(t { preserve_order: true x: "1" })", {group("t", {{"preserve_order", Val::PreserveOrder()}, text("x", "1")})}},
      // A key followed by neither ":" nor "{" opens a group all the same.
      {R"(money currency: "EUR" })", {group("money", {text("currency", "EUR")})}},
      {"dangling", {group("dangling", {})}},
      // A character that cannot start a key ends the list silently.
      {R"(name: "a" ## name: "b")", {text("name", "a")}},
      {R"("quoted")", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TagParser p(c.tagged);
    const FieldList got = p.fields();
    EXPECT_EQ(got, c.fields) << c.tagged << "\n read as: " << (got.empty() ? "" : permute(got).front());
  }
}

TEST(FieldOrders, WrittenOrderFirstAndCapped) {
  FieldList three = {text("a", "1"), text("b", "2"), text("c", "3")};
  auto orders = perms(three);
  ASSERT_EQ(orders.size(), 6u);
  EXPECT_EQ(orders[0], three);
  EXPECT_EQ(orders[1], (FieldList{text("a", "1"), text("c", "3"), text("b", "2")}));
  EXPECT_EQ(orders[2], (FieldList{text("b", "2"), text("a", "1"), text("c", "3")}));

  // Seven fields would have 5,040 orders; a few hundred fields would never
  // finish. The written order is still first.
  FieldList many;
  for (int i = 0; i < 300; ++i) many.push_back(text("f" + std::to_string(i), "v"));
  auto capped = perms(many);
  EXPECT_EQ(capped.size(), kMaxOrders);
  EXPECT_EQ(capped[0], many);
  auto sers = permute({group("tokens", {group("x", many)})});
  EXPECT_LE(sers.size(), kMaxSerializations);
  EXPECT_FALSE(sers.empty());
}

TEST(FieldOrders, SerializationsAsTheVerbalizerReadsThem) {
  auto one = permute({group("tokens", {group("cardinal", {text("integer", "23")})})});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], " tokens {  cardinal { integer: \"23\"  }  } ");

  auto six = permute({group("tokens", {group("money", {text("a", "1"), text("b", "2"), text("c", "3")})})});
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[0], " tokens {  money { a: \"1\" b: \"2\" c: \"3\"  }  } ");
  EXPECT_EQ(six[5], " tokens {  money { c: \"3\" b: \"2\" a: \"1\"  }  } ");

  auto kept = permute({group("t", {text("b", "2"), {"preserve_order", Val::PreserveOrder()}, text("a", "1")})});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], " t { b: \"2\" preserve_order: true a: \"1\"  } ");
}

TEST(PunctuationSpacing, FollowsTheInput) {
  struct Case {
    const char* input;
    const char* normalized;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a ,b", "a, b", "a ,b"},
      {"Hello, world!", "Hello, world!", "Hello, world!"},
      {"(hello)", "( hello )", "(hello)"},
      {"say ``hi'' now", "say \" hi '' now", "say \"hi'' now"},
      {"x: y", "x : y", "x: y"},
      // Different counts: only marks whose neighbour agrees are adjusted.
      {"a, b", "a , b , c", "a, b , c"},
      {"no marks", "no  marks", "no marks"},
  };
  for (const auto& c : cases) EXPECT_EQ(post_process_punct(c.input, c.normalized), c.expected) << c.input;
}

// CLASSIFY reads "ab 7" (and "zz", which it makes a token the verbalizer
// cannot speak); VERBALIZE speaks the name "ab" as "AB" and the cardinal 7.
Grammar classify() {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, "ab 7,", "tokens { name: \"ab\" } tokens { cardinal { integer: \"7\" } } tokens { name: \",\" }", 0.0f, f);
  b.addPath(s, "zz", "tokens { cardinal { integer: \"zz\" } }", 0.0f, f);
  b.addPath(s, "!", "### not tagged text", 0.0f, f);
  b.setFinal(f);
  return b.build();
}
Grammar verbalize() {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, " tokens { name: \"ab\"  } ", "AB", 0.0f, f);
  b.addPath(s, " tokens {  cardinal { integer: \"7\"  }  } ", "seven ", 0.0f, f);
  b.addPath(s, " tokens { name: \",\"  } ", ",", 0.0f, f);
  b.setFinal(f);
  return b.build();
}

TEST(DriverPipeline, JoinsTidiesAndKeepsWhatItCannotSay) {
  const Grammar c = classify(), v = verbalize();
  EXPECT_EQ(normalize(c, v, nullptr, "ab 7,", " "), "AB seven,");
  EXPECT_EQ(normalize(c, v, nullptr, "ab 7,", ""), "ABseven,");
  // Not accepted by CLASSIFY: the input, byte for byte.
  EXPECT_EQ(normalize(c, v, nullptr, "  not accepted  ", " "), "  not accepted  ");
  // A token that nothing verbalizes keeps its written text.
  EXPECT_EQ(normalize(c, v, nullptr, "zz", " "), "zz");
  // Tagged text that does not read as fields gives no tokens.
  EXPECT_EQ(normalize(c, v, nullptr, "!", " "), "");
}

TEST(DriverPipeline, PostGrammarRewritesTheSentence) {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, "AB seven ,", "POST", 0.0f, f);
  b.setFinal(f);
  const Grammar post = b.build();
  // POST reads the joined sentence before the spaces before marks go.
  EXPECT_EQ(normalize(classify(), verbalize(), &post, "ab 7,", " "), "POST");
  GrammarBuilder b2;
  s = b2.addState();
  f = b2.addState();
  b2.setStart(s);
  b2.addPath(s, "AB seven,", "after post", 0.0f, f);
  b2.setFinal(f);
  const Grammar post2 = b2.build();
  EXPECT_EQ(normalize(classify(), verbalize(), &post2, "ab 7,", " "), "AB seven,");
}

TEST(WrittenText, ValuesInOrder) {
  EXPECT_EQ(written_text({group("tokens", {group("money", {text("currency", "EUR"), text("integer_part", "5")})})}),
            "EUR 5");
  EXPECT_EQ(written_text({group("tokens", {text("name", "word")})}), "word");
}

}  // namespace
}  // namespace voxlet::itn::fst::driver
