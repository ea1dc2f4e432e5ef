// The chat road over the client room on the same network: the recording
// machine posts into its link host's log, a viewer sends through its link
// client. Both hold the link weakly; a link that is gone takes nothing.
#pragma once

#include <memory>

#include "src/app/notes/chat_room.h"

namespace corvel::capture {
class LinkHost;
class LinkClient;
}  // namespace corvel::capture

namespace corvel::app {

class LinkHostChat final : public ChatLink {
 public:
  explicit LinkHostChat(std::weak_ptr<capture::LinkHost> host) : host_(std::move(host)) {}
  bool sendChat(const std::string& text, const base::Uuid& lineID) override;

 private:
  std::weak_ptr<capture::LinkHost> host_;
};

class LinkClientChat final : public ChatLink {
 public:
  explicit LinkClientChat(std::weak_ptr<capture::LinkClient> client) : client_(std::move(client)) {}
  bool sendChat(const std::string& text, const base::Uuid& lineID) override;

 private:
  std::weak_ptr<capture::LinkClient> client_;
};

}  // namespace corvel::app
