// Link messages on the link stream: Framing::encode turns one message into one
// length-prefixed frame of sorted-key JSON; FrameDecoder reads them back from a
// session connection's bytes however they were cut (see framing.h for the
// stream rules). A feed either returns every message it completed or throws:
// FramingError tooLarge for a header over the limit, LinkDecodeError for a body
// that is not a link message. The connection's owner then ends the connection.
#pragma once

#include <vector>

#include "src/core/link/framing.h"
#include "src/core/link/link_message.h"

namespace corvel::core {

namespace Framing {
// Throws LinkEncodeError (a non-finite number) or FramingError tooLarge; the
// sender then drops the message.
Bytes encode(const LinkMessage& message);
}  // namespace Framing

class FrameDecoder {
 public:
  // With `frameBytes`, the size of each message's frame as it came (its
  // length prefix, and its JSON however the sender wrote and escaped it) is
  // appended there, one for each message returned.
  std::vector<LinkMessage> feed(ByteView bytes, std::vector<std::size_t>* frameBytes = nullptr);
  ByteView buffer() const { return reader_.buffer(); }
  // See LengthPrefixedReader::setLimit.
  void setLimit(std::uint32_t limit) { reader_.setLimit(limit); }

 private:
  LengthPrefixedReader reader_;
};

}  // namespace corvel::core
