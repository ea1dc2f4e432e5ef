#include "src/platform/net/web_socket_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace corvel::platform {
namespace {

TEST(WebSocketTransport, TransportsMadeAndDroppedWhileTheProcessExitsAreHarmless) {
  // A connection torn down on another thread as a tool exits mid-session:
  // its TLS context goes after the exit handlers have run.
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) makeWebSocketTransport().reset();
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvel::platform
