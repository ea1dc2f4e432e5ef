// Who is in the client room, and every admission decision, as one plain value.
//
// A viewer holding the room's join link proves the passcode and is admitted
// at once (the link path). A viewer on the same network without a link asks to
// pair (the pairing path): it joins the pairing line, the first of the line
// is shown a four-digit code on the recording machine, and the person at the
// viewer types it in. A viewer that paired once is remembered and admitted
// without a code when it comes back on the same network and proves the key
// it was given then. Pairing waits while a recording runs. At most
// `capacity` viewers are admitted at once; standing in the pairing line or
// waiting for a recording to end takes no seat (the link server bounds those
// connections itself).
//
// The roster never sends, times or closes anything. Its one owner, the host's
// link server, calls it on its own queue as messages and connection events
// arrive, turns each returned decision into link messages, and hands copies
// to the application. Operations that affect other viewers return follow-up
// lists of (viewer id, decision) for the owner to apply in order. No
// operation fails or throws: a refusal is a decision, and an id that names
// nobody changes nothing.
//
// The wrong-passcode throttles of the two sides (same network, internet) run
// on the clock given at construction, seconds on the monotonic clock by
// default: a wall clock stepped back must not hold provers back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/link/link_records.h"
#include "src/core/link/pake_messages.h"
#include "src/core/link/pairing_code_spacing.h"
#include "src/core/link/passcode_spacing.h"
#include "src/core/link/room_link.h"

namespace corvel::core {

struct Viewer {
  base::Uuid id;
  std::string name;      // cleaned by Roster::validName
  std::string computer;  // as the hello gave it
  ViewerActivity activity;
  bool isConnected = false;
  bool viaLink = false;       // admitted by proving the join link's passcode
  bool overInternet = false;
  bool inBrowser = false;
  bool streamsPast = false;   // streaming a past session from the host

  friend bool operator==(const Viewer&, const Viewer&) = default;
};

struct JoinDecision {
  enum class Kind {
    askCode,  // first of the pairing line: the host shows `code`, the viewer types it
    refuse,   // turned away for `reason`
    admit,
    wait,     // a recording runs; pairing waits until it stops
    queued,   // in the pairing line behind another viewer
  };
  Kind kind = Kind::admit;
  std::string code;
  RefuseReason reason = RefuseReason::full;

  static JoinDecision askCode(std::string code) { return {Kind::askCode, std::move(code), RefuseReason::full}; }
  static JoinDecision refuse(RefuseReason reason) { return {Kind::refuse, {}, reason}; }
  static JoinDecision admit() { return {Kind::admit, {}, RefuseReason::full}; }
  static JoinDecision wait() { return {Kind::wait, {}, RefuseReason::full}; }
  static JoinDecision queued() { return {Kind::queued, {}, RefuseReason::full}; }

  friend bool operator==(const JoinDecision& a, const JoinDecision& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::askCode) return a.code == b.code;
    if (a.kind == Kind::refuse) return a.reason == b.reason;
    return true;
  }
};

// What a passcode exchange start needs: the passcode to prove ("" when the
// room has none), or a refusal.
struct PasscodeNeed {
  std::optional<std::string> passcode;
  std::optional<RefuseReason> refusal;

  static PasscodeNeed prove(std::string passcode) { return {std::move(passcode), std::nullopt}; }
  static PasscodeNeed refuse(RefuseReason reason) { return {std::nullopt, reason}; }
  friend bool operator==(const PasscodeNeed&, const PasscodeNeed&) = default;
};

class Roster {
 public:
  static constexpr int capacity = 8;
  static constexpr std::int64_t protocolVersion = linkProtocolVersion;
  static constexpr std::size_t maxNameLength = 40;  // user-perceived characters
  // Viewers that left stay listed, the newest this many: a viewer chooses
  // its id and each pairing by link brings a new one, so a list of every id
  // ever seen would grow with each (and go to the screen with each change).
  static constexpr std::size_t keptDisconnected = 32;

  using FollowUps = std::vector<std::pair<base::Uuid, JoinDecision>>;
  using CodeMaker = std::function<std::string()>;
  using Clock = std::function<double()>;

  // Four decimal digits, uniform over 0000 to 9999.
  static std::string randomCode();

  explicit Roster(std::set<base::Uuid> remembered = {}, CodeMaker code = randomCode,
                  Clock clock = monotonicSeconds, double passcodeSpacing = PasscodeSpacing::interval,
                  double passcodeWindow = PasscodeSpacing::window, PairingCodeLimits codeLimits = {});

  const std::vector<Viewer>& viewers() const { return viewers_; }
  const std::set<base::Uuid>& remembered() const { return remembered_; }
  const std::optional<RoomAccess>& access() const { return access_; }
  const std::vector<base::Uuid>& queue() const { return queue_; }
  const std::vector<base::Uuid>& waiting() const { return waiting_; }

  // The viewer being asked for its code; none when the line is empty.
  std::optional<Viewer> pending() const;
  // Whether `viewer` is the one being asked for its code.
  bool isAsked(const base::Uuid& viewer) const;
  // Puts the viewers behind the one being asked in the given order; any
  // not named follow in their own order. The one being asked keeps its place.
  void arrangeLine(const std::vector<base::Uuid>& behindHead);
  // The viewer being asked let its turn pass: it goes to the end of the
  // line, keeping its code for its next turn, and the next is asked. The
  // follow-ups: the one now asked, then `queued` for it; when nobody else
  // waits it is asked again.
  FollowUps passTurn(const base::Uuid& viewer);
  // Connected viewers in neither the pairing line nor the waiting list.
  std::set<base::Uuid> admitted() const;

  // The decision for a session hello. `proven`: this connection has proven
  // the passcode. `recognized`: it has proven the key its viewer was given
  // when it paired; a remembered id without that proof pairs like a stranger,
  // since an id travels in clear and anyone on the network can repeat it.
  // Follow-ups for others are kept for takePromotions().
  JoinDecision hello(const Hello& hello, bool isRecording, bool overInternet, bool proven, bool recognized);
  // The viewer typed `code`; a wrong one (or from a viewer not asked) is
  // refused and changes nothing. A right one while every seat is taken is
  // refused as full, and the viewer keeps its place.
  std::pair<JoinDecision, FollowUps> pair(const base::Uuid& viewer, std::string_view code);
  // The host declined a viewer in the line.
  FollowUps cancel(const base::Uuid& viewer);
  FollowUps disconnect(const base::Uuid& viewer);
  // The host removed the viewer: it is forgotten, also as a remembered one.
  FollowUps remove(const base::Uuid& viewer);
  FollowUps recordingStarted();
  FollowUps recordingStopped();
  FollowUps takePromotions() { return std::exchange(promotions_, {}); }
  // A new link or a closed room: the connected viewers admitted by the old
  // link (and not remembered) that must be dropped. A new passcode for the
  // same room drops nobody but forgets the wrong tries counted so far.
  std::vector<base::Uuid> setAccess(std::optional<RoomAccess> access);

  void rename(const base::Uuid& viewer, std::string_view name);
  void setActivity(const base::Uuid& viewer, ViewerActivity activity);
  void setStreamsPast(const base::Uuid& viewer, bool streams);
  void forgetAll() { remembered_.clear(); }

  PasscodeNeed passcodeNeed(const PakeStart& start) const;
  PasscodeNeed passcodeNeed(std::string_view room, std::int64_t protocolVersion) const;

  // When the next passcode proof of that side may start; none: now.
  std::optional<double> nextProofAllowed(bool overInternet) const;
  // A prover of that side left its turn without proving the passcode.
  // Counted only while the room has a passcode.
  void proofFailed(bool overInternet);
  int wrongPasscodesInLastHour() const;
  bool someoneKeepsGuessing() const { return wrongPasscodesInLastHour() >= PasscodeSpacing::alarmCount; }
  // When the wrong-passcode or the wrong-code count may next fall below its
  // alarm; none while both are below.
  std::optional<double> guessingRecheck() const;

  // Wrong pairing codes, spaced per address and in total. The link server
  // asks before it checks a code (or lets a stranger into the pairing line)
  // and counts every code that did not match.
  std::optional<double> nextCodeAllowed(const std::string& address) const;
  // The part of that wait the address earned with its own wrong codes.
  std::optional<double> nextCodeAllowedFor(const std::string& address) const;
  void codeFailed(const std::string& address);
  int wrongCodesInLastHour(const std::string& address) const;
  int wrongCodesInLastHour() const;
  bool someoneKeepsTryingCodes() const;

  // The name trimmed of white space, or none when that leaves nothing or more
  // than 40 characters (too long is refused, not shortened).
  static std::optional<std::string> validName(std::string_view name);

 private:
  Viewer* find(const base::Uuid& id);
  int seatsTaken() const;
  bool inQueue(const base::Uuid& id) const;
  bool isWaiting(const base::Uuid& id) const;
  const std::string& codeFor(const base::Uuid& id);
  JoinDecision decideAgain(const base::Uuid& id);
  FollowUps leaveLine(const base::Uuid& id);
  void assignAccess(std::optional<RoomAccess> access);
  PasscodeSpacing& spacing(bool overInternet) { return overInternet ? internetSpacing_ : sameNetworkSpacing_; }
  const PasscodeSpacing& spacing(bool overInternet) const {
    return overInternet ? internetSpacing_ : sameNetworkSpacing_;
  }

  std::optional<RoomAccess> access_;
  std::vector<Viewer> viewers_;
  std::set<base::Uuid> remembered_;
  std::vector<base::Uuid> queue_;
  std::vector<base::Uuid> waiting_;
  std::map<base::Uuid, std::string> codes_;
  FollowUps promotions_;
  CodeMaker makeCode_;
  double passcodeSpacing_;
  double passcodeWindow_;
  PasscodeSpacing internetSpacing_;
  PasscodeSpacing sameNetworkSpacing_;
  PairingCodeSpacing codeSpacing_;
  Clock clock_;
};

}  // namespace corvel::core
