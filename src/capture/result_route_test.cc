/*
 * Checks that closing a route drops both its queued and its later results while another route
 * still delivers.
 */
#include "src/capture/result_route.h"

#include <gtest/gtest.h>

#include <thread>

#include "src/base/main_thread.h"

namespace corvel::capture {
namespace {

TEST(ResultRoute, DropsWhatArrivesForASessionNoLongerOpen) {
  base::MainThread::markCurrentThreadAsMain();
  base::MainThread::runPending();
  std::vector<std::string> applied;
  ResultRoute first;
  first.post([&] { applied.push_back("first, in time"); });
  base::MainThread::runPending();
  // Posted from a worker before the session was replaced, run after.
  std::thread([&, first] { first.post([&] { applied.push_back("first, late"); }); }).join();
  // join() has returned, so the late result is queued but not yet run. The close reaches it
  // through the state shared with the worker's copy of the route.
  ResultRoute second;
  first.close();
  second.post([&] { applied.push_back("second"); });
  first.post([&] { applied.push_back("first, after the close"); });
  base::MainThread::runPending();
  EXPECT_EQ(applied, (std::vector<std::string>{"first, in time", "second"}));
  EXPECT_FALSE(first.isOpen());
  EXPECT_TRUE(second.isOpen());
}

}  // namespace
}  // namespace corvel::capture
