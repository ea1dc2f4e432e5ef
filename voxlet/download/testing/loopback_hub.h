// A model hub of our own for tests and benchmarks, on 127.0.0.1 only. It
// answers the repository tree listing in pages chained by Link headers and the
// file address with Range and If-Range, strong or weak validators and optional
// redirects, and it records every request it saw. A test can replace any answer
// through a fault hook: another status, an HTML page, a short or empty body, a
// connection dropped after K bytes, or a body that stalls. One thread per
// connection, one request per connection ("Connection: close").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet::download::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  Headers headers;
  std::string body;  // as many bytes as Content-Length announced
  std::optional<std::string> header(const std::string& name) const;
  std::string path() const;  // target without the query, percent-decoded
};

struct ScriptedResponse {
  int status = 200;
  Headers headers;
  std::shared_ptr<const std::string> data = std::make_shared<const std::string>();
  std::size_t offset = 0;
  std::size_t length = 0;
  // Overrides the Content-Length sent (the body sent is still offset/length).
  std::optional<int64_t> contentLength;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> dropAfter;
  // Send this many body bytes, then hold the connection open and silent.
  std::optional<std::size_t> stallAfter;
  // Send the body at this many bytes a second, a tenth of a second at a time.
  std::optional<std::size_t> tricklePerSecond;

  void setBody(std::string body);
  std::string body() const { return data->substr(offset, length); }
  void setHeader(const std::string& name, const std::string& value);
  std::optional<std::string> header(const std::string& name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string baseURL() const;
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // The most requests that were being answered at the same time (from the
  // request's arrival until its answer is ready to send).
  int maxConcurrent() const { return maxConcurrent_.load(); }
  void resetMaxConcurrent() { maxConcurrent_.store(0); }
  void stop();

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxConcurrent_{0};
};

enum class HubValidator { strongETag, weakETag, lastModifiedOnly, weakETagAndLastModified, none };

struct HubFileOptions {
  HubValidator validator = HubValidator::strongETag;
  bool redirect = false;                             // answer the file address with 302 to a second address
  std::optional<int64_t> listedSize = std::nullopt;  // the size the listing publishes (default: the real one)
  bool listSize = true;                              // publish a size at all
};

class FakeHub {
 public:
  using Validator = HubValidator;
  using FileOptions = HubFileOptions;
  // Replaces the normal answer to a request; return the normal one to keep it.
  using Fault = std::function<ScriptedResponse(const RecordedRequest&, ScriptedResponse normal)>;

  FakeHub();

  std::string baseURL() const { return server_.baseURL(); }
  LoopbackServer& server() { return server_; }

  void addFile(const std::string& repo, const std::string& revision, const std::string& path, std::string content,
               FileOptions options = {});
  void addFile(const std::string& repo, const std::string& revision, const std::string& path,
               std::shared_ptr<const std::string> content, FileOptions options = {});
  void removeFile(const std::string& repo, const std::string& revision, const std::string& path);
  void setPageSize(std::size_t entries) { pageSize_ = entries; }
  // Faults are consumed in order by the requests whose decoded path contains
  // `pathPart` (one fault per request).
  void pushFault(const std::string& pathPart, Fault fault);
  // A fault applied to every matching request, until cleared.
  void setPermanentFault(const std::string& pathPart, Fault fault);
  void clearFaults();

  // The validator the hub currently gives a file.
  std::string etagOf(const std::string& repo, const std::string& revision, const std::string& path) const;

  // Requests whose decoded path contains `part`.
  std::vector<RecordedRequest> requestsTo(const std::string& part) const;

 private:
  struct File {
    std::shared_ptr<const std::string> content;
    FileOptions options;
    std::string etag;
  };
  ScriptedResponse handle(const RecordedRequest& request);
  ScriptedResponse tree(const std::string& repo, const std::string& revision, const std::string& folder,
                        std::size_t cursor, const RecordedRequest& request);
  ScriptedResponse file(const std::string& repo, const std::string& revision, const std::string& path,
                        const RecordedRequest& request, bool viaRedirect);

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;  // key: repo + "@" + revision + ":" + path
  std::vector<std::pair<std::string, Fault>> faults_;
  std::vector<std::pair<std::string, Fault>> permanent_;
  std::size_t pageSize_ = 1000;
  int etagCounter_ = 0;
  LoopbackServer server_;
};

}  // namespace voxlet::download::testing
