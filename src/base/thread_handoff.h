// Marks where our data crosses threads through a library the thread sanitizer
// cannot see into. GLib's mutexes and queues are futex-based and the library is
// not instrumented, so data handed to a GLib or GStreamer thread (a callback's
// box, a promise, a buffer) looks unordered to the sanitizer although GLib does
// order it. handedOver(key) goes right before the hand-off, tookOver(key) first
// thing on the thread that receives it; both are empty outside that build.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace corvel::base {

inline void handedOver([[maybe_unused]] const void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(key));
#endif
}

inline void tookOver([[maybe_unused]] const void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace corvel::base
