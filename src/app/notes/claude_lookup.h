// Looks a moment of the conversation up with Claude: the transcript excerpt
// that ends at a "source" or "verse" note goes to the Claude messages API,
// the model searches the web with the API's server-side web search tool,
// and the first JSON object of its answer comes back for Citation::apply.
//
// CitationLookup is the narrow interface the application model's lookups
// call (a test or another backend may stand in); ClaudeLookup is the real
// one. run() blocks for the whole lookup (up to four requests of up to 180
// seconds without data each), so it is called off the main thread; it
// touches no shared state, and any number may run at once.
//
// Failures are thrown: LookupError with the user-facing description as
// what(), or the HTTPS client's own error (voxlet::download::UrlError) when no
// response arrives at all. An answer whose object holds a known member of the
// wrong type fails as unreadable rather than filling half a card.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/app/flows/citation_lookup.h"
#include "src/base/json.h"
#include "src/core/session/citation.h"
#include "voxlet/download/cancellation.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::app {

class APIKeyStore;

class LookupError : public std::runtime_error {
 public:
  enum class Kind { http, noKey, refused, unreadable };
  LookupError(Kind kind, int status = 0, std::string message = {});
  Kind kind() const { return kind_; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  int status_;
  std::string message_;
};

class ClaudeLookup final : public CitationLookup {
 public:
  struct Options {
    // Where "/v1/messages" lives; tests point it at a loopback server.
    std::string baseURL = "https://api.anthropic.com";
    // Seconds without data before a request is given up.
    double timeout = 180;

    // The settings' address ("claudeAPIBaseURL") when one is stored, else
    // the public endpoint.
    static Options fromSettings(const base::SettingsStore& settings);
  };

  static constexpr int maxContinuations = 3;
  static const char* const systemPrompt;

  ClaudeLookup(APIKeyStore& keys, Options options) : keys_(keys), options_(std::move(options)) {}

  base::Json run(core::Citation::Kind kind, const std::string& excerpt) override;
  void cancelAll() override { cancel_.cancel(); }

  // What one reply of the API says: the content to send back when the model
  // paused its turn, else the answer object. Throws LookupError for a status
  // other than 200, a body that is not an object, a refusal, or text without
  // a well-formed answer. Pure; reads untrusted bytes safely.
  struct Reading {
    std::optional<base::Json> paused;
    base::Json answer;
  };
  static Reading readReply(int status, std::string_view body);

  // The user message for a kind and an excerpt.
  static std::string prompt(core::Citation::Kind kind, const std::string& excerpt);
  // The request body for a conversation, as sent (compact JSON).
  static std::string requestBody(const base::Json& messages);

 private:
  // The reply's status and body.
  std::pair<int, std::string> send(const base::Json& messages, const std::string& key) const;

  APIKeyStore& keys_;
  Options options_;
  voxlet::download::CancellationToken cancel_;
};

// The citation as a finished lookup leaves it: filled from the answer, or
// failed with the error's description as its note.
core::Citation finishLookup(core::Citation citation, CitationLookup& lookup);

}  // namespace corvel::app
