#include "src/base/observable.h"

#include <gtest/gtest.h>

#include <memory>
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

// The subscription's cancel must not reach into a destroyed value's observer
// list (the sanitizer run catches a use after free here); it still releases
// what the observer holds, and leaves a value made afterwards untouched.
TEST(Observable, SubscriptionMayOutliveTheValue) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  int calls = 0;
  Subscription sub;
  {
    Observable<int> value;
    sub = value.subscribe([held = std::move(held), &calls] { ++calls; });
    value.set(1);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(watch.expired()) << "the live subscription still holds its observer";

  Observable<int> later;
  int laterCalls = 0;
  Subscription laterSub = later.subscribe([&] { ++laterCalls; });
  sub.cancel();
  EXPECT_TRUE(watch.expired()) << "cancel released the observer";
  sub.cancel();  // a second cancel is a no-op
  later.set(2);
  EXPECT_EQ(laterCalls, 1);
  EXPECT_EQ(calls, 1);

  // Destroying a moved-into subscription after its value is gone is the same.
  Subscription moved;
  {
    Observable<int> value;
    moved = value.subscribe([] {});
  }
  Subscription other = std::move(moved);
}

}  // namespace
}  // namespace corvel::base
