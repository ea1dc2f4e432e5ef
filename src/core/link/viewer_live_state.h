// The viewer's live state beside its copy of the session: its estimate of the
// recording clock (HostClock), the notes it has sent and not yet seen come
// back (PendingNotes), and what it shows and whether the host's snapshots and
// updates flow into it (ViewerFeed).
//
// Plain values with no clock of their own: times are seconds on the viewer's
// monotonic clock, passed in. The viewer side of the application keeps them
// on the main thread for the whole process. Nothing here throws.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/link/link_records.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

struct HostClock {
  double duration = 0;                // the last session duration received
  std::optional<double> arrivedAt;    // when it was taken in
  bool isRunning = false;             // the host is recording, so the clock advances

  void mark(double newDuration, bool running, double at) {
    duration = newDuration;
    isRunning = running;
    arrivedAt = at;
  }
  void reset() { *this = HostClock{}; }
  // The recording clock at `now`; never less than the last duration received.
  double estimate(double now) const;

  friend bool operator==(const HostClock&, const HostClock&) = default;
};

class PendingNotes {
 public:
  // A note that has not come back from the host within this many seconds is
  // shown as undelivered.
  static constexpr double deliveryTimeout = 10;

  struct Item {
    base::Uuid id;
    std::string text;
    double anchorTime = 0;
    double sentAt = 0;
    std::optional<std::string> folder;  // absent: the live session
    friend bool operator==(const Item&, const Item&) = default;
  };

  const std::vector<Item>& items() const { return items_; }
  // Records a request as sent; sending the same note again replaces its item
  // and restarts its timeout.
  void sent(const NoteRequest& request, double at);
  // Drops the items whose notes have come back.
  void arrived(const std::vector<Note>& notes);
  void discard(const base::Uuid& id);
  // The items of one session folder (absent: the live session), in order.
  std::vector<Item> items(const std::optional<std::string>& folder) const;
  void removeAll() { items_.clear(); }
  bool isUndelivered(const Item& item, double now) const { return now - item.sentAt >= deliveryTimeout; }
  // Seconds until the next item becomes undelivered; none when none will.
  std::optional<double> nextTimeout(double now) const;

  friend bool operator==(const PendingNotes&, const PendingNotes&) = default;

 private:
  std::vector<Item> items_;
};

class ViewerFeed {
 public:
  // What the viewer shows: the host's open session, or one session folder.
  struct Live {
    friend bool operator==(const Live&, const Live&) = default;
  };
  struct Folder {
    std::string name;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  using Showing = std::variant<Live, Folder>;

  const Showing& showing() const { return showing_; }
  bool isSynced() const { return isSynced_; }

  // Shows something else; it must first be filled by a full or fetched data.
  void show(Showing showing);
  // Whether a full for `folder` applies to what is shown (and then syncs it).
  bool accept(const std::string& fullFor);
  // The host's open session folder from a session list: a shown folder the
  // host no longer has open gets no more updates.
  void hostHasOpen(const std::optional<std::string>& folder);
  bool acceptsUpdates() const { return isSynced_; }
  // The folder of the viewer's note requests; absent for the live session.
  std::optional<std::string> noteFolder() const;

  friend bool operator==(const ViewerFeed&, const ViewerFeed&) = default;

 private:
  Showing showing_ = Live{};
  bool isSynced_ = false;
};

}  // namespace corvel::core
