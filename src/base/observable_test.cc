#include "src/base/observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::base {
namespace {

TEST(Observable, EqualAssignmentIsSilentChangesNotify) {
  Observable<std::string> title{"a"};
  int told = 0;
  auto sub = title.subscribe([&] { ++told; });
  title.set("a");
  EXPECT_EQ(told, 0);
  title.set("b");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(*title, "b");
}

TEST(Observable, InPlaceChangeAlwaysNotifies) {
  Observable<std::vector<int>> words;
  int told = 0;
  auto sub = words.subscribe([&] { ++told; });
  words.modify([](auto& w) { w.push_back(1); });
  words.modify([](auto&) {});  // same value afterwards, still a change in place
  EXPECT_EQ(told, 2);
  EXPECT_EQ(words.modify([](auto& w) { return w.size(); }), 1u);
}

TEST(Observable, CancelledObserversAreNotCalled) {
  Observable<int> value;
  int first = 0, second = 0;
  Subscription b;
  auto a = value.subscribe([&] {
    ++first;
    b.cancel();  // cancelled during the notification: not called afterwards
  });
  b = value.subscribe([&] { ++second; });
  value.set(1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  a.cancel();
  value.set(2);
  EXPECT_EQ(first, 1);
  {
    auto scoped = value.subscribe([&] { ++second; });
  }
  value.set(3);
  EXPECT_EQ(second, 0);
}

TEST(Observable, SubscriptionMayOutliveTheValue) {
  Subscription sub;
  {
    Observable<int> value;
    sub = value.subscribe([] {});
  }
  sub.cancel();  // must not touch the destroyed value
}

}  // namespace
}  // namespace corvel::base
