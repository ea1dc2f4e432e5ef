// A free() that holds small blocks back before they return to the heap, fills
// them with a pattern and checks the pattern when they leave (and at exit).
// Loaded with LD_PRELOAD into a test process, it catches stores into freed
// memory made by code no sanitizer instruments: glibc's pthread_once marking
// a freed once_flag done, GLib or libnice unlocking a mutex inside an object
// another thread already freed. Such a store lands in the pattern instead of
// in the next owner of the block; the guard then prints where the block was
// freed and aborts, so the test fails where it would otherwise crash later,
// elsewhere, once in a while.
//
// Only free() is replaced: a held block stays allocated as far as the heap
// knows, so the heap's own bookkeeping is untouched. GLib's slice allocator
// must be told to use malloc (G_SLICE=always-malloc) for its blocks to pass
// through here.
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void __libc_free(void* block);

namespace {

constexpr std::size_t kHeld = 1 << 16;     // blocks held back at once
constexpr std::size_t kLargest = 1024;     // larger blocks go straight back
constexpr int kFrames = 6;
constexpr unsigned char kPattern = 0xA5;

struct Held {
  void* block;
  std::size_t size;
  int frames;
  void* stack[kFrames];
};

Held* held = nullptr;
std::size_t first = 0;
std::size_t count = 0;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> ready{false};
// backtrace() may allocate and free on its first use.
thread_local bool inside = false;

void say(const char* text) {
  [[maybe_unused]] const auto written = ::write(2, text, std::strlen(text));
}

void check(const Held& h) {
  const auto* bytes = static_cast<const unsigned char*>(h.block);
  for (std::size_t i = 0; i < h.size; ++i) {
    if (bytes[i] == kPattern) continue;
    char line[256];
    std::uint32_t word = 0;
    if (const std::size_t at = i & ~std::size_t{3}; at + 4 <= h.size) std::memcpy(&word, bytes + at, 4);
    std::snprintf(line, sizeof line,
                  "freed-block guard: a block of %zu bytes at %p was written after it was freed "
                  "(offset %zu, word 0x%08x); it was freed at:\n",
                  h.size, h.block, i, word);
    say(line);
    backtrace_symbols_fd(h.stack, h.frames, 2);
    std::abort();
  }
}

__attribute__((constructor)) void start() {
  inside = true;
  void* warm[2];
  backtrace(warm, 2);
  held = static_cast<Held*>(std::calloc(kHeld, sizeof(Held)));
  inside = false;
  ready = held != nullptr;
}

__attribute__((destructor)) void finish() {
  pthread_mutex_lock(&lock);
  for (std::size_t i = 0; i < count; ++i) check(held[(first + i) % kHeld]);
  count = 0;
  ready = false;
  pthread_mutex_unlock(&lock);
}

}  // namespace

extern "C" void free(void* block) noexcept {
  if (block == nullptr) return;
  if (!ready || inside) {
    __libc_free(block);
    return;
  }
  const std::size_t size = malloc_usable_size(block);
  if (size > kLargest) {
    __libc_free(block);
    return;
  }
  inside = true;
  Held h;
  h.block = block;
  h.size = size;
  h.frames = backtrace(h.stack, kFrames);
  std::memset(block, kPattern, size);
  Held out{};
  pthread_mutex_lock(&lock);
  if (!ready) {
    pthread_mutex_unlock(&lock);
    inside = false;
    return;  // the process is ending: the block is simply not returned
  }
  if (count == kHeld) {
    out = held[first];
    held[first] = h;
    first = (first + 1) % kHeld;
  } else {
    held[(first + count) % kHeld] = h;
    ++count;
  }
  pthread_mutex_unlock(&lock);
  if (out.block != nullptr) {
    check(out);
    __libc_free(out.block);
  }
  inside = false;
}
