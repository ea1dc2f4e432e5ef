/* Loaded with LD_PRELOAD by the tests of a host on an older kernel: once
 * corvel_tcp_info_set() switches it on, the process's getsockopt(TCP_INFO)
 * fails (mode 1) or returns only the part an old kernel has, without the
 * window the peer offers (mode 2); once corvel_tcp_rto_max_refuse() does,
 * setsockopt(TCP_RTO_MAX_MS) fails as on a kernel before 6.15. Every other
 * option, and these while they are off, goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <stddef.h>
#include <stdatomic.h>
#include <sys/socket.h>

static atomic_int mode;
static atomic_long asked;
static atomic_int refuseRtoMax;
static atomic_long rtoMaxRefused;

/* TCP_RTO_MAX_MS, which Debian 12's headers do not name yet. */
enum { kTcpRtoMaxMs = 44 };

void corvel_tcp_rto_max_refuse(int refuse) { atomic_store(&refuseRtoMax, refuse); }

/* TCP_RTO_MAX_MS calls refused since it was loaded. */
long corvel_tcp_rto_max_refused(void) { return atomic_load(&rtoMaxRefused); }

int setsockopt(int socket, int level, int name, const void* value, socklen_t length) {
  typedef int (*Set)(int, int, int, const void*, socklen_t);
  static _Atomic(Set) real;
  Set set = atomic_load(&real);
  if (set == NULL) {
    set = (Set)dlsym(RTLD_NEXT, "setsockopt");
    atomic_store(&real, set);
  }
  if (level == IPPROTO_TCP && name == kTcpRtoMaxMs && atomic_load(&refuseRtoMax)) {
    atomic_fetch_add(&rtoMaxRefused, 1);
    errno = ENOPROTOOPT;
    return -1;
  }
  return set(socket, level, name, value, length);
}

void corvel_tcp_info_set(int how) { atomic_store(&mode, how); }

/* TCP_INFO calls answered by this library since it was loaded. */
long corvel_tcp_info_count(void) { return atomic_load(&asked); }

int getsockopt(int socket, int level, int name, void* value, socklen_t* length) {
  typedef int (*Get)(int, int, int, void*, socklen_t*);
  static _Atomic(Get) real;
  Get get = atomic_load(&real);
  if (get == NULL) {
    get = (Get)dlsym(RTLD_NEXT, "getsockopt");
    atomic_store(&real, get);
  }
  const int how = atomic_load(&mode);
  if (level != IPPROTO_TCP || name != TCP_INFO || how == 0) return get(socket, level, name, value, length);
  atomic_fetch_add(&asked, 1);
  if (how == 1) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int result = get(socket, level, name, value, length);
  /* Cut just before the peer's window, as a kernel before 5.4 has it. */
  const socklen_t old = (socklen_t)offsetof(struct tcp_info, tcpi_snd_wnd);
  if (result == 0 && length != NULL && *length > old) *length = old;
  return result;
}
