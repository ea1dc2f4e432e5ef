/*
 * Each send holds its link alive for the call and returns false once the link is gone.
 */
#include "src/app/notes/link_chat.h"

#include "src/capture/link/link_client.h"
#include "src/capture/link/link_host.h"

namespace corvel::app {

bool LinkHostChat::sendChat(const std::string& text, const base::Uuid&) {
  auto host = host_.lock();
  if (!host) return false;
  host->postChat(text);
  // True says only that the host was still there to post to.
  return true;
}

bool LinkClientChat::sendChat(const std::string& text, const base::Uuid& lineID) {
  auto client = client_.lock();
  return client && client->sendChat(text, lineID);
}

}  // namespace corvel::app
