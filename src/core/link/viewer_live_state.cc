/*
 * Keeps the viewer's clock estimate, its unconfirmed notes and its sync flag. Time enters only
 * through arguments, so results depend on the calls made and the values passed. In the feed,
 * show() clears the sync flag, accept() sets it, and hostHasOpen() can only clear it.
 */
#include "src/core/link/viewer_live_state.h"

#include <algorithm>
#include <unordered_set>

namespace corvel::core {

double HostClock::estimate(double now) const {
  if (!isRunning || !arrivedAt) return duration;
  // With duration 12 taken in at 100, now = 103.5 gives 15.5. The clamp covers a now earlier than
  // the arrival.
  return duration + std::max(0.0, now - *arrivedAt);
}

void PendingNotes::sent(const NoteRequest& request, double at) {
  // Removing first keeps at most one item per id; a resent note moves to the end.
  discard(request.id);
  items_.push_back(Item{request.id, request.text, request.anchorTime, at, request.folder});
}

void PendingNotes::arrived(const std::vector<Note>& notes) {
  if (items_.empty()) return;
  std::unordered_set<base::Uuid> back;
  for (const Note& n : notes) back.insert(n.id);
  std::erase_if(items_, [&](const Item& item) { return back.contains(item.id); });
}

void PendingNotes::discard(const base::Uuid& id) {
  std::erase_if(items_, [&](const Item& item) { return item.id == id; });
}

std::vector<PendingNotes::Item> PendingNotes::items(const std::optional<std::string>& folder) const {
  std::vector<Item> out;
  for (const Item& item : items_) {
    if (item.folder == folder) out.push_back(item);
  }
  return out;
}

std::optional<double> PendingNotes::nextTimeout(double now) const {
  std::optional<double> next;
  for (const Item& item : items_) {
    // An item sent at 97 has 7 seconds left at 100. Items at or past their deadline are skipped,
    // since they are already undelivered.
    const double left = item.sentAt + deliveryTimeout - now;
    if (left > 0 && (!next || left < *next)) next = left;
  }
  return next;
}

void ViewerFeed::show(Showing showing) {
  showing_ = std::move(showing);
  isSynced_ = false;
}

bool ViewerFeed::accept(const std::string& fullFor) {
  // The name is compared only when a folder is shown; the live view takes any full.
  if (const auto* shown = std::get_if<Folder>(&showing_); shown && shown->name != fullFor) return false;
  isSynced_ = true;
  return true;
}

void ViewerFeed::hostHasOpen(const std::optional<std::string>& folder) {
  const auto* shown = std::get_if<Folder>(&showing_);
  if (!shown) return;
  if (folder && *folder == shown->name) return;
  // Reopening the folder on the host does not restore sync; that takes another accepted full.
  isSynced_ = false;
}

std::optional<std::string> ViewerFeed::noteFolder() const {
  if (const auto* shown = std::get_if<Folder>(&showing_)) return shown->name;
  return std::nullopt;
}

}  // namespace corvel::core
