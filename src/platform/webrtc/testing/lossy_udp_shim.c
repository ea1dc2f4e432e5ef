/* Loaded with LD_PRELOAD by the tests of a path that loses packets: once
 * corvel_lossy_udp_set() switches it on, datagrams of at least `minBytes`
 * (and at most `maxBytes`, when that is not 0) that the process sends on UDP
 * sockets are dropped in bursts of `burst` consecutive ones, a burst
 * starting at about `perMille` of them, at positions drawn from `seed`;
 * with `fromPort`, only those sent from the socket bound to that port. The
 * send reports success, as a datagram lost on the way would. Datagrams of
 * other sizes (by default the small ones: ICE checks, RTCP feedback) and
 * every other socket are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int perMilleOn;
static int burstLength = 1;
static size_t minSize;
static size_t maxSize;
static int fromPortOnly;
static uint64_t state;
static int burstLeft;
static long droppedCount;
static long passedCount;

void corvel_lossy_udp_set(int perMille, int burst, unsigned seed, int minBytes, int maxBytes, int fromPort) {
  pthread_mutex_lock(&lock);
  perMilleOn = perMille;
  burstLength = burst > 0 ? burst : 1;
  minSize = minBytes > 0 ? (size_t)minBytes : 0;
  maxSize = maxBytes > 0 ? (size_t)maxBytes : 0;
  fromPortOnly = fromPort;
  state = 0x9E3779B97F4A7C15ull ^ seed;
  burstLeft = 0;
  pthread_mutex_unlock(&lock);
}

/* Datagrams dropped / let through (of those it may drop) since the last set. */
long corvel_lossy_udp_dropped(void) {
  pthread_mutex_lock(&lock);
  const long n = droppedCount;
  pthread_mutex_unlock(&lock);
  return n;
}
long corvel_lossy_udp_passed(void) {
  pthread_mutex_lock(&lock);
  const long n = passedCount;
  pthread_mutex_unlock(&lock);
  return n;
}
void corvel_lossy_udp_reset_counts(void) {
  pthread_mutex_lock(&lock);
  droppedCount = passedCount = 0;
  pthread_mutex_unlock(&lock);
}

static uint64_t next(void) {
  /* xorshift64* */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

static int isUdp(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

static int localPort(int fd) {
  struct sockaddr_storage address;
  socklen_t size = sizeof address;
  if (getsockname(fd, (struct sockaddr*)&address, &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(((struct sockaddr_in*)&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(((struct sockaddr_in6*)&address)->sin6_port);
  return 0;
}

static int drop(int fd, size_t size) {
  pthread_mutex_lock(&lock);
  const int on = perMilleOn > 0 && size >= minSize && (maxSize == 0 || size <= maxSize);
  const int port = fromPortOnly;
  pthread_mutex_unlock(&lock);
  if (!on || !isUdp(fd)) return 0;
  if (port != 0 && localPort(fd) != port) return 0;
  pthread_mutex_lock(&lock);
  int out = 0;
  if (perMilleOn > 0) {
    if (burstLeft == 0 && (int)(next() % 1000) < perMilleOn) burstLeft = burstLength;
    if (burstLeft > 0) {
      --burstLeft;
      out = 1;
      ++droppedCount;
    } else {
      ++passedCount;
    }
  }
  pthread_mutex_unlock(&lock);
  return out;
}

static size_t messageSize(const struct msghdr* m) {
  size_t n = 0;
  for (size_t i = 0; i < m->msg_iovlen; ++i) n += m->msg_iov[i].iov_len;
  return n;
}

ssize_t sendmsg(int fd, const struct msghdr* m, int flags) {
  static ssize_t (*real)(int, const struct msghdr*, int);
  if (!real) real = (ssize_t(*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
  const size_t size = messageSize(m);
  if (drop(fd, size)) return (ssize_t)size;
  return real(fd, m, flags);
}

int sendmmsg(int fd, struct mmsghdr* v, unsigned int n, int flags) {
  static int (*real)(int, struct mmsghdr*, unsigned int, int);
  if (!real) real = (int (*)(int, struct mmsghdr*, unsigned int, int))dlsym(RTLD_NEXT, "sendmmsg");
  /* One at a time, so a dropped one in the middle still reports as sent. */
  for (unsigned int i = 0; i < n; ++i) {
    const size_t size = messageSize(&v[i].msg_hdr);
    if (drop(fd, size)) {
      v[i].msg_len = (unsigned int)size;
      continue;
    }
    const int sent = real(fd, &v[i], 1, flags);
    if (sent <= 0) return i > 0 ? (int)i : sent;
  }
  return (int)n;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t toSize) {
  static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "sendto");
  if (drop(fd, size)) return (ssize_t)size;
  return real(fd, data, size, flags, to, toSize);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (!real) real = (ssize_t(*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  if (drop(fd, size)) return (ssize_t)size;
  return real(fd, data, size, flags);
}
