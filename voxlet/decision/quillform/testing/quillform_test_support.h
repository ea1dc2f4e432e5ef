// Test support for the multiple-choice scorer.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "voxlet/decision/quillform/quillform_types.h"

namespace voxlet::testing {

// The QuillformError a call throws; a test failure (and a placeholder) when
// it throws none.
inline QuillformError quillformErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuillformError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return QuillformError::emptyContext();
}

}  // namespace voxlet::testing
