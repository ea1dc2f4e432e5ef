// What a Chatterbox call failed with, for table tests: the error's detail
// (the message its description carries), "other: " and the text of any other
// exception, or "no error".
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"

namespace voxlet::tts::testing {

inline std::string chatterboxFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ChatterboxError& e) {
    return e.detail();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

}  // namespace voxlet::tts::testing
