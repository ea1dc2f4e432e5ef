// One link message as JSON text (the body of a frame). Reading either fails
// with LinkDecodeError or gives a message that writes and reads back equal,
// and the fast road (decode) agrees with the plain tree reader: the same
// message, or both refuse, unless the fast tokenizer alone refuses the text as
// JSON (it is stricter about numbers out of range and nesting depth).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "src/core/link/link_message.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<LinkMessage> tree;
  try {
    tree = LinkMessage::fromJson(linkjson::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size));
  } catch (const corvel::base::JsonError&) {
  }
  LinkMessage m;
  try {
    m = LinkMessage::decode(ByteView(data, size));
  } catch (const LinkDecodeError& e) {
    if (tree && std::string_view(e.what()).substr(0, LinkMessage::kMalformed.size()) != LinkMessage::kMalformed) {
      std::abort();
    }
    return 0;
  }
  if (!tree || !(*tree == m)) std::abort();
  const std::string text = linkjson::dump(m.toJson());
  if (!(LinkMessage::decode(bytesOf(text)) == m)) std::abort();
  return 0;
}
