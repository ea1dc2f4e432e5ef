// The lookup that answers a citation: given the kind (a source or a Bible
// verse) and the transcript excerpt, the assistant's answer as a JSON object
// of named texts. The assistant's real client stands behind it in the
// application; tests put a double there.
//
// run() blocks and is called off the main thread, one call per lookup, and
// several may run at once. It throws std::exception whose what() is the
// user-facing description of the failure (no key, a refusal, an unreadable
// answer, an error status, a transport error).
#pragma once

#include <string>

#include "src/base/json.h"
#include "src/core/session/citation.h"

namespace corvel::app {

class CitationLookup {
 public:
  virtual ~CitationLookup() = default;
  virtual base::Json run(core::Citation::Kind kind, const std::string& excerpt) = 0;
  // Gives up every lookup that is running and any started later: their run()
  // calls throw soon. Called from any thread when the lookups' owner goes
  // away, so that nothing waits out a slow answer.
  virtual void cancelAll() {}
};

}  // namespace corvel::app
