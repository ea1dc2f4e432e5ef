/*
 * Checks how chat text is trimmed and limited, how the log drops old messages and settles ids, and
 * what a message looks like as JSON. clean() is tested alone through a table; the log tests then
 * go through post(), each starting with its own empty ChatLog.
 */
#include "src/core/link/chat.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace chat_test {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ChatLogTest, Clean) {
  // A family emoji of several code points joined by zero-width joiners.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  };
  // The limit applies after trimming and counts inner spaces: 250 + 1 + 250 characters are 501 and
  // refused, while 500 with blanks around them pass. One family emoji is 18 bytes but a single
  // character, so 500 of them, 9000 bytes, still pass; a limit in bytes would refuse them.
  const std::vector<Case> cases = {
      {"blank", " \n\t \u00A0\u2003", std::nullopt},
      {"empty", "", std::nullopt},
      {"trimmed", "  word \n", std::string("word")},
      {"inner space kept", "\u3000a  b\u2028", std::string("a  b")},
      {"500", repeat("x", 500), repeat("x", 500)},
      {"501 refused", repeat("x", 501), std::nullopt},
      {"501 with the extra inside", repeat("x", 250) + " " + repeat("x", 250), std::nullopt},
      {"500 after trimming", "   " + repeat("y", 500) + "\n\n", repeat("y", 500)},
      {"500 emoji", repeat(family, 500), repeat(family, 500)},
      {"501 emoji", repeat(family, 501), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatLog::clean(c.text), c.want) << c.name;
}

TEST(ChatLogTest, PostKeepsTheNewest200InOrder) {
  ChatLog log;
  for (int i = 1; i <= 250; ++i) ASSERT_TRUE(log.post(std::to_string(i), "Host", std::nullopt, base::Date{double(i)}));
  ASSERT_EQ(log.messages().size(), 200u);
  // 250 posts against a limit of 200 drop the first 50, so the oldest left is number 51.
  EXPECT_EQ(log.messages().front().text, "51");
  EXPECT_EQ(log.messages().back().text, "250");
  EXPECT_EQ(log.messages().back().sentAt, base::Date{250});
}

TEST(ChatLogTest, RefusedPostChangesNothingAndIdsAreFresh) {
  ChatLog log;
  const base::Uuid viewer = base::Uuid::random();
  auto a = log.post("same", "Ben", viewer, base::Date{1});
  auto b = log.post("same", "Ben", viewer, base::Date{2});
  ASSERT_TRUE(a && b);
  // Equal text from the same author still makes two messages, each with an id of its own.
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->authorID, viewer);
  EXPECT_FALSE(log.post("   ", "Ben", viewer, base::Date{3}));
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST(ChatLogTest, TheSendersLineIdBecomesTheMessageIdUnlessTaken) {
  ChatLog log;
  const base::Uuid viewer = base::Uuid::random();
  const base::Uuid line = base::Uuid::random();
  auto first = log.post("same", "Ben", viewer, base::Date{1}, line);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, line);
  // A second line claiming an id already logged gets a fresh one, so ids stay unique.
  auto again = log.post("same", "Ben", viewer, base::Date{2}, line);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, line);
}

TEST(ChatMessageTest, JsonForm) {
  const base::Uuid id = *base::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
  const ChatMessage host{id, "Host", std::nullopt, "hi", base::Date{12.5}};
  // Keys come out sorted, and a message without an author id has no authorID entry at all, not a
  // null one.
  EXPECT_EQ(host.toJson().dump(), R"({"author":"Host","id":"0F0E0D0C-0B0A-4908-8706-050403020100","sentAt":12.5,"text":"hi"})");
  ChatMessage viewer = host;
  viewer.authorID = id;
  EXPECT_TRUE(viewer.toJson().contains("authorID"));
  EXPECT_EQ(ChatMessage::fromJson(viewer.toJson()), viewer);
  // sentAt is required: without it, reading throws rather than filling in a time.
  Json noSentAt = host.toJson();
  noSentAt.erase("sentAt");
  EXPECT_THROW(ChatMessage::fromJson(noSentAt), LinkDecodeError);
}

}  // namespace chat_test
}  // namespace corvel::core
