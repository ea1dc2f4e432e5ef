/*
 * Decides who may join the room and keeps its list of viewers. A hello is refused, admitted at
 * once through a proven link or an earlier pairing, or put in line: in queue_, whose head is asked
 * for a code, or in waiting_ while a recording runs. viewers_, queue_, waiting_ and codes_
 * describe the same people and must change together, which is why departures go through leaveLine.
 * Methods that move the line return follow-ups for other viewers, and the caller has to deliver
 * them.
 */
#include "src/core/link/roster.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "src/base/unicode.h"

namespace corvel::core {
namespace {

bool contains(const std::vector<base::Uuid>& list, const base::Uuid& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::string Roster::randomCode() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  char text[8];
  // Draws 0 to 9999 and keeps leading zeros, so 42 becomes "0042".
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(randombytes_uniform(10000)));
  return text;
}

// The passcode limits are stored besides being used here, because assignAccess builds both
// passcode counters anew from them.
Roster::Roster(std::set<base::Uuid> remembered, CodeMaker code, Clock clock, double passcodeSpacing,
               double passcodeWindow, PairingCodeSpacing::Limits codeLimits)
    : remembered_(std::move(remembered)),
      makeCode_(std::move(code)),
      passcodeSpacing_(passcodeSpacing),
      passcodeWindow_(passcodeWindow),
      internetSpacing_(passcodeSpacing, passcodeWindow),
      sameNetworkSpacing_(passcodeSpacing, passcodeWindow),
      codeSpacing_(codeLimits),
      clock_(std::move(clock)) {}

// The pointer leads into viewers_; don't hold it across a call that adds or erases viewers.
Viewer* Roster::find(const base::Uuid& id) {
  const auto it = std::find_if(viewers_.begin(), viewers_.end(), [&](const Viewer& v) { return v.id == id; });
  return it == viewers_.end() ? nullptr : &*it;
}

bool Roster::inQueue(const base::Uuid& id) const { return contains(queue_, id); }
bool Roster::isWaiting(const base::Uuid& id) const { return contains(waiting_, id); }

std::optional<Viewer> Roster::pending() const {
  if (queue_.empty()) return std::nullopt;
  for (const Viewer& v : viewers_) {
    if (v.id == queue_.front()) return v;
  }
  return std::nullopt;
}

// Both tests are needed: a viewer that passed its turn keeps its code while it stands further
// back.
bool Roster::isAsked(const base::Uuid& viewer) const {
  return !queue_.empty() && queue_.front() == viewer && codes_.contains(viewer);
}

// The head keeps its place, since it is already being asked for its code. Viewers not named in
// `behindHead` rank last and keep their order: with A, B, C, D in line and D, B given, the line
// becomes A, D, B, C.
void Roster::arrangeLine(const std::vector<base::Uuid>& behindHead) {
  // With fewer than three there is at most one viewer behind the head, and nothing to sort.
  if (queue_.size() < 3) return;
  const auto rank = [&](const base::Uuid& id) {
    return std::find(behindHead.begin(), behindHead.end(), id) - behindHead.begin();
  };
  std::stable_sort(queue_.begin() + 1, queue_.end(),
                   [&](const base::Uuid& a, const base::Uuid& b) { return rank(a) < rank(b); });
}

// Sends the head to the back and asks the next viewer. The code of the one that passed stays in
// codes_, so it is asked for the same one when its turn returns; alone in line, it is asked again
// straight away.
Roster::FollowUps Roster::passTurn(const base::Uuid& viewer) {
  if (!isAsked(viewer)) return {};
  queue_.erase(queue_.begin());
  queue_.push_back(viewer);
  const base::Uuid next = queue_.front();
  if (next == viewer) return {{viewer, JoinDecision::askCode(codeFor(viewer))}};
  return {{next, JoinDecision::askCode(codeFor(next))}, {viewer, JoinDecision::queued()}};
}

// Viewers in line and disconnected ones hold no seat. admitted() uses the same test, so change
// both together.
int Roster::seatsTaken() const {
  return static_cast<int>(std::count_if(viewers_.begin(), viewers_.end(), [&](const Viewer& v) {
    return v.isConnected && !inQueue(v.id) && !isWaiting(v.id);
  }));
}

std::set<base::Uuid> Roster::admitted() const {
  std::set<base::Uuid> out;
  for (const Viewer& v : viewers_) {
    if (v.isConnected && !inQueue(v.id) && !isWaiting(v.id)) out.insert(v.id);
  }
  return out;
}

// Makes a code at the first request and returns the same one until leaveLine or recordingStarted
// erases it. A viewer that reconnects its hello thus doesn't invalidate the code already on show.
const std::string& Roster::codeFor(const base::Uuid& id) {
  auto it = codes_.find(id);
  if (it == codes_.end()) it = codes_.emplace(id, makeCode_()).first;
  return it->second;
}

// Answers a repeated hello from someone already in line, without moving it or making a new code.
JoinDecision Roster::decideAgain(const base::Uuid& id) {
  if (isWaiting(id)) return JoinDecision::wait();
  if (!queue_.empty() && queue_.front() == id && codes_.contains(id)) return JoinDecision::askCode(codes_.at(id));
  return JoinDecision::queued();
}

// Takes the viewer out of the line and drops its code, but leaves viewers_ alone. Only the head's
// departure concerns others: with A, B, C in line, losing A asks B for a code, while losing B
// tells nobody.
Roster::FollowUps Roster::leaveLine(const base::Uuid& id) {
  std::erase(waiting_, id);
  codes_.erase(id);
  if (!queue_.empty() && queue_.front() == id) {
    queue_.erase(queue_.begin());
    if (queue_.empty()) return {};
    const base::Uuid next = queue_.front();
    return {{next, JoinDecision::askCode(codeFor(next))}};
  }
  std::erase(queue_, id);
  return {};
}

// The refusals come before viewers_ is touched, so a refused hello leaves no entry and changes no
// known one.
JoinDecision Roster::hello(const Hello& h, bool isRecording, bool overInternet, bool proven, bool recognized) {
  if (h.protocolVersion != protocolVersion) return JoinDecision::refuse(RefuseReason::protocolMismatch);

  // Coming over the internet or naming a room both demand the current room and a proof. An
  // internet hello without a room is therefore refused as a wrong link.
  const bool linkPath = overInternet || h.room.has_value();
  if (linkPath) {
    if (!h.room || !access_ || *h.room != access_->room) return JoinDecision::refuse(RefuseReason::wrongLink);
    if (!proven) return JoinDecision::refuse(RefuseReason::passcodeRequired);
  }

  Viewer* known = find(h.viewerID);
  // A viewer still listed as connected passes even when the room is full, so a repeated hello
  // doesn't lock it out. One that is only in line is checked again in pair().
  if ((!known || !known->isConnected) && seatsTaken() >= capacity) return JoinDecision::refuse(RefuseReason::full);

  // Falls back from the given name to the computer's name and then to "Viewer", so the list never
  // holds a blank name.
  std::string name = validName(h.name).value_or(validName(h.computer).value_or("Viewer"));
  const bool inBrowser = h.inBrowser.value_or(false);
  if (!known) {
    viewers_.push_back(Viewer{h.viewerID, std::move(name), h.computer, ViewerActivity{}, true, false, overInternet,
                              inBrowser, false});
    known = &viewers_.back();
  } else {
    known->name = std::move(name);
    known->computer = h.computer;
    known->isConnected = true;
    known->overInternet = overInternet;
    known->inBrowser = inBrowser;
  }

  if (linkPath) {
    known->viaLink = true;
    // This viewer may have stood in line before using the link. Its leaving can make someone else
    // the head, and as hello returns just one decision, that news is kept in promotions_.
    for (auto& followUp : leaveLine(h.viewerID)) promotions_.push_back(std::move(followUp));
    return JoinDecision::admit();
  }
  // Being remembered isn't enough; the caller must also have recognized the viewer. This comes
  // before the recording test, so a paired viewer gets in during a recording too.
  if (recognized && remembered_.contains(h.viewerID)) {
    known->viaLink = false;
    return JoinDecision::admit();
  }
  if (inQueue(h.viewerID)) return decideAgain(h.viewerID);
  if (isRecording) {
    if (!isWaiting(h.viewerID)) waiting_.push_back(h.viewerID);
    return JoinDecision::wait();
  }
  // The viewer may still be on the waiting list from a recording; it must not stand in both lists.
  std::erase(waiting_, h.viewerID);
  queue_.push_back(h.viewerID);
  if (queue_.front() == h.viewerID) return JoinDecision::askCode(codeFor(h.viewerID));
  return JoinDecision::queued();
}

// A code counts only for the head of the line, and a right one from further back is answered as
// wrong. When the room is full the viewer keeps its place and code, so it can try again once a
// seat is free.
std::pair<JoinDecision, Roster::FollowUps> Roster::pair(const base::Uuid& viewer, std::string_view code) {
  const auto it = codes_.find(viewer);
  if (queue_.empty() || queue_.front() != viewer || it == codes_.end() || it->second != code) {
    return {JoinDecision::refuse(RefuseReason::wrongCode), {}};
  }
  if (seatsTaken() >= capacity) return {JoinDecision::refuse(RefuseReason::full), {}};
  remembered_.insert(viewer);
  if (Viewer* v = find(viewer)) v->viaLink = false;
  return {JoinDecision::admit(), leaveLine(viewer)};
}

Roster::FollowUps Roster::cancel(const base::Uuid& viewer) {
  // Admitted viewers aren't affected; taking one of those out is the work of remove().
  if (!inQueue(viewer) && !isWaiting(viewer)) return {};
  std::erase_if(viewers_, [&](const Viewer& v) { return v.id == viewer; });
  return leaveLine(viewer);
}

// Someone still in line vanishes from the list, while an admitted viewer stays as a disconnected
// entry with its activity cleared.
Roster::FollowUps Roster::disconnect(const base::Uuid& viewer) {
  if (inQueue(viewer) || isWaiting(viewer)) return cancel(viewer);
  if (Viewer* v = find(viewer)) {
    v->isConnected = false;
    v->activity = ViewerActivity{};
    v->streamsPast = false;
    // The longest gone make way: listed in order of arrival, so from the front.
    auto gone = static_cast<std::size_t>(
        std::count_if(viewers_.begin(), viewers_.end(), [](const Viewer& w) { return !w.isConnected; }));
    // `gone` falls with each entry dropped, so erasing ends once it is down to keptDisconnected.
    // The viewer that has just left is spared even if it arrived first.
    std::erase_if(viewers_, [&](const Viewer& w) {
      if (gone <= keptDisconnected || w.isConnected || w.id == viewer) return false;
      --gone;
      return true;
    });
  }
  return {};
}

Roster::FollowUps Roster::remove(const base::Uuid& viewer) {
  // Forgetting the pairing means the viewer needs a new code, or the link, to come back.
  remembered_.erase(viewer);
  std::erase_if(viewers_, [&](const Viewer& v) { return v.id == viewer; });
  return leaveLine(viewer);
}

// Moves the queue behind those already waiting, in the same order, and drops the codes, so a new
// one is made after the recording. Someone already waiting is neither added nor told twice.
Roster::FollowUps Roster::recordingStarted() {
  FollowUps out;
  for (const base::Uuid& id : queue_) {
    codes_.erase(id);
    if (isWaiting(id)) continue;
    waiting_.push_back(id);
    out.emplace_back(id, JoinDecision::wait());
  }
  queue_.clear();
  return out;
}

Roster::FollowUps Roster::recordingStopped() {
  // Read before the waiting viewers are appended, because only an empty queue gives its first
  // newcomer the head's place.
  const bool wasEmpty = queue_.empty();
  std::vector<base::Uuid> taken;
  for (const base::Uuid& id : waiting_) {
    // Ids that no longer have an entry in viewers_ are left out, so the line doesn't stop at
    // someone who is gone.
    const bool listed = std::any_of(viewers_.begin(), viewers_.end(), [&](const Viewer& v) { return v.id == id; });
    if (listed && !inQueue(id)) taken.push_back(id);
  }
  waiting_.clear();
  queue_.insert(queue_.end(), taken.begin(), taken.end());
  FollowUps out;
  for (const base::Uuid& id : taken) {
    // With B and C waiting and an empty queue, B is asked for a code and C is queued; with A
    // already in line, both are queued.
    if (wasEmpty && queue_.front() == id) {
      out.emplace_back(id, JoinDecision::askCode(codeFor(id)));
    } else {
      out.emplace_back(id, JoinDecision::queued());
    }
  }
  return out;
}

// A new room or a new passcode starts both passcode counters afresh, while setting the same access
// again keeps them. Wrong pairing codes are counted elsewhere and stay.
void Roster::assignAccess(std::optional<RoomAccess> access) {
  if (access == access_) return;
  access_ = std::move(access);
  internetSpacing_ = PasscodeSpacing(passcodeSpacing_, passcodeWindow_);
  sameNetworkSpacing_ = PasscodeSpacing(passcodeSpacing_, passcodeWindow_);
}

std::vector<base::Uuid> Roster::setAccess(std::optional<RoomAccess> access) {
  // Must be read before assignAccess replaces the old access.
  const std::optional<std::string> oldRoom = access_ ? std::optional(access_->room) : std::nullopt;
  const std::optional<std::string> newRoom = access ? std::optional(access->room) : std::nullopt;
  assignAccess(std::move(access));
  // A change of passcode alone drops nobody.
  if (oldRoom == newRoom) return {};
  // Those who came by the old link go with it, unless they are also paired. Disconnected ones are
  // erased as well, but only connected ones are returned.
  const auto byOldLink = [&](const Viewer& v) { return v.viaLink && !remembered_.contains(v.id); };
  std::vector<base::Uuid> dropped;
  for (const Viewer& v : viewers_) {
    if (v.isConnected && byOldLink(v)) dropped.push_back(v.id);
  }
  std::erase_if(viewers_, byOldLink);
  return dropped;
}

void Roster::rename(const base::Uuid& viewer, std::string_view name) {
  const std::optional<std::string> clean = validName(name);
  Viewer* v = find(viewer);
  // An unusable name or an unknown viewer changes nothing.
  if (clean && v) v->name = *clean;
}

void Roster::setActivity(const base::Uuid& viewer, ViewerActivity activity) {
  if (Viewer* v = find(viewer)) v->activity = std::move(activity);
}

void Roster::setStreamsPast(const base::Uuid& viewer, bool streams) {
  if (Viewer* v = find(viewer)) v->streamsPast = streams;
}

PasscodeNeed Roster::passcodeNeed(const PakeStart& start) const {
  PasscodeNeed need = passcodeNeed(start.room, start.protocolVersion);
  // A start marked blank can't succeed where a passcode is set, so it is refused up front as
  // needing one.
  if (need.passcode && start.blank.value_or(false) && !need.passcode->empty()) {
    return PasscodeNeed::refuse(RefuseReason::passcodeRequired);
  }
  return need;
}

PasscodeNeed Roster::passcodeNeed(std::string_view room, std::int64_t version) const {
  if (version != protocolVersion) return PasscodeNeed::refuse(RefuseReason::protocolMismatch);
  if (!access_ || room != access_->room) return PasscodeNeed::refuse(RefuseReason::wrongLink);
  // A room without a passcode still asks for a proof, over an empty one; the overload above tells
  // the two cases apart by that emptiness.
  return PasscodeNeed::prove(access_->passcode.value_or(""));
}

std::optional<double> Roster::nextProofAllowed(bool overInternet) const {
  return spacing(overInternet).nextTry(clock_());
}

void Roster::proofFailed(bool overInternet) {
  // Failures count only while a passcode is set.
  if (!access_ || !access_->passcode) return;
  spacing(overInternet).wrong(clock_());
}

int Roster::wrongPasscodesInLastHour() const {
  const double now = clock_();
  return internetSpacing_.wrongCount(now) + sameNetworkSpacing_.wrongCount(now);
}

// Gives the earliest moment at which a warning could end, or none while there is no warning. If
// the two passcode counters first expire at 3600 and 3610, the answer is 3600. A single reading of
// the clock serves all comparisons.
std::optional<double> Roster::guessingRecheck() const {
  const double now = clock_();
  std::optional<double> when;
  const auto earlier = [&](std::optional<double> t) {
    if (t && (!when || *t < *when)) when = t;
  };
  if (internetSpacing_.wrongCount(now) + sameNetworkSpacing_.wrongCount(now) >= PasscodeSpacing::alarmCount) {
    earlier(internetSpacing_.firstExpiry(now));
    earlier(sameNetworkSpacing_.firstExpiry(now));
  }
  if (codeSpacing_.isCrowded(now)) earlier(codeSpacing_.firstExpiry(now));
  return when;
}

std::optional<double> Roster::nextCodeAllowed(const std::string& address) const {
  return codeSpacing_.nextTry(address, clock_());
}

std::optional<double> Roster::nextCodeAllowedFor(const std::string& address) const {
  return codeSpacing_.ownNextTry(address, clock_());
}

// Wrong pairing codes are recorded by address, separately from wrong passcodes.
void Roster::codeFailed(const std::string& address) { codeSpacing_.wrong(address, clock_()); }

int Roster::wrongCodesInLastHour(const std::string& address) const { return codeSpacing_.wrongCount(address, clock_()); }

int Roster::wrongCodesInLastHour() const { return codeSpacing_.wrongCount(clock_()); }

bool Roster::someoneKeepsTryingCodes() const { return codeSpacing_.isCrowded(clock_()); }

std::optional<std::string> Roster::validName(std::string_view name) {
  std::string clean = base::unicode::trimmed(name);
  // Length is counted in graphemes after trimming, so a letter with a combining accent counts once
  // and a name of spaces gives none.
  const std::size_t length = base::unicode::graphemeCount(clean);
  if (length < 1 || length > maxNameLength) return std::nullopt;
  return clean;
}

}  // namespace corvel::core
