// The model set a Chatterbox manager has loaded: absent until a load
// succeeds, then read by every later call. A lock guards it and is never held
// while a load or a synthesis runs, so calls may interleave; a load that
// finishes later replaces the set of one that finished earlier.
#pragma once

#include <mutex>
#include <optional>

namespace voxlet::tts {

template <class Models>
class ChatterboxLoadedModels {
 public:
  bool has() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
  }
  // A copy (the sets share their large parts), or nothing.
  std::optional<Models> get() const {
    std::lock_guard lock(mutex_);
    return models_;
  }
  void set(Models models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Models> models_;
};

}  // namespace voxlet::tts
