/* Loaded with LD_PRELOAD by the tests of a slow disk: write() and pwrite()
 * to a file under $CORVEL_SLOW_WRITE_DIR take corvel_slow_write_set_ms()
 * milliseconds longer, as on a disk that cannot keep up. A process of its
 * own (a recording the test kills) starts slowed by $CORVEL_SLOW_WRITE_MS.
 * With $CORVEL_SLOW_WRITE_CONTROL naming a file of four bytes, the delay
 * lives there, shared by the test and every process it starts: setting it
 * in one slows (or speeds) the disk for all of them at once.
 * With corvel_slow_write_one_at_a_time(1) the slowed disk is one disk for
 * every writer in this process, as a real one is: its writes are made one
 * at a time, in the order they came, so each writer's writes wait behind
 * the others'. Each such write is noted, in the order of its turn
 * (corvel_slow_write_log): the file's name, its bytes, when it asked for
 * the disk, began and ended, and which writes were ahead of it, so a test
 * can tell whose writes waited behind whose.
 * Reads of such a file (read(), pread()) can be slowed too, to
 * corvel_slow_read_set_rate() bytes a second, as on a disk that reads
 * slowly: each read takes as long as its bytes would.
 * With corvel_fail_writes_set(prefix, error) the disk fails writes to its
 * files whose names begin with `prefix` (a hidden rewrite's, say) with
 * `error` (EIO, as a failing disk does), the rest of it still writing;
 * 0 ends that.
 * Flushes can be slowed apart from writes, as on a disk that takes writes
 * into its cache at once but is slow to make them durable:
 * corvel_slow_sync_set_ms() makes fsync(), fdatasync() and syncfs() of a
 * file or folder under $CORVEL_SLOW_WRITE_DIR take that much longer, and
 * corvel_slow_names_set_ms() does the same for the folder's changes of
 * names (rename() into it, a file made there with open(O_CREAT)), which a
 * journalling disk commits as it flushes. Both live beside the write delay
 * in the control file, shared with the processes the test starts.
 * Every other write and read is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_int delayMs;
static atomic_int oneAtATime;
static pthread_mutex_t diskLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t diskTurn = PTHREAD_COND_INITIALIZER;
static unsigned long nextTicket;
static unsigned long serving;

/* Laid out as the tests read it (SmallDisk::DiskWrite). */
struct corvel_slow_write_entry {
  char name[96];        /* the file's name, without its folder */
  long long bytes;      /* asked to be written */
  unsigned long ticket; /* its place in the disk's order */
  unsigned long ahead;  /* the first write ahead of it: it waited behind [ahead, ticket) */
  double asked, began, done; /* CLOCK_MONOTONIC seconds; done 0 while it is made */
};
#define LOG_SIZE 65536
static struct corvel_slow_write_entry writeLog[LOG_SIZE];

static double monotonicNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Copies the noted writes from ticket `from` on, at most `most`, into
 * `out`; returns how many. The oldest are forgotten past LOG_SIZE. */
unsigned long corvel_slow_write_log(struct corvel_slow_write_entry* out, unsigned long from, unsigned long most) {
  pthread_mutex_lock(&diskLock);
  if (nextTicket > LOG_SIZE && from < nextTicket - LOG_SIZE) from = nextTicket - LOG_SIZE;
  unsigned long n = 0;
  for (unsigned long t = from; t < nextTicket && n < most; ++t, ++n) out[n] = writeLog[t % LOG_SIZE];
  pthread_mutex_unlock(&diskLock);
  return n;
}

void corvel_slow_write_one_at_a_time(int on) { atomic_store(&oneAtATime, on); }
/* The control file's delays, when there is one: the write's, the flush's
 * and the names'. A control file of four bytes holds the write's alone. */
static atomic_int* shared;
static atomic_int* sharedSync;
static atomic_int* sharedNames;
static atomic_int syncMs;
static atomic_int namesMs;

void corvel_slow_write_set_ms(int ms) {
  atomic_store(&delayMs, ms);
  if (shared) atomic_store(shared, ms);
}

void corvel_slow_sync_set_ms(int ms) {
  atomic_store(&syncMs, ms);
  if (sharedSync) atomic_store(sharedSync, ms);
}

void corvel_slow_names_set_ms(int ms) {
  atomic_store(&namesMs, ms);
  if (sharedNames) atomic_store(sharedNames, ms);
}

static int syncDelay(void) { return sharedSync ? atomic_load(sharedSync) : atomic_load(&syncMs); }
static int namesDelay(void) { return sharedNames ? atomic_load(sharedNames) : atomic_load(&namesMs); }

__attribute__((constructor)) static void startSlowed(void) {
  const char* control = getenv("CORVEL_SLOW_WRITE_CONTROL");
  if (control && *control) {
    const int fd = open(control, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      const off_t size = lseek(fd, 0, SEEK_END);
      const size_t mapped = size >= (off_t)(3 * sizeof(atomic_int)) ? 3 * sizeof(atomic_int) : sizeof(atomic_int);
      void* map = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
        shared = (atomic_int*)map;
        if (mapped > sizeof(atomic_int)) {
          sharedSync = shared + 1;
          sharedNames = shared + 2;
        }
      }
      close(fd);
    }
  }
  const char* ms = getenv("CORVEL_SLOW_WRITE_MS");
  if (ms && *ms) corvel_slow_write_set_ms(atoi(ms));
  const char* sync = getenv("CORVEL_SLOW_SYNC_MS");
  if (sync && *sync) corvel_slow_sync_set_ms(atoi(sync));
}

static atomic_long readRate;

void corvel_slow_read_set_rate(long bytesPerSecond) { atomic_store(&readRate, bytesPerSecond); }

/* The path of the file `fd` writes, into `target` (PATH_MAX bytes); 0 when
 * it has none. */
static int pathOf(int fd, char* target) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, PATH_MAX - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  return 1;
}

/* Whether `fd` is a file under $CORVEL_SLOW_WRITE_DIR; its name (without
 * the folder) goes to `name`, when given. */
static int onTheDisk(int fd, char* name, size_t nameSize) {
  const char* dir = getenv("CORVEL_SLOW_WRITE_DIR");
  if (!dir || !*dir) return 0;
  char target[PATH_MAX];
  if (!pathOf(fd, target) || strncmp(target, dir, strlen(dir)) != 0) return 0;
  if (name) {
    const char* slash = strrchr(target, '/');
    snprintf(name, nameSize, "%s", slash ? slash + 1 : target);
  }
  return 1;
}

static pthread_mutex_t failLock = PTHREAD_MUTEX_INITIALIZER;
static char failPrefix[NAME_MAX + 1];
static atomic_int failError;

void corvel_fail_writes_set(const char* prefix, int error) {
  pthread_mutex_lock(&failLock);
  snprintf(failPrefix, sizeof failPrefix, "%s", prefix ? prefix : "");
  pthread_mutex_unlock(&failLock);
  atomic_store(&failError, error);
}

/* The error a write to fd fails with, or 0 when it is made. */
static int refusal(int fd) {
  const int error = atomic_load(&failError);
  char name[NAME_MAX + 1];
  if (error == 0 || !onTheDisk(fd, name, sizeof name)) return 0;
  pthread_mutex_lock(&failLock);
  const int match = failPrefix[0] != 0 && strncmp(name, failPrefix, strlen(failPrefix)) == 0;
  pthread_mutex_unlock(&failLock);
  return match ? error : 0;
}

static void pauseFor(long long ns) {
  struct timespec pause = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

/* Slows a write of `bytes` to fd; returns whether it holds the disk's
 * turn, which endTurn() gives back once the write is made. */
static int slowDown(int fd, size_t bytes) {
  const int ms = shared ? atomic_load(shared) : atomic_load(&delayMs);
  char name[96];
  if (ms <= 0 || !onTheDisk(fd, name, sizeof name)) return 0;
  const int turn = atomic_load(&oneAtATime);
  if (turn) {
    const double asked = monotonicNow();
    pthread_mutex_lock(&diskLock);
    const unsigned long mine = nextTicket++;
    struct corvel_slow_write_entry* noted = &writeLog[mine % LOG_SIZE];
    memcpy(noted->name, name, sizeof name);
    noted->bytes = (long long)bytes;
    noted->ticket = mine;
    noted->ahead = serving;
    noted->asked = asked;
    noted->began = noted->done = 0;
    while (mine != serving) pthread_cond_wait(&diskTurn, &diskLock);
    noted->began = monotonicNow();
    pthread_mutex_unlock(&diskLock);
  }
  pauseFor((long long)ms * 1000000LL);
  return turn;
}

static void endTurn(int turn) {
  if (!turn) return;
  pthread_mutex_lock(&diskLock);
  writeLog[serving % LOG_SIZE].done = monotonicNow();
  ++serving;
  pthread_cond_broadcast(&diskTurn);
  pthread_mutex_unlock(&diskLock);
}

static void slowRead(int fd, ssize_t bytes) {
  const long rate = atomic_load(&readRate);
  if (rate <= 0 || bytes <= 0 || !onTheDisk(fd, NULL, 0)) return;
  pauseFor((long long)bytes * 1000000000LL / rate);
}

ssize_t read(int fd, void* data, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const ssize_t n = real(fd, data, size);
  slowRead(fd, n);
  return n;
}

ssize_t pread(int fd, void* data, size_t size, off_t at) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  const ssize_t n = real(fd, data, size, at);
  slowRead(fd, n);
  return n;
}

ssize_t pread64(int fd, void* data, size_t size, off_t at) { return pread(fd, data, size, at); }

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const int refused = refusal(fd);
  if (refused) {
    errno = refused;
    return -1;
  }
  const int turn = slowDown(fd, size);
  const ssize_t n = real(fd, data, size);
  endTurn(turn);
  return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  const int refused = refusal(fd);
  if (refused) {
    errno = refused;
    return -1;
  }
  const int turn = slowDown(fd, size);
  const ssize_t n = real(fd, data, size, at);
  endTurn(turn);
  return n;
}

/* Flushes of the slowed disk. */

static void slowFlush(int fd) {
  const int ms = syncDelay();
  if (ms > 0 && onTheDisk(fd, NULL, 0)) pauseFor((long long)ms * 1000000LL);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  slowFlush(fd);
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  slowFlush(fd);
  return real(fd);
}

int syncfs(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  slowFlush(fd);
  return real(fd);
}

/* Changes of names in the slowed disk's folders. */

/* Whether `path` names an entry of a folder under $CORVEL_SLOW_WRITE_DIR,
 * its folder's links resolved (the tests reach the disk through one). */
static int namedOnTheDisk(const char* path) {
  const char* dir = getenv("CORVEL_SLOW_WRITE_DIR");
  if (!dir || !*dir || !path) return 0;
  char folder[PATH_MAX];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash == NULL) {
    snprintf(folder, sizeof folder, ".");
  } else if (slash == folder) {
    folder[1] = 0;
  } else {
    *slash = 0;
  }
  char resolved[PATH_MAX];
  if (!realpath(folder, resolved)) return 0;
  return strncmp(resolved, dir, strlen(dir)) == 0;
}

static void slowName(const char* path) {
  const int ms = namesDelay();
  if (ms > 0 && namedOnTheDisk(path)) pauseFor((long long)ms * 1000000LL);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  slowName(to);
  return real(from, to);
}

static int openWith(const char* symbol, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
  if (flags & O_CREAT) slowName(path);
  return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  return openWith("open64", path, flags, mode);
}
