/*
 * Performs one HTTP transfer on the calling thread with a curl easy handle driven by a multi
 * handle. curl hands header lines to onHeader and body chunks to onBody; both work on one
 * Transfer, which collects the current head and passes the final one to the delegate before its
 * body. Between rounds of network work, runTransfer's loop looks at cancellation, pace and the
 * delegate's tick. The outcome is gathered in a TransferResult, which fetchToMemory turns into a
 * body or an exception. A PaceWatch can outlive a transfer and carries its count into the next.
 */
#include "voxlet/download/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "voxlet/download/errors.h"

namespace voxlet::download {
namespace {

// A string of nothing but blanks gives an empty one, which is how onHeader recognises the "\r\n"
// that closes a head.
std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Transfers may start on several threads; call_once lets one of them initialise curl while the
// others wait for it to finish.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UrlError::Code classify(CURLcode code) {
  switch (code) {
    // Both the connect limit and the idle limit set in runTransfer end with this code.
    case CURLE_OPERATION_TIMEDOUT:
      return UrlError::Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return UrlError::Code::cannotConnectToHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // A body that ends short of its Content-Length counts as a lost connection, not as a complete
    // answer.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return UrlError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
      return UrlError::Code::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return UrlError::Code::serverCertificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlError::Code::httpTooManyRedirects;
    case CURLE_URL_MALFORMAT:
      return UrlError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UrlError::Code::unsupportedURL;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return UrlError::Code::badServerResponse;
    // A callback that returns 0 makes curl report a write error. When a delegate asked for the
    // stop, runTransfer sees its own flag first and does not come here.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return UrlError::Code::cancelled;
    default:
      return UrlError::Code::unknown;
  }
}

// What the curl callbacks share during one transfer. curl keeps a plain pointer to it, so it must
// live until the easy handle is done.
struct Transfer {
  TransferDelegate* delegate = nullptr;
  PaceWatch* pace = nullptr;
  bool followRedirects = true;
  // The head being read; replaced by each response curl reads (redirects, 1xx).
  HttpResponse current;
  bool headDelivered = false;
  bool endedByDelegate = false;
  CURL* easy = nullptr;

  // Tells the delegate about the head at most once per response; the flag goes back to false when
  // a new status line arrives. The effective URL is read here because redirects may have changed
  // it, and it is copied since curl owns the string.
  bool deliverHead() {
    if (headDelivered) return true;
    headDelivered = true;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) current.url = url;
    if (!delegate->onResponse(current)) {
      endedByDelegate = true;
      return false;
    }
    return true;
  }
};

// curl calls this once per header line, the blank closing line included. Any return value other
// than the full size aborts the transfer.
size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string line(buffer, size * count);
  std::size_t total = size * count;
  if (t->pace) t->pace->arrived(total, std::chrono::steady_clock::now());
  // A status line starts a new response, so the fields of a redirect or interim answer must not
  // leak into the next. "HTTP/1.1 206 Partial Content" gives 206, the number after the first
  // space.
  if (line.rfind("HTTP/", 0) == 0) {
    t->current = HttpResponse{};
    t->headDelivered = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string::npos) t->current.statusCode = std::atoi(line.c_str() + sp + 1);
    return total;
  }
  std::string trimmed = trim(line);
  if (trimmed.empty()) {
    int s = t->current.statusCode;
    // Interim answers and redirects that curl will follow are kept from the delegate, because
    // another head comes after them. A 304 without Location, or a 302 while following is off, is
    // final and is delivered.
    bool interim = s >= 100 && s < 200;
    bool redirect = t->followRedirects && s >= 300 && s < 400 && t->current.header("Location").has_value();
    if (!interim && !redirect && !t->deliverHead()) return 0;
    return total;
  }
  // Splits at the first colon only, so a value such as a URL keeps its own colons. Repeated fields
  // are all kept, in order.
  std::size_t colon = trimmed.find(':');
  if (colon != std::string::npos) {
    t->current.headers.emplace_back(trim(trimmed.substr(0, colon)), trim(trimmed.substr(colon + 1)));
  }
  return total;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::size_t total = size * count;
  if (t->pace) t->pace->arrived(total, std::chrono::steady_clock::now());
  // The blank line has normally delivered the head already; this call makes sure that onResponse
  // comes before onData in any case.
  if (!t->deliverHead()) return 0;
  if (!t->delegate->onData(data, total)) {
    t->endedByDelegate = true;
    return 0;
  }
  return total;
}

std::string proxyFor(const std::string& url, const SessionConfiguration& configuration) {
  if (!configuration.proxies) return "";
  bool https = asciiLower(url.substr(0, 8)) == "https://";
  const auto& endpoint = https ? configuration.proxies->https : configuration.proxies->http;
  if (!endpoint) return "";
  return "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
}

}  // namespace

std::string asciiLower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string urlPath(const std::string& url) {
  std::size_t scheme = url.find("://");
  // Starts the search behind "://" so that the scheme's own slashes are not taken for the path.
  // Without a scheme it starts at 0: "host/a/b?x=1" gives "/a/b".
  std::size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  std::size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<std::string> findHeader(const HttpHeaders& headers, const std::string& name) {
  std::string want = asciiLower(name);
  for (const auto& [k, v] : headers)
    if (asciiLower(k) == want) return v;
  return std::nullopt;
}

// A field that is found keeps its place and the spelling of its name, and later fields of the same
// name stay as they are.
void setHeader(HttpHeaders& headers, const std::string& name, const std::string& value) {
  std::string want = asciiLower(name);
  for (auto& [k, v] : headers) {
    if (asciiLower(k) == want) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
  // The qualifier is needed: inside the class, the member of the same name hides the free
  // function.
  download::setHeader(headers, name, value);
}

std::optional<std::string> HttpRequest::header(const std::string& name) const { return findHeader(headers, name); }

std::optional<std::string> HttpResponse::header(const std::string& name) const { return findHeader(headers, name); }

int64_t HttpResponse::expectedContentLength() const {
  auto v = header("Content-Length");
  if (!v || v->empty()) return -1;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  // The whole value has to be a number: "1000" gives 1000, while "12abc" and "-5" give -1, the
  // same as a missing field.
  if (end == v->c_str() || *end != '\0' || n < 0) return -1;
  return n;
}

PaceWatch::PaceWatch(std::int64_t minBytes, double windowSeconds) : minBytes_(minBytes), window_(windowSeconds) {}

// The first bytes of an answer open its clock and later ones only add to the count, so the wait
// before an answer is not charged as arrival time.
void PaceWatch::arrived(std::size_t bytes, Clock::time_point now) {
  if (!openedAt_) openedAt_ = now;
  bytesInWindow_ += static_cast<std::int64_t>(bytes);
}

// Banks the answer's arrival time but leaves the window's start and byte count alone, so the next
// answer continues the same window. An answer that brought no byte adds nothing.
void PaceWatch::ended(Clock::time_point now) {
  if (!openedAt_) return;
  spent_ += now - *openedAt_;
  openedAt_.reset();
}

// Judges the sum of arrival times, not wall time. With 65536 bytes per 10 s, one page that takes 6
// s for 20000 bytes and a next that takes 4 s for 20000 reach 10 s with 40000 bytes: too slow.
// With 70000 bytes a new window would begin at 10 s with a count of 0.
bool PaceWatch::tooSlow(Clock::time_point now) {
  // A least count below 1 or a window that is zero, negative, infinite or not a number turns the
  // check off. The test is written as !(window_ > 0) because a NaN fails every comparison, and the
  // conversion below needs a finite value.
  if (slow_ || minBytes_ < 1 || !(window_ > 0) || !std::isfinite(window_)) return slow_;
  const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window_));
  const auto arriving = spent_ + (openedAt_ ? now - *openedAt_ : Clock::duration::zero());
  if (arriving - windowStart_ < window) return false;
  if (bytesInWindow_ < minBytes_) {
    slow_ = true;
    return true;
  }
  windowStart_ = arriving;
  bytesInWindow_ = 0;
  return false;
}

// Two limits can end a transfer as too slow. The pace watch is named if it has tripped, otherwise
// the token's wait; 0 means there is neither.
double stalledWindow(const PaceWatch* pace, const CancellationToken& cancel) {
  if (pace && pace->slow()) return pace->windowSeconds();
  return cancel.watch() ? cancel.watch()->budgetSeconds() : 0;
}

TransferResult runTransfer(const HttpRequest& request, const SessionConfiguration& configuration,
                           TransferDelegate& delegate, const CancellationToken& cancel, PaceWatch* pace) {
  globalInit();
  TransferResult result;
  Transfer t;
  t.delegate = &delegate;
  t.pace = pace;
  t.followRedirects = request.followRedirects;

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  t.easy = easy;
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) {
    // "Name;" sends a header with an empty value, which "Name:" would drop.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    // curl copies the string into the list, so the temporary line may go; the list itself is not
    // copied and must outlive the transfer.
    headers = curl_slist_append(headers, line.c_str());
  }
  if (request.body) {
    // No "100-continue" round trip: the body goes out with the head.
    headers = curl_slist_append(headers, "Expect:");
  }
  // At least one second, since a time of 0 would switch curl's idle check off. Fractions are cut:
  // 0.5 becomes 1 and 2.9 becomes 2.
  long idle = static_cast<long>(std::max(1.0, request.timeout));
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // curl reads the body in place without copying it, so the request must stay unchanged until
    // this function returns. The explicit size above lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Keeps curl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The shorter limit wins: an idle timeout of 1800 still gives 10 s to connect, one of 1 gives 1
  // s.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, std::min(idle, static_cast<long>(kConnectTimeoutSeconds)));
  // Together with the next option this makes the idle timeout: under one byte per second for
  // `idle` seconds ends the transfer, while a long one that keeps moving goes on.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // An empty proxy turns off curl's own reading of the environment: the
  // session's configuration alone decides.
  std::string proxy = proxyFor(request.url, configuration);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_multi_add_handle(multi, easy);

  bool cancelledByCaller = false;
  {
    // Cancelling from another thread cuts the poll below short instead of waiting for the next
    // tick. The registration lives in this inner scope so that it ends before the multi handle it
    // uses is freed.
    auto registration = cancel.onCancel([multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(multi, &running);
      // Completion is looked at before cancellation, so an answer that finished in this round is
      // kept even if the token was cancelled meanwhile.
      if (mc != CURLM_OK || running == 0 || t.endedByDelegate) break;
      if (cancel.isCancelled()) {
        cancelledByCaller = true;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if ((pace && pace->tooSlow(now)) || (cancel.watch() && cancel.watch()->expired(now))) {
        result.tooSlow = true;
        break;
      }
      if (!delegate.onTick(now)) {
        result.endedByDelegate = true;
        break;
      }
      // At least 1 ms, because a tick interval of 0 would make the loop spin.
      int timeoutMs = static_cast<int>(std::max<long long>(1, delegate.tickInterval().count()));
      curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
    }
  }

  // Closes the answer's clock however the transfer ended; left open, the time up to the next
  // request would count as slow arrival.
  if (pace) pace->ended(std::chrono::steady_clock::now());
  CURLcode code = CURLE_OK;
  bool done = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      code = msg->data.result;
      done = true;
    }
  }
  result.endedByDelegate = result.endedByDelegate || t.endedByDelegate;
  // Stops made on this side come first, as curl knows them only as a write error or has no result
  // for them. The error says "cancelled" for all three; the flags in the result tell them apart.
  if (cancelledByCaller || result.endedByDelegate || result.tooSlow) {
    result.transportError = std::make_exception_ptr(UrlError(UrlError::Code::cancelled, "cancelled", 0));
  } else if (done && code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    result.transportError = std::make_exception_ptr(UrlError(classify(code), message, code));
  } else if (!done) {
    result.transportError =
        std::make_exception_ptr(UrlError(UrlError::Code::unknown, "transfer ended without a result", 0));
  } else if (!t.headDelivered && t.current.statusCode != 0) {
    // A head with no body and no blank line seen (should not happen); hand it over.
    t.deliverHead();
  }
  // A head that arrived is returned even beside a transport error, so a caller can see both the
  // status and the broken body.
  if (t.headDelivered) result.response = t.current;

  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle refers to it.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return result;
}

// Collects the body through a local delegate that never ends the transfer. The HTTP status is not
// judged: a 404 comes back as body and response like a 200, and the caller decides.
std::pair<std::string, HttpResponse> fetchToMemory(const HttpRequest& request,
                                                   const SessionConfiguration& configuration,
                                                   const CancellationToken& cancel, PaceWatch* pace) {
  struct Collect : TransferDelegate {
    std::string body;
    bool onResponse(const HttpResponse&) override {
      body.clear();
      return true;
    }
    bool onData(const char* data, std::size_t size) override {
      body.append(data, size);
      return true;
    }
  } collect;
  TransferResult r = runTransfer(request, configuration, collect, cancel, pace);
  // Has to come before the rethrow: a transfer that was too slow also carries a "cancelled" error,
  // which would hide the stall.
  if (r.tooSlow) throw DownloadError::stalled(urlPath(request.url), stalledWindow(pace, cancel));
  if (r.transportError) std::rethrow_exception(r.transportError);
  if (!r.response) throw DownloadError::invalidResponse();
  return {std::move(collect.body), *r.response};
}

}  // namespace voxlet::download
