// The shoot's text chat as this machine has received it: the lines the
// recording machine logged (oldest first, the newest 200), how many lines of
// others arrived while the panel was closed, whether the panel is open, and,
// on a viewer, its own lines that went out and whose echo has not come back.
//
// One ChatState lives in the application model for the life of the process;
// the chat panel and its button read it. Main thread only. Observers hear of
// a change only when a value really changes. Opening the panel clears the
// unread count; nothing else clears it but leaving the client room.
//
// Nothing of the chat is written to disk.
#pragma once

#include <string>
#include <vector>

#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/link/chat.h"

namespace corvel::app {

class ChatState final {
 public:
  // A viewer's own line on its way: the id it was sent with (the host gives
  // the logged line the same id, so the echo is known by it), the cleaned
  // text and this machine's clock at sending.
  struct Pending {
    base::Uuid id;
    std::string text;
    base::Date sentAt;
    bool operator==(const Pending&) const = default;
  };

  base::Observable<std::vector<core::ChatMessage>> messages;
  base::Observable<int> unread{0};
  base::Observable<std::vector<Pending>> pending;

  const base::Observable<bool>& isOpen() const { return isOpen_; }
  void setOpen(bool open) {
    isOpen_.set(open);
    if (open && unread.get() != 0) unread.set(0);
  }

 private:
  base::Observable<bool> isOpen_{false};
};

}  // namespace corvel::app
