// One HTTP GET (or, with a body, POST) through libcurl, one easy handle per
// transfer. Redirects are
// followed (the headers we set, Range and If-Range included, go along; the
// response handed back is the final one), no content encoding is asked for so
// that byte counts stay exact, proxies come from the session configuration
// only, and the timeout is an idle timeout: a transfer that moves no byte for
// that long fails, however long the whole transfer takes. Making the
// connection has a limit of its own, in seconds whatever the idle timeout, so
// a network that swallows packets fails fast and the caller's retries and
// resumption take over. A cancelled token wakes the transfer at once.
// Transport failures are thrown as UrlError.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/download/cancellation.h"
#include "voxlet/model_registry.h"

namespace voxlet::download {

// What a URL session configuration carries here: the proxies of the session.
struct SessionConfiguration {
  std::optional<ProxySettings> proxies;
};

// ASCII letters in lower case: HTTP's schemes, field names and media types
// compare without regard to case.
std::string asciiLower(std::string text);

// The path of a URL, without its query or fragment ("/" when it has none).
std::string urlPath(const std::string& url);

// Header fields in the order sent or received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The value of the first field named `name`, without regard to case.
std::optional<std::string> findHeader(const HttpHeaders& headers, const std::string& name);
// Gives the first field named `name` (without regard to case) the value, or
// adds the field at the end.
void setHeader(HttpHeaders& headers, const std::string& name, const std::string& value);

// The longest a connection may take to be made (name lookup, TCP and TLS).
inline constexpr double kConnectTimeoutSeconds = 10;
// The idle timeout of the small requests that list a repository or fetch a
// file's text: an answer that stops for this long will not come.
inline constexpr double kSmallRequestIdleSeconds = 20;
// The pace of the same requests while their answers arrive: at least this
// many bytes in each window of arrival time (about 6.5 KB/s). A healthy
// answer of this size arrives within a fraction of a window, so only one that
// trickles is ever judged.
inline constexpr std::int64_t kSmallRequestMinBytes = 64 * 1024;
inline constexpr double kSmallRequestWindowSeconds = 10;

// How fast answers arrive, over windows of the time they spend arriving:
// bytes that keep coming, too slowly, end a request where silence alone (the
// idle timeout) never would. One watch may span the requests of one
// operation made one after another (the pages of a listing), so a hub that
// trickles many small answers is told as soon as one that trickles a large
// answer. Arrival time runs from an answer's first byte to its end; the wait
// before that is the connect and idle limits' to bound. Used by one thread at
// a time.
class PaceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  PaceWatch(std::int64_t minBytes, double windowSeconds);
  // Bytes of an answer (its head included) came at `now`.
  void arrived(std::size_t bytes, Clock::time_point now);
  // The answer being received ended (whole or not).
  void ended(Clock::time_point now);
  // A whole window of arrival time has passed with fewer than the least
  // bytes; once true, stays true.
  bool tooSlow(Clock::time_point now);
  double windowSeconds() const { return window_; }
  bool slow() const { return slow_; }

 private:
  std::int64_t minBytes_;
  double window_;
  Clock::duration spent_{};  // arrival time of the answers that ended
  std::optional<Clock::time_point> openedAt_;
  Clock::duration windowStart_{};
  std::int64_t bytesInWindow_ = 0;
  bool slow_ = false;
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  double timeout = 1800;
  // Sent as the body of a POST; a request without one is a GET.
  std::optional<std::string> body;
  // Off: a redirect is handed back as the answer, and the headers (keys
  // among them) never travel to the address it names.
  bool followRedirects = true;

  void setHeader(const std::string& name, const std::string& value);
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
  int statusCode = 0;
  std::string url;  // the address that gave this (final) answer
  HttpHeaders headers;
  // Header lookup without regard to case; the first of several wins.
  std::optional<std::string> header(const std::string& name) const;
  // From Content-Length; -1 when unknown.
  int64_t expectedContentLength() const;
};

// Receives one transfer's events, one at a time, on the transfer's thread.
class TransferDelegate {
 public:
  virtual ~TransferDelegate() = default;
  // The final response's head. Returning false ends the transfer.
  virtual bool onResponse(const HttpResponse& response) = 0;
  // A chunk of the final response's body. Returning false ends the transfer.
  virtual bool onData(const char* data, std::size_t size) = 0;
  // Called between network events and at least every `tickInterval()`.
  // Returning false ends the transfer.
  virtual bool onTick(std::chrono::steady_clock::time_point) { return true; }
  virtual std::chrono::milliseconds tickInterval() const { return std::chrono::milliseconds(200); }
};

struct TransferResult {
  std::optional<HttpResponse> response;  // the final head, when one arrived
  std::exception_ptr transportError;     // a UrlError, when the transfer failed
  bool endedByDelegate = false;          // a delegate callback returned false
  bool tooSlow = false;                  // ended by its pace watch
};

// Runs the transfer to its end; never throws for network reasons (see result).
// With a pace watch, an answer that arrives too slowly ends it (`tooSlow`),
// and so does the end of the person's wait the token carries (its WaitWatch).
TransferResult runTransfer(const HttpRequest& request, const SessionConfiguration& configuration,
                           TransferDelegate& delegate, const CancellationToken& cancel, PaceWatch* pace = nullptr);

// The window a transfer ended `tooSlow` was judged over: the pace watch's,
// or the whole wait's.
double stalledWindow(const PaceWatch* pace, const CancellationToken& cancel);

// The whole body in memory. Throws the transport error, and
// DownloadError::stalled when the pace watch ended it.
std::pair<std::string, HttpResponse> fetchToMemory(const HttpRequest& request,
                                                   const SessionConfiguration& configuration,
                                                   const CancellationToken& cancel, PaceWatch* pace = nullptr);

}  // namespace voxlet::download
