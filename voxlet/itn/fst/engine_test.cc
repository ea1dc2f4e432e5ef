// Transducer application on small hand-made grammars: acceptance, empty
// outputs, weights (negative ones too), repaired UTF-8, and best paths
// through cycles that write output without reading input.
#include "voxlet/itn/fst/engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::engine {
namespace {

// Copies any of the bytes of `alphabet`, any number of times.
Grammar identity(const std::string& alphabet) {
  GrammarBuilder b;
  int s = b.addState();
  b.setStart(s);
  b.setFinal(s);
  for (unsigned char c : alphabet) b.addArc(s, c, c, 0.0f, s);
  return b.build();
}

TEST(TransducerApplication, AcceptsOnlyWholeTexts) {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, "abc", "xyz", 0.0f, f);
  b.setFinal(f);
  Grammar g = b.build();
  EXPECT_EQ(apply(g, "abc"), "xyz");
  EXPECT_EQ(apply(g, "ab"), std::nullopt);
  EXPECT_EQ(apply(g, "abcd"), std::nullopt);
  EXPECT_EQ(apply(identity("ab"), "abba"), "abba");
  EXPECT_EQ(apply(Grammar(), "a"), std::nullopt);
}

TEST(TransducerApplication, EmptyTextsAndEmptyOutputs) {
  {
    // A start state that is final and writes nothing: no output, so nothing.
    EXPECT_EQ(apply(identity("a"), ""), std::nullopt);
  }
  {
    // Paths that read nothing but write "hi".
    GrammarBuilder b;
    int s = b.addState(), f = b.addState();
    b.setStart(s);
    b.addPath(s, "", "hi", 0.0f, f);
    b.setFinal(f);
    EXPECT_EQ(apply(b.build(), ""), "hi");
  }
  {
    // Reads "a" and writes only empty labels.
    GrammarBuilder b;
    int s = b.addState(), f = b.addState();
    b.setStart(s);
    b.addArc(s, 'a', 0, 0.0f, f);
    b.setFinal(f);
    EXPECT_EQ(apply(b.build(), "a"), std::nullopt);
  }
}

TEST(TransducerApplication, LeastTotalWeightWinsIncludingNegativeWeights) {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, "n", "cheap", 1.0f, f);
  b.addPath(s, "n", "dear", 2.0f, f);
  b.addPath(s, "m", "plain", 0.0f, f);
  b.addPath(s, "m", "minus", -0.5f, f);
  b.setFinal(f, 0.25f);
  Grammar g = b.build();
  EXPECT_EQ(apply(g, "n"), "cheap");
  EXPECT_EQ(apply(g, "m"), "minus");
}

TEST(TransducerApplication, OutputThatIsNotUtf8IsRepaired) {
  GrammarBuilder b;
  int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.addPath(s, "a", "ok \xC3", 0.0f, f);          // a sequence cut short
  b.addPath(s, "b", "\xFF!", 0.0f, f);            // a byte that never starts one
  b.addPath(s, "c", "\xE2\x82\xAC", 0.0f, f);     // a whole euro sign
  b.setFinal(f);
  Grammar g = b.build();
  EXPECT_EQ(apply(g, "a"), "ok \xEF\xBF\xBD");
  EXPECT_EQ(apply(g, "b"), "\xEF\xBF\xBD!");
  EXPECT_EQ(apply(g, "c"), "\xE2\x82\xAC");
}

// After reading "a", a cycle between states 1 and 2 writes output without
// reading input. The cheap way to the final state goes 0 -> 2 -> 1 -> 3,
// the dear one 0 -> 1 -> 3 or straight 0 -> 3. Relaxing each state once in
// depth-first order settles state 1 before the cheaper way into it is known,
// and then reports the straight path; the search must keep relaxing.
Grammar epsilon_cycle(bool first_arc_to_one) {
  GrammarBuilder b;
  int s0 = b.addState(), s1 = b.addState(), s2 = b.addState(), s3 = b.addState();
  b.setStart(s0);
  if (first_arc_to_one) {
    b.addArc(s0, 0, 'p', 10.0f, s1);
    b.addArc(s0, 0, 'y', 0.0f, s2);
  } else {
    b.addArc(s0, 0, 'y', 0.0f, s2);
    b.addArc(s0, 0, 'p', 10.0f, s1);
  }
  b.addArc(s2, 0, 'w', 0.0f, s1);
  b.addArc(s1, 0, 'v', 0.0f, s2);  // the cycle 1 -> 2 -> 1 has weight 0
  b.addArc(s1, 'a', 'a', 0.0f, s3);
  b.addArc(s0, 'a', 'q', 5.0f, s3);
  b.setFinal(s3);
  return b.build();
}

TEST(TransducerApplication, BestPathThroughAnEpsilonCycle) {
  for (bool order : {true, false}) {
    EXPECT_EQ(apply(epsilon_cycle(order), "a"), "ywa") << order;
  }
}

// Reads "a", then may write "x" any number of times at a cost below zero.
Grammar negative_cycle() {
  GrammarBuilder b;
  int s0 = b.addState(), s1 = b.addState(), s2 = b.addState();
  b.setStart(s0);
  b.addArc(s0, 'a', 'a', 0.0f, s1);
  b.addArc(s1, 0, 'x', -1.0f, s1);
  b.addArc(s1, 0, 0, 0.0f, s2);
  b.setFinal(s2);
  return b.build();
}

TEST(TransducerApplication, ACycleOfNegativeWeightGivesNothing) {
  EXPECT_EQ(apply(negative_cycle(), "a"), std::nullopt);
}

// The only way to the byte "a" and, after it, to the final state runs
// through chains of arcs that read nothing, numbered back and forth and
// through a cycle; beside them lie chains that lead nowhere. However far the
// reader or the final state lies behind such arcs, the search finds it.
TEST(TransducerApplication, ReadersAndFinalStatesFarBehindArcsThatReadNothing) {
  GrammarBuilder b;
  std::vector<int> s;
  for (int i = 0; i < 10; ++i) s.push_back(b.addState());
  b.setStart(s[0]);
  b.addArc(s[0], 0, 'p', 0.0f, s[3]);
  b.addArc(s[3], 0, 'q', 0.0f, s[1]);
  b.addArc(s[1], 0, 'r', 0.0f, s[4]);
  b.addArc(s[4], 0, 's', 0.0f, s[2]);
  b.addArc(s[2], 0, 'z', 1.0f, s[3]);  // back into the chain
  b.addArc(s[2], 'a', 'a', 0.0f, s[5]);
  b.addArc(s[5], 0, 'u', 0.0f, s[7]);
  b.addArc(s[7], 0, 'v', 0.0f, s[6]);
  b.setFinal(s[6]);
  // Dead ends that are cheaper at every step.
  b.addArc(s[0], 0, 'D', -1.0f, s[8]);
  b.addArc(s[8], 0, 'D', -1.0f, s[9]);
  b.addArc(s[9], 'b', 'D', -1.0f, s[8]);
  b.addArc(s[5], 0, 'E', -1.0f, s[9]);
  const Grammar g = b.build();
  EXPECT_EQ(apply(g, "a"), "pqrsauv");
  EXPECT_EQ(apply(g, ""), std::nullopt);
  EXPECT_EQ(apply(g, "aa"), std::nullopt);
  EXPECT_EQ(apply(g, "b"), std::nullopt);
}

// Chains of arcs that only write: the search passes over them at once, but
// writes all they write, pays what they cost, stops at a final state inside
// one, and lets a chain that runs in a circle lead nowhere.
TEST(TransducerApplication, ChainsOfArcsThatOnlyWrite) {
  GrammarBuilder b;
  const int s = b.addState(), f = b.addState();
  b.setStart(s);
  b.setFinal(f);
  b.addPath(s, "a", "x\xE2\x82\xACyz", 0.0f, f);  // "a" then a chain writing "€yz"
  const int c1 = b.addState(), c2 = b.addState();
  b.addArc(s, 'b', 'B', 0.0f, c1);
  b.addArc(c1, 0, '1', 0.5f, c2);  // a chain that costs something
  b.addArc(c2, 0, '2', 0.0f, f);
  b.addPath(s, "b", "Q", 0.4f, f);  // the cheaper one, once the chain is paid for
  const int m = b.addState(), dear_end = b.addState();
  b.addArc(s, 'c', 'C', 0.0f, m);
  b.setFinal(m, 0.0f);  // final inside the chain
  b.addArc(m, 0, 'm', 0.0f, dear_end);
  b.setFinal(dear_end, 1.0f);
  const int r1 = b.addState(), r2 = b.addState();
  b.addArc(s, 'd', 'D', 0.0f, r1);
  b.addArc(r1, 0, 'r', 0.0f, r2);  // a circle with no way out
  b.addArc(r2, 0, 'r', 0.0f, r1);
  b.addPath(s, "d", "E", 5.0f, f);
  const Grammar g = b.build();
  EXPECT_EQ(apply(g, "a"), "x\xE2\x82\xACyz");
  EXPECT_EQ(apply(g, "b"), "Q");
  EXPECT_EQ(apply(g, "c"), "C");
  EXPECT_EQ(apply(g, "d"), "E");
  EXPECT_EQ(apply(g, "e"), std::nullopt);
}

// Every byte value is read by its own state, reached by an arc that reads
// nothing; beside it lie states that read the same byte into a dead end, or a
// byte that falls in the same bucket of the search's per-state summary of
// what it reads (values 63 apart). None of them may hide a live path or win.
TEST(TransducerApplication, EveryByteValueAmongDeadEnds) {
  GrammarBuilder b;
  int s = b.addState();
  b.setStart(s);
  b.setFinal(s);
  int dead = b.addState();  // no arcs, not final
  for (int c = 1; c < 256; ++c) {
    int trap = b.addState();
    b.addArc(s, 0, 0, -1.0f, trap);  // cheaper than the way on
    b.addArc(trap, c, 'x', 0.0f, dead);
    if (c + 63 < 256) b.addArc(trap, c + 63, 'y', 0.0f, dead);
    int hop = b.addState();
    b.addArc(s, 0, 0, 0.0f, hop);
    b.addArc(hop, c, c, 0.0f, s);
  }
  Grammar g = b.build();
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string backwards(all.rbegin(), all.rend());
  for (const std::string& text : {all, backwards, std::string("a"), std::string("\x7F\x01\xFF")}) {
    auto out = engine::apply(g, text);
    ASSERT_TRUE(out.has_value());
    // Bytes above 0x7F are not UTF-8 on their own and come back repaired.
    std::string ascii;
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
    }
    std::string got_ascii;
    for (char c : *out) {
      if (static_cast<unsigned char>(c) < 0x80) got_ascii.push_back(c);
    }
    EXPECT_EQ(got_ascii, ascii);
  }
  EXPECT_EQ(apply(g, "abc"), "abc");
}

// Equal totals: the final node made first wins, whether or not dead ends were
// reached before it.
TEST(TransducerApplication, TiesGoToThePathMadeFirst) {
  for (bool dead_end_first : {true, false}) {
    GrammarBuilder b;
    int s = b.addState(), f = b.addState(), dead = b.addState();
    b.setStart(s);
    b.setFinal(f);
    if (dead_end_first) b.addPath(s, "a", "D", 0.0f, dead);
    b.addPath(s, "a", "first", 1.0f, f);
    b.addPath(s, "a", "second", 1.0f, f);
    if (!dead_end_first) b.addPath(s, "a", "D", 0.0f, dead);
    EXPECT_EQ(apply(b.build(), "a"), "first") << dead_end_first;
  }
}

// One thread's searches share their scratch space: a search that ends early
// (text not accepted, a cycle of negative weight) or runs over a larger or a
// smaller grammar leaves nothing behind for the next one.
TEST(TransducerApplication, SearchesInAnyOrderGiveTheSameResults) {
  struct Case {
    Grammar g;
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {identity("ab"), "abba", "abba"},
      {identity("ab"), "abca", std::nullopt},
      {epsilon_cycle(true), "a", "ywa"},
      {negative_cycle(), "a", std::nullopt},
      {identity("abcdefghijklmnop"), "ponmlk", "ponmlk"},
      {epsilon_cycle(false), "a", "ywa"},
      {identity("ab"), "b", "b"},
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = round == 1 ? cases[cases.size() - 1 - i] : cases[i];
      EXPECT_EQ(engine::apply(c.g, c.text), c.want) << round << " " << c.text;
    }
  }
}

// A text of millions of bytes, three nodes a byte: the back-trace grows many
// times over, past what a thread keeps, and the searches after it still start
// clean.
TEST(TransducerApplication, LongTextsGrowTheBackTraceAndGiveItBack) {
  GrammarBuilder b;
  int s = b.addState(), h1 = b.addState(), h2 = b.addState();
  b.setStart(s);
  b.setFinal(s);
  b.addArc(s, 0, 0, 0.0f, h1);
  b.addArc(h1, 0, 0, 0.0f, h2);
  b.addArc(h2, 'a', 'a', 0.0f, s);
  b.addArc(h2, 'b', 'b', 0.0f, s);
  Grammar g = b.build();
  std::string text;
  for (int i = 0; i < (3 << 20) / 4; ++i) text += "abba";
  text += "b";
  EXPECT_EQ(engine::apply(g, text), text);
  EXPECT_EQ(engine::apply(g, "ab"), "ab");
  EXPECT_EQ(engine::apply(g, text + "c"), std::nullopt);
  EXPECT_EQ(apply(epsilon_cycle(true), "a"), "ywa");
}
}  // namespace
}  // namespace voxlet::itn::fst::engine
