/*
 * Pins the channel name of one room to a digest computed outside the code, and checks its shape
 * and its sensitivity to letter case.
 */
#include "src/core/internet/signal_topic.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(SignalTopicTest, NameHashesTheRoomByteForByte) {
  // printf '%s' 'corvel-signal:k3J9xQ2mP7vR4tWz' | sha256sum, first 32 digits.
  const std::string name = SignalTopic::name("k3J9xQ2mP7vR4tWz");
  EXPECT_EQ(name, "cv-c3938f443aab95b30b2eea480ea7904b");
  // 3 characters of prefix and 2 hex digits for each of 16 bytes: 3 + 32 = 35.
  EXPECT_EQ(name.size(), 35u);
  EXPECT_EQ(name.rfind("cv-", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(SignalTopic::name("k3J9xQ2mP7vR4tWz"), name);
  EXPECT_NE(SignalTopic::name("k3J9xQ2mP7vR4tWZ"), name);
  EXPECT_NE(SignalTopic::name("K3J9xQ2mP7vR4tWz"), name);
  EXPECT_EQ(SignalTopic::event, "signal");
}

}  // namespace
}  // namespace corvel::core
