// Transducer application on small hand-made grammars: acceptance, empty
// outputs, weights (negative ones too), repaired UTF-8, and best paths
// through cycles that write output without reading input.
#include "voxlet/itn/fst/engine.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(TransducerApplication, ACycleOfNegativeWeightGivesNothing) {
  GrammarBuilder b;
  int s0 = b.addState(), s1 = b.addState(), s2 = b.addState();
  b.setStart(s0);
  b.addArc(s0, 'a', 'a', 0.0f, s1);
  b.addArc(s1, 0, 'x', -1.0f, s1);
  b.addArc(s1, 0, 0, 0.0f, s2);
  b.setFinal(s2);
  EXPECT_EQ(apply(b.build(), "a"), std::nullopt);
}

}  // namespace
}  // namespace voxlet::itn::fst::engine
