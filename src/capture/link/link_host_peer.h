// LinkHost's record of one connection and of a passcode line; private to the
// host's source files. Everything here belongs to the host queue.
#pragma once

#include <deque>

#include "src/capture/link/link_host.h"
#include "src/core/link/link_frame.h"

namespace corvel::capture {

struct LinkHost::Peer {
  std::shared_ptr<LinkChannel> channel;
  bool overInternet = false;
  std::optional<InternetHooks> internet;
  std::optional<std::string> address;  // the remote address of a same-network connection
  bool mediaOn = false;
  core::FrameDecoder decoder;
  Phase phase = Phase::hello;
  std::optional<base::Uuid> viewerID;
  std::optional<std::string> watch;
  // Live session delivery.
  std::int64_t seq = 0;
  int pendingUpdates = 0;
  bool fullInFlight = false;
  bool needsFull = false;
  std::optional<core::LiveUpdate> heldUpdate;
  bool heldSessions = false;
  std::vector<std::string> heldComplete;
  // File transfer.
  std::optional<std::pair<std::filesystem::path, FileRequest>> file;
  bool chunkInFlight = false;
  // Live video.
  int videoPending = 0;
  bool needsKeyframe = true;
  bool isClosed = false;
  // Passcode proof.
  std::optional<std::pair<core::PakeStart, std::string>> check;
  struct Expected {
    core::Bytes tag;
    crypto::SessionKey key;
  };
  std::optional<Expected> expected;
  WorkItem checkTimer;
  bool toldInLine = false;
  bool canStreamPast = false;
  // Bounds before admission, and a remembered viewer's key proof.
  WorkItem helloTimer;
  WorkItem codeTimer;  // the viewer asked for its pairing code
  std::optional<std::int64_t> toldPlace;  // its place in the pairing line, as last told
  std::optional<core::Hello> challengedHello;
  core::Bytes nonce;
  // An admitted same-network session connection: what its viewer's video
  // hello must present.
  core::Bytes videoToken;
};

struct LinkHost::PasscodeLine {
  bool overInternet = false;
  std::deque<PeerPtr> waiting;
  PeerPtr current;
  WorkItem wake;
};

}  // namespace corvel::capture
