/* Loaded with LD_PRELOAD by the tests of a host on a kernel that cannot say
 * how a TCP path is doing: once corvel_tcp_info_set() switches it on, the
 * process's getsockopt(TCP_INFO) fails (mode 1) or returns only the part an
 * old kernel has, without the window the peer offers (mode 2). Every other
 * option, and TCP_INFO while it is off, goes to the C library. */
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
