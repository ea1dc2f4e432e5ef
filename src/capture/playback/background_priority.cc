#include "src/capture/playback/background_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvel::capture {

void runAtBackgroundPriority(base::DispatchQueue& queue) {
  // A thread's nice value on Linux; failing to lower it changes nothing else.
  queue.async([] { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10); });
}

}  // namespace corvel::capture
