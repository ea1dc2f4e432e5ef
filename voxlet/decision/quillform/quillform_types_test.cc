/*
 * Pins down the exact arrays, messages and refusals of the scorer's value types, without a model.
 * The helpers ids() and slots() pad a short list to full width, so a case spells out only the
 * values that matter. The two tables of bad arguments go through quillformErrorOf(), which hands
 * back the thrown error for comparison by kind, number and text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "voxlet/decision/quillform/quillform_types.h"
#include "voxlet/decision/quillform/testing/quillform_test_support.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using voxlet::testing::quillformErrorOf;

std::vector<int32_t> ids(std::initializer_list<int32_t> head, size_t size) {
  std::vector<int32_t> out(head);
  out.resize(size, 0);
  return out;
}


TEST(QuillformError, Descriptions) {
  // The literal is split after \x93 because a hex escape takes every hex digit that follows and
  // would swallow the 32. The three escaped bytes are the en dash in UTF-8.
  EXPECT_STREQ(QuillformError::invalidOptionCount(33).what(), "QUILLFORM requires 2\xE2\x80\x93" "32 options; received 33.");
  EXPECT_STREQ(QuillformError::emptyOption(1).what(), "QUILLFORM option 1 is empty.");
  EXPECT_STREQ(QuillformError::invalidModel("x").what(), "Invalid QUILLFORM model: x");
  EXPECT_STREQ(QuillformError::invalidOutput("y").what(), "Invalid QUILLFORM output: y");
  EXPECT_STREQ(QuillformError::emptyContext().what(), "QUILLFORM requires a nonempty context.");
  EXPECT_EQ(QuillformError::emptyOption(1), QuillformError::emptyOption(1));
  EXPECT_FALSE(QuillformError::emptyOption(1) == QuillformError::emptyOption(2));
  // The same kind of payload under another error kind is a different error.
  EXPECT_FALSE(QuillformError::invalidModel("a") == QuillformError::invalidOutput("a"));
}

TEST(QuillformInput, EncodesBytesAsIdsPlusOne) {
  // The explicit length keeps the zero byte in the third option. It is stored as 1, which sets it
  // apart from the 0 of unused positions; the two bytes of the second option become 196 and 170.
  const QuillformInput in("abc", {"a", "\xC3\xA9", std::string("x\0y", 3)});
  EXPECT_EQ(in.contextIds, ids({98, 99, 100}, 224));
  EXPECT_FALSE(in.contextWasTruncated);
  EXPECT_EQ(std::vector<int32_t>(in.optionIds.begin(), in.optionIds.begin() + 96), ids({98}, 96));
  EXPECT_EQ(std::vector<int32_t>(in.optionIds.begin() + 96, in.optionIds.begin() + 192), ids({196, 170}, 96));
  EXPECT_EQ(std::vector<int32_t>(in.optionIds.begin() + 192, in.optionIds.begin() + 288), ids({121, 1, 122}, 96));
  // Rows 3 to 31 belong to no option and stay zero.
  EXPECT_EQ(std::vector<int32_t>(in.optionIds.begin() + 288, in.optionIds.end()), std::vector<int32_t>(3072 - 288, 0));
  EXPECT_EQ(in.optionMask, ids({1, 1, 1}, 32));
  EXPECT_TRUE(in.truncatedOptionIndices.empty());
  // Blanks count as content: each space, byte 32, becomes 33.
  const QuillformInput spaces("   ", {"a", "b"});
  EXPECT_EQ(spaces.contextIds, ids({33, 33, 33}, 224));
}

TEST(QuillformInput, TruncatesByBytes) {
  EXPECT_FALSE(QuillformInput(std::string(224, 'x'), {"a", "b"}).contextWasTruncated);
  // One byte over the limit sets the flag, and the ids are those of the first 224 bytes.
  const QuillformInput longContext(std::string(224, 'x') + "y", {"a", "b"});
  EXPECT_TRUE(longContext.contextWasTruncated);
  EXPECT_EQ(longContext.contextIds, std::vector<int32_t>(224, 'x' + 1));
  // The lengths are 96, 97, 1 and 200 bytes, so only options 1 and 3 exceed the limit of 96.
  const QuillformInput options("c", {std::string(96, 'a'), std::string(96, 'b') + "c", "d", std::string(200, 'e')});
  EXPECT_THAT(options.truncatedOptionIndices, ElementsAre(1, 3));
  EXPECT_EQ(std::vector<int32_t>(options.optionIds.begin() + 96, options.optionIds.begin() + 192),
            std::vector<int32_t>(96, 'b' + 1));
  // A two-byte character across the limit keeps its first byte.
  const QuillformInput straddle("c", {std::string(95, 'a') + "\xC3\xA9", "b"});
  EXPECT_EQ(straddle.optionIds[95], 0xC3 + 1);
  EXPECT_THAT(straddle.truncatedOptionIndices, ElementsAre(0));
}

TEST(QuillformInput, ChecksInOrder) {
  // The first case breaks two rules, an empty context and a single option, and must report the
  // context.
  const struct {
    const char* name;
    std::string context;
    std::vector<std::string> options;
    QuillformError expected;
  } cases[] = {
      {"empty context first", "", {"a"}, QuillformError::emptyContext()},
      {"one option", "c", {"a"}, QuillformError::invalidOptionCount(1)},
      {"no options", "c", {}, QuillformError::invalidOptionCount(0)},
      {"33 options", "c", std::vector<std::string>(33, "a"), QuillformError::invalidOptionCount(33)},
      {"an empty option", "c", {"a", ""}, QuillformError::emptyOption(1)},
      {"the first empty option", "c", {"a", "", ""}, QuillformError::emptyOption(1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillformErrorOf([&] { QuillformInput(c.context, c.options); }), c.expected) << c.name;
  // The upper bound itself is allowed.
  EXPECT_NO_THROW(QuillformInput("c", std::vector<std::string>(32, "a")));
}

std::vector<float> slots(std::initializer_list<float> head, float rest = 0.0f) {
  std::vector<float> out(head);
  out.resize(32, rest);
  return out;
}

TEST(QuillformOutput, Softmax) {
  const QuillformOutput out(slots({2, 1}), slots({0.7f, 0.3f}), 2);
  EXPECT_EQ(out.selectedIndex, 0);
  EXPECT_NEAR(out.probabilities[0], 0.731f, 1e-3);
  EXPECT_NEAR(out.probabilities[1], 0.269f, 1e-3);
  EXPECT_THAT(out.logits, ElementsAre(2, 1));
  EXPECT_THAT(out.rawProbabilities, ElementsAre(0.7f, 0.3f));
  // The 50s stand in slots past the three options and must not affect the choice; the tie goes to
  // the first option. The raw values add up to 0.6, which is accepted.
  const QuillformOutput ties(slots({1, 1, 1}, 50.0f), slots({0.2f, 0.2f, 0.2f}), 3);
  EXPECT_EQ(ties.selectedIndex, 0);
  EXPECT_THAT(ties.probabilities, ElementsAre(ties.probabilities[0], ties.probabilities[0], ties.probabilities[0]));
  EXPECT_EQ(QuillformOutput(slots({1, 3, 2}), slots({}), 3).selectedIndex, 1);
}

TEST(QuillformOutput, RefusesBadOutputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Sizes and count are checked first, then finiteness, range and unused slots. The 1.5 case
  // breaks both of the last two rules and must report the range.
  const struct {
    const char* name;
    std::vector<float> logits, raw;
    int64_t count;
    const char* text;
  } cases[] = {
      {"one option", slots({}), slots({}), 1, "Unexpected output size"},
      {"33 options", slots({}), slots({}), 33, "Unexpected output size"},
      {"short logits", std::vector<float>(31), slots({}), 2, "Unexpected output size"},
      {"long probabilities", slots({}), std::vector<float>(33), 2, "Unexpected output size"},
      {"NaN logit in an empty slot", slots({1, 2, 0, nan}), slots({}), 2, "Model outputs contain a nonfinite value"},
      {"infinite probability", slots({}), slots({inf}), 2, "Model outputs contain a nonfinite value"},
      {"probability 1.5 in an empty slot", slots({}), slots({0.5f, 0.5f, 1.5f}), 2,
       "Probabilities must be between zero and one"},
      {"negative probability", slots({}), slots({-0.1f}), 2, "Probabilities must be between zero and one"},
      {"mass in an empty slot", slots({}), slots({0.5f, 0.4f, 0.1f}), 2, "Padded options received probability mass"},
      {"tiny mass in an empty slot", slots({}), slots({0.5f, 0.5f, 1e-30f}), 2,
       "Padded options received probability mass"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillformErrorOf([&] { QuillformOutput(c.logits, c.raw, c.count); }), QuillformError::invalidOutput(c.text))
        << c.name;
}

}  // namespace
}  // namespace voxlet
