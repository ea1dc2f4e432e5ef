/* Loaded with LD_PRELOAD by the tests of a machine too busy to run a thread
 * on: once corvel_preempt_set() switches it on, every thread whose name
 * begins with the given prefix (GStreamer names a streaming thread after its
 * element: "appsrc3:src") loses the processor for `ms` milliseconds each
 * time it lets go of a lock (GLib's or a pthread one: a plugin may bundle
 * a library that locks on its own) inside the named library (a GStreamer
 * plugin, "libgstwebrtc.so"), as a thread of a busy machine may at any
 * moment. A thread that meant to go on using an object it has just unlocked
 * then finds whatever the other threads did to it meanwhile: the rare
 * interleaving, every time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char prefix[16];
static char library[64];
static atomic_int delayMs;
/* Which unlocks put a thread off: 1, GLib's; 2, pthread's. */
static atomic_int kinds;
static atomic_long preempted;
/* The threads held since the last corvel_preempt_set(), and whether only
 * they are held from now on. */
static pthread_t heldThreads[32];
static int heldCount;
static atomic_int onlyThoseHeld;
static atomic_uintptr_t libraryStart, libraryEnd;

void corvel_preempt_set(const char* threadPrefix, const char* libraryName, int ms, int lockKinds) {
  pthread_mutex_lock(&lock);
  strncpy(prefix, threadPrefix ? threadPrefix : "", sizeof prefix - 1);
  if (strncmp(library, libraryName ? libraryName : "", sizeof library) != 0) {
    strncpy(library, libraryName ? libraryName : "", sizeof library - 1);
    atomic_store(&libraryEnd, 0);
  }
  heldCount = 0;
  atomic_store(&onlyThoseHeld, 0);
  pthread_mutex_unlock(&lock);
  atomic_store(&kinds, lockKinds);
  atomic_store(&delayMs, ms);
}

/* From now on only the threads already held are held. */
void corvel_preempt_keep_held(void) { atomic_store(&onlyThoseHeld, 1); }

/* Times a thread was held back since the process started. */
long corvel_preempt_count(void) { return atomic_load(&preempted); }

static int findRange(struct dl_phdr_info* info, size_t size, void* base) {
  (void)size;
  if ((void*)info->dlpi_addr != base) return 0;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* p = &info->dlpi_phdr[i];
    if (p->p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + p->p_vaddr;
    if (start < lo) lo = start;
    if (start + p->p_memsz > hi) hi = start + p->p_memsz;
  }
  atomic_store(&libraryStart, lo);
  atomic_store(&libraryEnd, hi);
  return 1;
}

/* Whether `code` lies in the library named (a plugin, loaded late). */
static int inLibrary(uintptr_t code) {
  if (atomic_load(&libraryEnd) == 0) {
    Dl_info info;
    if (dladdr((void*)code, &info) == 0 || info.dli_fname == NULL) return 0;
    const char* slash = strrchr(info.dli_fname, '/');
    pthread_mutex_lock(&lock);
    const int named = strcmp(slash ? slash + 1 : info.dli_fname, library) == 0;
    pthread_mutex_unlock(&lock);
    if (!named) return 0;
    dl_iterate_phdr(findRange, info.dli_fbase);
  }
  return code >= atomic_load(&libraryStart) && code < atomic_load(&libraryEnd);
}

/* Puts the calling thread off if it is one named and `code`, the caller of
 * the unlock, lies in the library named. */
static void maybeHold(uintptr_t code, int kind) {
  /* The checks below lock and unlock a pthread mutex themselves. */
  static __thread int inside;
  const int ms = atomic_load(&delayMs);
  if (ms <= 0 || inside || (atomic_load(&kinds) & kind) == 0) return;
  inside = 1;
  if (!inLibrary(code)) {
    inside = 0;
    return;
  }
  char name[16] = {0};
  char wanted[16];
  pthread_getname_np(pthread_self(), name, sizeof name);
  pthread_mutex_lock(&lock);
  memcpy(wanted, prefix, sizeof wanted);
  int match = wanted[0] != 0 && strncmp(name, wanted, strlen(wanted)) == 0;
  if (match) {
    int known = 0;
    for (int i = 0; i < heldCount && !known; ++i) known = pthread_equal(heldThreads[i], pthread_self());
    if (atomic_load(&onlyThoseHeld)) {
      match = known;
    } else if (!known && heldCount < (int)(sizeof heldThreads / sizeof heldThreads[0])) {
      heldThreads[heldCount++] = pthread_self();
    }
  }
  pthread_mutex_unlock(&lock);
  inside = 0;
  if (!match) return;
  atomic_fetch_add(&preempted, 1);
  const struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

void g_mutex_unlock(void* mutex) {
  typedef void (*Unlock)(void*);
  static _Atomic(Unlock) real;
  Unlock unlock = atomic_load(&real);
  if (unlock == NULL) {
    unlock = (Unlock)dlsym(RTLD_NEXT, "g_mutex_unlock");
    atomic_store(&real, unlock);
  }
  unlock(mutex);
  maybeHold((uintptr_t)__builtin_return_address(0), 1);
}

/* glibc's own, for the unlocks the lookup of the next one makes itself. */
extern int __pthread_mutex_unlock(pthread_mutex_t* mutex);

/* The next one is a sanitizer's, where there is one, so it still sees every
 * unlock. */
int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  typedef int (*Unlock)(pthread_mutex_t*);
  static _Atomic(Unlock) real;
  static __thread int resolving;
  Unlock unlock = atomic_load(&real);
  if (unlock == NULL) {
    if (resolving) return __pthread_mutex_unlock(mutex);
    resolving = 1;
    unlock = (Unlock)dlsym(RTLD_NEXT, "pthread_mutex_unlock");
    resolving = 0;
    atomic_store(&real, unlock);
  }
  const int result = unlock(mutex);
  maybeHold((uintptr_t)__builtin_return_address(0), 2);
  return result;
}
