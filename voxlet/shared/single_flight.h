// SingleFlight: at most one run of a piece of work per key at a time. A call
// for a key whose work is under way waits for that run to end (not for any
// other key) and returns false, so that the caller looks again at what the run
// left behind; a run that threw leaves nothing, and the next look runs it
// anew. Used for downloads that must not hold a store's state lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

namespace voxlet {

template <class Key>
class SingleFlight {
 public:
  // True when this call ran `work` (its exception passes through); false when
  // it waited for another call's run of the same key.
  template <class Work>
  bool run(const Key& key, Work&& work) {
    {
      std::unique_lock lock(mutex_);
      if (running_.count(key)) {
        changed_.wait(lock, [&] { return !running_.count(key); });
        return false;
      }
      running_.insert(key);
    }
    struct Done {
      SingleFlight& flight;
      const Key& key;
      ~Done() {
        std::lock_guard lock(flight.mutex_);
        flight.running_.erase(key);
        flight.changed_.notify_all();
      }
    } done{*this, key};
    work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Key> running_;
};

}  // namespace voxlet
