/*
 * Answers HTTP requests on a loopback socket with scripted responses and, on top of that, imitates
 * a model hub. The accept loop gives each connection its own thread, which reads one request,
 * records it, asks the handler for a response and sends it with the drop, stall or trickle it
 * prescribes. The hub's handler builds the normal answer from the files a test added, then lets a
 * matching fault replace it. Server and hub each guard their lists with their own mutex, and
 * handlers run on several threads at once. Accepting and receiving poll in 50 ms steps so that
 * stop() is noticed.
 */
#include "voxlet/download/testing/loopback_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "voxlet/download/http_transfer.h"

namespace voxlet::download::testing {
namespace {

// Makes a single pass: "a%2Fb" becomes "a/b", and "%252F" becomes "%2F". An incomplete or non-hex
// escape such as "%zz" is copied as it stands, and the digit check also keeps stoi from throwing.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// True only when every byte was handed to the socket; a stop in between gives false.
bool sendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stopping) {
  std::size_t done = 0;
  while (done < size && !stopping.load()) {
    // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE that
    // would end the test process. The 1 MiB cap lets the stop flag be looked at between pieces of
    // a large body.
    ssize_t n = ::send(fd, data + done, std::min<std::size_t>(size - done, 1 << 20), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return done == size;
}

ScriptedResponse json(int status, const nlohmann::json& value) {
  ScriptedResponse r;
  r.status = status;
  r.setBody(value.dump());
  r.setHeader("Content-Type", "application/json");
  return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const { return findHeader(headers, name); }

// The query is cut off before decoding, so an encoded question mark inside a file name is not
// taken for the start of the query.
std::string RecordedRequest::path() const { return decode(target.substr(0, target.find('?'))); }

void ScriptedResponse::setBody(std::string body) {
  // The size has to be read before the body is moved away below.
  length = body.size();
  offset = 0;
  data = std::make_shared<const std::string>(std::move(body));
}

void ScriptedResponse::setHeader(const std::string& name, const std::string& value) {
  // The qualifier is needed: inside this member, plain setHeader would find the member itself.
  download::setHeader(headers, name, value);
}

std::optional<std::string> ScriptedResponse::header(const std::string& name) const { return findHeader(headers, name); }

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so several servers can run side by side; getsockname
  // reads the choice back for baseURL().
  addr.sin_port = 0;
  // A constructor that throws never gets its destructor run, so the socket is closed by hand here.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket and the handler at once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void LoopbackServer::stop() {
  // Only the first call does the work. Later ones, such as the destructor's after an explicit
  // stop(), return immediately.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread must be gone before the workers are collected, or it could add one that
  // nobody joins.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock, because a worker takes the same mutex
    // to record its request and would otherwise deadlock with the join.
    workers.swap(workers_);
  }
  // A worker still inside the handler holds this up, so a fault that blocks, such as a closed
  // HubGate, must be opened first.
  for (auto& t : workers) t.join();
}

void LoopbackServer::acceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until stop() joins them.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string head;
  char buf[4096];
  // The head may arrive in several pieces, and the last piece may already contain the start of the
  // body. A client that closes before the blank line leaves no recorded request.
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (stopping_.load()) {
    ::close(fd);
    return;
  }
  RecordedRequest request;
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  std::size_t sp1 = requestLine.find(' ');
  std::size_t sp2 = requestLine.find(' ', sp1 + 1);
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // A line break found right at pos is the blank line that ends the headers.
    if (end == pos || end == std::string::npos) break;
    std::string line = head.substr(pos, end - pos);
    // Only the first colon splits, so a value that contains colons itself, such as a Host with a
    // port, stays whole.
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  if (auto length = request.header("Content-Length")) {
    const std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
    // Body bytes that came along with the head count first: with a Content-Length of 10 and 4
    // bytes already here, 6 more are awaited. If the client closes early, the shorter body is
    // kept.
    request.body = head.substr(head.find("\r\n\r\n") + 4);
    while (request.body.size() < want && !stopping_.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.body.append(buf, static_cast<std::size_t>(n));
    }
    request.body.resize(std::min(request.body.size(), want));
  }
  {
    // Recorded before the handler runs, so a test can see a request whose answer is still being
    // held back.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  int now = ++inFlight_;
  int seen = maxConcurrent_.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
  // another thread has stored a value at least as high.
  while (now > seen && !maxConcurrent_.compare_exchange_weak(seen, now)) {
  }

  // A request stops counting as being answered before the last byte of a
  // complete answer goes out: the client may start its next request the
  // moment it holds the whole answer, and this thread may not run again
  // before that next request is counted.
  bool counted = true;
  // The exchange makes a second call harmless: send may already have released the count when the
  // call at the end comes.
  auto release = [&] {
    if (std::exchange(counted, false)) --inFlight_;
  };
  ScriptedResponse r = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(r.contentLength ? *r.contentLength : static_cast<int64_t>(r.length)) +
         "\r\nConnection: close\r\n\r\n";
  // The header above still announces the full length, which is how the client can tell the body
  // was cut: a length of 1000 with dropAfter 300 announces 1000 and sends 300.
  std::size_t bodyBytes = r.length;
  if (r.dropAfter) bodyBytes = std::min(bodyBytes, *r.dropAfter);
  if (r.stallAfter) bodyBytes = std::min(bodyBytes, *r.stallAfter);
  const bool complete = !r.dropAfter && !r.stallAfter && !r.contentLength;
  // Sends a piece; when it ends the complete answer, releases the count
  // before its last byte.
  auto send = [&](const char* data, std::size_t size, bool last) {
    // The test for an empty piece also keeps size - 1 below from wrapping around.
    if (!(last && complete) || size == 0) return sendAll(fd, data, size, stopping_);
    if (!sendAll(fd, data, size - 1, stopping_)) return false;
    release();
    return sendAll(fd, data + size - 1, 1, stopping_);
  };
  // Without a body, the head is itself the last piece of the answer.
  bool ok = send(out.data(), out.size(), bodyBytes == 0);
  if (ok && bodyBytes > 0 && r.tricklePerSecond) {
    // One slice goes out every 100 ms: 1000 bytes a second means slices of 100. A slice is at
    // least 1 byte, so rates below 10 come out as about 10 bytes a second.
    const std::size_t slice = std::max<std::size_t>(*r.tricklePerSecond / 10, 1);
    for (std::size_t sent = 0; ok && sent < bodyBytes && !stopping_.load(); sent += slice) {
      const std::size_t size = std::min(slice, bodyBytes - sent);
      ok = send(r.data->data() + r.offset + sent, size, sent + size == bodyBytes);
      if (ok && sent + size < bodyBytes) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (ok && bodyBytes > 0) {
    ok = send(r.data->data() + r.offset, bodyBytes, true);
  }
  if (ok && r.stallAfter) {
    // Silent until the client gives up or the server stops.
    while (!stopping_.load()) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready > 0) {
        // Anything the client still sends is read and thrown away; a result of zero or less means
        // it has gone.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
      }
    }
  }
  if (!r.dropAfter && !r.stallAfter) ::shutdown(fd, SHUT_WR);
  release();
  ::close(fd);
}

// server_ is the last member in the class, so the mutex, files and faults exist before a request
// can arrive, and on destruction the server stops before they go.
FakeHub::FakeHub() : server_([this](const RecordedRequest& r) { return handle(r); }) {}

void FakeHub::addFile(const std::string& repo, const std::string& revision, const std::string& path,
                      std::string content, FileOptions options) {
  addFile(repo, revision, path, std::make_shared<const std::string>(std::move(content)), options);
}

void FakeHub::addFile(const std::string& repo, const std::string& revision, const std::string& path,
                      std::shared_ptr<const std::string> content, FileOptions options) {
  std::lock_guard lock(mutex_);
  // The counter gives a file added again under the same path a new ETag, so a resume with the old
  // one gets the whole new file. The first file added, if its path is "config.json", gets "v1-11"
  // in quotes.
  File f{std::move(content), options,
         "\"v" + std::to_string(++etagCounter_) + "-" + std::to_string(path.size()) + "\""};
  files_[repo + "@" + revision + ":" + path] = std::move(f);
}

void FakeHub::removeFile(const std::string& repo, const std::string& revision, const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(repo + "@" + revision + ":" + path);
}

void FakeHub::pushFault(const std::string& pathPart, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.emplace_back(pathPart, std::move(fault));
}

void FakeHub::setPermanentFault(const std::string& pathPart, Fault fault) {
  std::lock_guard lock(mutex_);
  permanent_.emplace_back(pathPart, std::move(fault));
}

void FakeHub::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  permanent_.clear();
}

// Gives the stored strong form whatever the file's validator mode; the weak modes send it with W/
// in front. An unknown file gives an empty string.
std::string FakeHub::etagOf(const std::string& repo, const std::string& revision, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(repo + "@" + revision + ":" + path);
  return it == files_.end() ? "" : it->second.etag;
}

std::vector<RecordedRequest> FakeHub::requestsTo(const std::string& part) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : server_.requests())
    if (r.path().find(part) != std::string::npos) out.push_back(r);
  return out;
}

ScriptedResponse FakeHub::handle(const RecordedRequest& request) {
  std::string path = request.path();
  std::string query =
      request.target.find('?') == std::string::npos ? "" : request.target.substr(request.target.find('?') + 1);
  std::vector<std::string> parts;
  {
    // Starts behind the leading slash: "/org/name/resolve/main/sub/a.bin" becomes org, name,
    // resolve, main, sub, a.bin, and joinFrom(4) restores "sub/a.bin".
    std::size_t start = 1;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  auto joinFrom = [&](std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < parts.size(); ++i) s += (i > from ? "/" : "") + parts[i];
    return s;
  };
  // The normal answer is built even when a fault is waiting, because the fault receives it and may
  // only alter a part.
  ScriptedResponse normal;
  if (parts.size() >= 5 && parts[0] == "api" && parts[1] == "models" && parts[4] == "tree" && parts.size() >= 6) {
    std::size_t cursor = 0;
    // The cursor is recognised only at the start of the query, the way tree() writes it into its
    // Link header; otherwise the listing starts at entry 0.
    if (query.rfind("cursor=", 0) == 0) cursor = std::stoul(query.substr(7));
    normal = tree(parts[2] + "/" + parts[3], parts[5], joinFrom(6), cursor, request);
  } else if (parts.size() >= 5 && parts[2] == "resolve") {
    normal = file(parts[0] + "/" + parts[1], parts[3], joinFrom(4), request, false);
  } else if (parts.size() >= 5 && parts[0] == "cdn") {
    // This is where a redirected file ends up; passing true keeps file() from redirecting again.
    normal = file(parts[1] + "/" + parts[2], parts[3], joinFrom(4), request, true);
  } else {
    normal = json(404, {{"error", "not found"}});
  }
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    // The oldest matching queued fault is taken and removed, so it serves one request. Permanent
    // faults are considered only when none was queued, and of several that match the last one
    // added wins.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (path.find(it->first) != std::string::npos) {
        fault = std::move(it->second);
        faults_.erase(it);
        break;
      }
    }
    if (!fault) {
      for (const auto& [part, f] : permanent_)
        if (path.find(part) != std::string::npos) fault = f;
    }
  }
  // Called after the lock is released: a fault may block for a long time and would otherwise stop
  // every other request and every change to the hub.
  return fault ? fault(request, std::move(normal)) : normal;
}

ScriptedResponse FakeHub::tree(const std::string& repo, const std::string& revision, const std::string& folder,
                               std::size_t cursor, const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // The slash after the folder keeps "model" from also matching files under "model-2".
  std::string prefix = repo + "@" + revision + ":" + (folder.empty() ? "" : folder + "/");
  nlohmann::json entries = nlohmann::json::array();
  std::set<std::string> dirs;
  bool any = false;
  for (const auto& [key, f] : files_) {
    if (key.rfind(prefix, 0) != 0) continue;
    any = true;
    std::string rest = key.substr(prefix.size());
    std::string full = (folder.empty() ? "" : folder + "/");
    std::size_t slash = rest.find('/');
    // Files deeper down are represented by their first folder only, and the set lists it once:
    // "x/1" and "x/2" give a single directory entry "x".
    if (slash != std::string::npos) {
      std::string dir = full + rest.substr(0, slash);
      if (dirs.insert(dir).second) entries.push_back({{"type", "directory"}, {"path", dir}, {"oid", "tree"}});
    } else {
      nlohmann::json e{{"type", "file"}, {"path", full + rest}};
      if (f.options.listSize) e["size"] = f.options.listedSize.value_or(static_cast<int64_t>(f.content->size()));
      entries.push_back(e);
    }
  }
  // Folders exist only through their files, so an unknown or emptied one is a 404 and not an empty
  // page.
  if (!any) return json(404, {{"error", "Entry not found"}});
  nlohmann::json page = nlohmann::json::array();
  for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize_; ++i) page.push_back(entries[i]);
  ScriptedResponse r = json(200, page);
  // With 2500 entries and pages of 1000 the cursors are 0, 1000 and 2000, and the last page has no
  // Link. The cursor is an index into a list rebuilt for each request, so adding or removing files
  // between pages shifts it.
  if (cursor + pageSize_ < entries.size()) {
    std::string base = request.target.substr(0, request.target.find('?'));
    r.setHeader("Link",
                "<" + server_.baseURL() + base + "?cursor=" + std::to_string(cursor + pageSize_) + ">; rel=\"next\"");
  }
  return r;
}

ScriptedResponse FakeHub::file(const std::string& repo, const std::string& revision, const std::string& path,
                               const RecordedRequest& request, bool viaRedirect) {
  File f;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(repo + "@" + revision + ":" + path);
    if (it == files_.end()) return json(404, {{"error", "Entry not found"}});
    // Copies the entry so the lock can go; the bytes are shared, not copied, and live on even if
    // the file is removed while being sent.
    f = it->second;
  }
  ScriptedResponse r;
  if (f.options.redirect && !viaRedirect) {
    r.status = 302;
    r.setHeader("Location", "/cdn/" + repo + "/" + revision + "/" + path);
    return r;
  }
  const std::string lastModified = "Wed, 21 Oct 2026 07:28:00 GMT";
  // Stays empty when the file has no validator fit for resuming. A weak ETag alone is such a case,
  // so a request with If-Range then gets the whole file.
  std::string validator;
  switch (f.options.validator) {
    case Validator::strongETag:
      r.setHeader("ETag", f.etag);
      validator = f.etag;
      break;
    case Validator::weakETag:
      r.setHeader("ETag", "W/" + f.etag);
      break;
    case Validator::lastModifiedOnly:
      r.setHeader("Last-Modified", lastModified);
      validator = lastModified;
      break;
    case Validator::weakETagAndLastModified:
      r.setHeader("ETag", "W/" + f.etag);
      r.setHeader("Last-Modified", lastModified);
      validator = lastModified;
      break;
    case Validator::none:
      break;
  }
  r.setHeader("Content-Type", "application/octet-stream");
  r.data = f.content;
  r.offset = 0;
  r.length = f.content->size();
  auto range = request.header("Range");
  auto ifRange = request.header("If-Range");
  // A Range without If-Range is honoured unconditionally. With one, the value must equal the
  // validator exactly, or the answer is a 200 with the full content.
  bool rangeApplies =
      range && range->rfind("bytes=", 0) == 0 && (!ifRange || (!validator.empty() && *ifRange == validator));
  if (rangeApplies) {
    std::size_t start = std::stoull(range->substr(6));
    // Asking from the very end has nothing left to send: start 2000 of a 2000-byte file is a 416,
    // as is any range on an empty file.
    if (start >= f.content->size()) {
      ScriptedResponse bad;
      bad.status = 416;
      bad.setHeader("Content-Range", "bytes */" + std::to_string(f.content->size()));
      return bad;
    }
    r.status = 206;
    // Only the window into the shared content moves: start 100 of 2000 bytes leaves a length of
    // 1900 and the header "bytes 100-1999/2000", whose last position is inclusive.
    r.offset = start;
    r.length = f.content->size() - start;
    r.setHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(f.content->size() - 1) + "/" +
                                     std::to_string(f.content->size()));
  }
  return r;
}

}  // namespace voxlet::download::testing
