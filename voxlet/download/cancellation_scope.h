// A thread's cancellation for everything it runs, as a task carries its own:
// while a scope lasts, every token made on its thread without a parent (the
// default token of every download operation) is cancelled together with the
// scope's token. A model load deep inside an engine, which passes no token of
// its own, thus stops with the work that started it: its transfers wake, its
// retry pauses end. Scopes nest, and each ends on the thread that made it.
#pragma once

#include "voxlet/download/cancellation.h"

namespace voxlet::download {

class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

  // The innermost scope's token on this thread, or a fresh token.
  static CancellationToken current();

 private:
  CancellationToken token_;
  const CancellationToken* previous_;
};

}  // namespace voxlet::download
