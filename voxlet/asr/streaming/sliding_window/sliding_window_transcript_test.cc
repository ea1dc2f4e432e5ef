#include "voxlet/asr/streaming/sliding_window/sliding_window_transcript.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using T = SlidingWindowTranscript;

T withWindows(const std::vector<std::pair<std::string, bool>>& windows) {
  T t;
  int64_t id = 1;
  for (const auto& [text, confirmed] : windows) {
    std::vector<int64_t> tokens;
    for (size_t i = 0, n = text.empty() ? 0 : std::count(text.begin(), text.end(), ' ') + 1; i < n; ++i)
      tokens.push_back(id++);
    t.appendTokens(tokens, {});
    t.update(text, confirmed);
  }
  return t;
}

TEST(SlidingWindowTranscriptTest, ConfirmedWindowsPromoteWhatCameBefore) {
  struct Case {
    std::vector<std::pair<std::string, bool>> windows;
    const char* confirmed;
    const char* volatileText;
  };
  const Case cases[] = {
      {{{"hello world", false}, {"again", true}}, "hello world", "again"},
      {{{"hello world", false}, {"again", false}}, "", "hello world again"},
      {{{"one", true}, {"two", true}, {"three", false}}, "one", "two three"},
      {{{"one", true}, {"two", true}, {"three", true}}, "one two", "three"},
      {{{"one", false}, {"", false}}, "", "one"},     // an empty window changes nothing
      {{{"one", false}, {"", true}}, "one", ""},      // a confirmed empty window promotes
      {{{"", true}, {"", true}}, "", ""},
  };
  for (const auto& c : cases) {
    const T t = withWindows(c.windows);
    EXPECT_EQ(t.confirmedTranscript(), c.confirmed);
    EXPECT_EQ(t.volatileTranscript(), c.volatileText);
  }
}

TEST(SlidingWindowTranscriptTest, TakingBackCutsTheVolatileEnd) {
  struct Case {
    const char* volatileText;
    std::optional<std::string> lastRendered;
    const char* removed;
    const char* after;
  };
  const Case cases[] = {
      {"hello world", std::nullopt, "world", "hello"},
      {"world", std::nullopt, "world", ""},
      {"hello worlds", "worlds", "world", "hello"},   // the rendered last word is the second candidate
      {"hello World", std::nullopt, "world", "hello World"},  // exact comparison
      {"helloworld", std::nullopt, "world", "helloworld"},    // only a whole word
      {"a b", "b", "x", "a"},
  };
  for (const auto& c : cases) {
    T t = withWindows({{c.volatileText, false}});
    t.setLastRenderedWord(c.lastRendered);
    t.takeBack(c.removed);
    EXPECT_EQ(t.volatileTranscript(), c.after) << c.volatileText;
  }
}

TEST(SlidingWindowTranscriptTest, TheSeamNeverReachesIntoConfirmedText) {
  // "one two" confirmed, then an empty confirmed window: the history's last
  // word is confirmed text and the volatile transcript is empty.
  T t = withWindows({{"one two", false}, {"three", true}, {"", true}});
  EXPECT_EQ(t.confirmedTranscript(), "one two three");
  EXPECT_EQ(t.confirmedTokenCount(), 3);
  // Dropping the last token would undo confirmed text: the history keeps it
  // and the window leaves out its own copy of the word instead.
  EXPECT_EQ(t.planSeam(1, 3), (T::SeamPlan{0, true}));

  T u = withWindows({{"one", true}, {"two three", false}});
  EXPECT_EQ(u.planSeam(1, 3), (T::SeamPlan{1, false}));
  EXPECT_EQ(u.planSeam(2, 3), (T::SeamPlan{2, false}));
  EXPECT_EQ(u.planSeam(3, 3), T::SeamPlan{});   // the whole history: nothing
  EXPECT_EQ(u.planSeam(0, 3), T::SeamPlan{});
  EXPECT_EQ(u.planSeam(2, 2), T::SeamPlan{});   // all of what the recognizer was shown
  EXPECT_EQ(u.removeTrailingTokens(2), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(u.tokens(), (std::vector<int64_t>{1}));
  EXPECT_EQ(u.timestamps().size(), 1u);
}

TEST(SlidingWindowTranscriptTest, TheWindowsCopyOfAConfirmedWordIsLeftOut) {
  const std::string M = "\u2581";
  std::vector<int64_t> tokens{7, 8, 9, 10}, frames{50, 51, 53};
  std::vector<float> conf{0.9f, 0.8f, 0.7f, 0.6f};
  T::dropLeadingWord({M + "wor", "ld", M + "next", "."}, tokens, frames, conf);
  EXPECT_EQ(tokens, (std::vector<int64_t>{9, 10}));
  EXPECT_EQ(frames, (std::vector<int64_t>{53}));
  EXPECT_EQ(conf, (std::vector<float>{0.7f, 0.6f}));
  std::vector<int64_t> none;
  std::vector<float> noConf;
  T::dropLeadingWord({}, none, none, noConf);
  EXPECT_TRUE(none.empty());
}

TEST(SlidingWindowTranscriptTest, TimestampsStayAlignedWithTokens) {
  T t;
  t.appendTokens({1, 2, 3}, {10, 11});
  EXPECT_EQ(t.timestamps(), (std::vector<int64_t>{10, 11, -1}));
  t.appendTokens({4}, {20, 21});
  EXPECT_EQ(t.timestamps(), (std::vector<int64_t>{10, 11, -1, 20}));
  EXPECT_EQ(T::applyGlobalFrameOffset({1, 2}, 1000), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(T::applyGlobalFrameOffset({1, 2}, 144000), (std::vector<int64_t>{113, 114}));
  EXPECT_EQ(T::appendingVolatile("", "b"), "b");
  EXPECT_EQ(T::appendingVolatile("a", ""), "a");
  EXPECT_EQ(T::appendingVolatile("a", "b"), "a b");
}

TEST(SlidingWindowTranscriptTest, RenderedLastWord) {
  using R = T::Replacement;
  EXPECT_EQ(T::renderedLastWord("we use kubernetes.", "we use Kubernetes.", {{"kubernetes", "Kubernetes", true}}),
            "Kubernetes");
  EXPECT_EQ(T::renderedLastWord("a b", "a c", {}), "c");
  EXPECT_EQ(T::renderedLastWord("  ", "x", {}), std::nullopt);
  // A replacement that is not applied, or has no word, leaves the rendered word.
  EXPECT_EQ(T::renderedLastWord("a b", "a B", {R{"b", "Q", false}}), "B");
  EXPECT_EQ(T::renderedLastWord("a b", "a B", {R{"b", std::nullopt, true}, R{"b", "Z", true}}), "Z");
  EXPECT_EQ(T::renderedLastWord("a b", "a B", {R{"b", "Z", true}, R{"b", "", true}}), "B");
}

}  // namespace
}  // namespace voxlet
