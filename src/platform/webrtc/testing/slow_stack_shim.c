/* Loaded with LD_PRELOAD by the tests of a slow WebRTC stack, one that
 * starts cold or whose handshake has not finished:
 * - once corvel_slow_answers_set() gives a delay, each answer webrtcbin makes
 *   (its reply to "create-answer") reaches whoever asked for it that much
 *   later. The reply waits on a thread of the shim's own, so the connection's
 *   other work goes on meanwhile, as it does in a stack that is only slow.
 * - while corvel_hold_client_certificates() holds them, the DTLS transports
 *   of the handshake's client side (the answering end's) show no remote
 *   certificate yet, as before their handshake ends, and whoever checks it
 *   waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* GStreamer's and GLib's, found in the process rather than linked: the shim
 * is preloaded into every program the test starts too. */
typedef struct _GstPromise GstPromise;
typedef struct _GstStructure GstStructure;
typedef void (*Reply)(GstPromise*, GstStructure*);
typedef int (*HasField)(const GstStructure*, const char*);
typedef void* (*Ref)(void*);
typedef void (*Unref)(void*);
typedef void (*GetValist)(void*, const char*, va_list);
typedef void* (*FindProperty)(void*, const char*);

static atomic_long delayMs;
static atomic_long delayed;
static atomic_int certificatesHeld;
static atomic_long certificatesWithheld;

void corvel_slow_answers_set(long ms) { atomic_store(&delayMs, ms); }

/* Answers held back since the process started. */
long corvel_slow_answers_count(void) { return atomic_load(&delayed); }

void corvel_hold_client_certificates(int hold) { atomic_store(&certificatesHeld, hold); }

/* Times a client's remote certificate was asked for and not shown. */
long corvel_client_certificates_withheld(void) { return atomic_load(&certificatesWithheld); }

static Reply realReply(void) {
  static _Atomic(Reply) real;
  Reply reply = atomic_load(&real);
  if (reply == NULL) {
    reply = (Reply)dlsym(RTLD_NEXT, "gst_promise_reply");
    atomic_store(&real, reply);
  }
  return reply;
}

/* Whether `code` lies in webrtcbin's plugin. */
static int inWebrtcbin(void* code) {
  Dl_info info;
  if (dladdr(code, &info) == 0 || info.dli_fname == NULL) return 0;
  const char* slash = strrchr(info.dli_fname, '/');
  return strcmp(slash ? slash + 1 : info.dli_fname, "libgstwebrtc.so") == 0;
}

struct Later {
  GstPromise* promise;
  GstStructure* reply;
  long ms;
};

static void* replyLater(void* data) {
  struct Later* later = data;
  const struct timespec pause = {later->ms / 1000, (later->ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
  realReply()(later->promise, later->reply);
  ((Unref)dlsym(RTLD_DEFAULT, "gst_mini_object_unref"))(later->promise);
  free(later);
  return NULL;
}

void gst_promise_reply(GstPromise* promise, GstStructure* reply) {
  const long ms = atomic_load(&delayMs);
  if (ms > 0 && promise != NULL && reply != NULL && inWebrtcbin(__builtin_return_address(0)) &&
      ((HasField)dlsym(RTLD_DEFAULT, "gst_structure_has_field"))(reply, "answer")) {
    struct Later* later = malloc(sizeof *later);
    pthread_attr_t attributes;
    pthread_t thread;
    if (later != NULL && pthread_attr_init(&attributes) == 0) {
      later->promise = ((Ref)dlsym(RTLD_DEFAULT, "gst_mini_object_ref"))(promise);
      later->reply = reply;
      later->ms = ms;
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      const int started = pthread_create(&thread, &attributes, replyLater, later);
      pthread_attr_destroy(&attributes);
      if (started == 0) {
        atomic_fetch_add(&delayed, 1);
        return;
      }
      ((Unref)dlsym(RTLD_DEFAULT, "gst_mini_object_unref"))(later->promise);
    }
    free(later);
  }
  realReply()(promise, reply);
}

static void getValist(void* object, const char* first, va_list values) {
  static _Atomic(GetValist) real;
  GetValist get = atomic_load(&real);
  if (get == NULL) {
    get = (GetValist)dlsym(RTLD_NEXT, "g_object_get_valist");
    atomic_store(&real, get);
  }
  get(object, first, values);
}

/* Whether `object` is the client side of a DTLS handshake. */
static int isDtlsClient(void* object);

void g_object_get(void* object, const char* first, ...) {
  va_list values;
  va_start(values, first);
  if (atomic_load(&certificatesHeld) && first != NULL && strcmp(first, "remote-certificate") == 0 &&
      isDtlsClient(object)) {
    char** certificate = va_arg(values, char**);
    if (certificate != NULL) *certificate = NULL;
    atomic_fetch_add(&certificatesWithheld, 1);
    const char* next = va_arg(values, const char*);
    if (next != NULL) getValist(object, next, values);
  } else {
    getValist(object, first, values);
  }
  va_end(values);
}

static int isDtlsClient(void* object) {
  /* A GObject's class is its first word; a transport has "client". */
  void* klass = object ? *(void**)object : NULL;
  if (klass == NULL || ((FindProperty)dlsym(RTLD_DEFAULT, "g_object_class_find_property"))(klass, "client") == NULL) {
    return 0;
  }
  int client = 0;
  g_object_get(object, "client", &client, NULL);
  return client;
}
