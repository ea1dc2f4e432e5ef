#include "src/platform/net/testing/impaired_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <vector>

namespace corvel::platform::testing {

namespace {

// The kernel queues the path's packets wait in, those to the address and
// those from it; the namespace is the test's own, so no other queue shares
// the numbers.
constexpr std::uint16_t kToward = 7;
constexpr std::uint16_t kBack = 8;

// One netfilter-queue request to the kernel, attributes appended in order.
class QueueRequest {
 public:
  QueueRequest(std::uint8_t type, std::uint16_t flags, std::uint16_t queue) : bytes_(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg))) {
    auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data());
    header->nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_QUEUE << 8) | type);
    header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    auto* general = reinterpret_cast<nfgenmsg*>(bytes_.data() + NLMSG_HDRLEN);
    general->nfgen_family = AF_UNSPEC;
    general->version = NFNETLINK_V0;
    general->res_id = htons(queue);
  }
  template <class T>
  QueueRequest& add(std::uint16_t type, const T& value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + NLA_ALIGN(NLA_HDRLEN + sizeof(T)));
    const nlattr attribute{static_cast<std::uint16_t>(NLA_HDRLEN + sizeof(T)), type};
    std::memcpy(bytes_.data() + at, &attribute, sizeof attribute);
    std::memcpy(bytes_.data() + at + NLA_HDRLEN, &value, sizeof(T));
    return *this;
  }
  bool send(int socket) {
    reinterpret_cast<nlmsghdr*>(bytes_.data())->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    return ::send(socket, bytes_.data(), bytes_.size(), 0) == static_cast<ssize_t>(bytes_.size());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Sends a configuration request and reads the kernel's answer: empty when
// it was taken, else why not.
std::string configure(int socket, QueueRequest request) {
  if (!request.send(socket)) return std::string("the queue request could not be sent: ") + std::strerror(errno);
  alignas(nlmsghdr) char answer[4096];
  const ssize_t n = ::recv(socket, answer, sizeof answer, 0);
  if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) return "the kernel did not answer the queue request";
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (header->nlmsg_type != NLMSG_ERROR) return {};
  const int error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
  return error == 0 ? std::string() : std::string("the kernel refused the packet queue: ") + std::strerror(error);
}

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Moves this process into a network namespace of its own: directly with the
// right to, else inside a user namespace of its own (only while it has one
// thread). Empty when done, else why not.
std::string ownNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) return {};
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return std::string("no private network namespace here: ") + std::strerror(errno);
  }
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "the user namespace's identities could not be mapped";
  }
  return {};
}

}  // namespace

ImpairedPath::ImpairedPath(std::string address, Shape shape) : address_(std::move(address)), shape_(shape) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address_.c_str(), &parsed) != 1) {
    error_ = "not an IPv4 address: " + address_;
    return;
  }
  if (std::system("command -v iptables >/dev/null 2>&1") != 0) {
    error_ = "the iptables command is not installed";
    return;
  }
  if (error_ = ownNetwork(); !error_.empty()) return;
  // A real path carries segments of an Ethernet frame's size; loopback's own
  // 64 kB ones would make one lost packet cost forty.
  if (std::system("ip link set lo up mtu 1500 && ip link set lo gso_max_size 1500 gso_max_segs 1") != 0) {
    error_ = "loopback could not be brought up in the private namespace";
    return;
  }
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error_ = std::string("no netfilter socket: ") + std::strerror(errno);
    return;
  }
  // Room for every packet a second of a fast stream puts in the queue.
  const int buffer = 8 << 20;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const int one = 1;
  ::setsockopt(socket_, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
  nfqnl_msg_config_cmd bind{};
  bind.command = NFQNL_CFG_CMD_BIND;
  nfqnl_msg_config_params params{};
  params.copy_mode = NFQNL_COPY_META;  // the packet's number is all this needs
  params.copy_range = 0;
  const std::uint32_t longest = htonl(1 << 16);
  for (const std::uint16_t queue : {kToward, kBack}) {
    if (error_ = configure(socket_, QueueRequest(NFQNL_MSG_CONFIG, NLM_F_ACK, queue).add(NFQA_CFG_CMD, bind));
        !error_.empty()) {
      return;
    }
    if (error_ = configure(socket_, QueueRequest(NFQNL_MSG_CONFIG, NLM_F_ACK, queue)
                                        .add(NFQA_CFG_PARAMS, params)
                                        .add(NFQA_CFG_QUEUE_MAXLEN, longest));
        !error_.empty()) {
      return;
    }
  }
  // Held as they arrive, not as they leave: a packet held on its way out
  // still counts against its sender's small queue, which would then send
  // two packets a round trip, as no real path makes it.
  const std::string rule = "iptables -w -A INPUT -i lo -j NFQUEUE --queue-num ";
  if (std::system((rule + std::to_string(kToward) + " -d " + address_ + " && " + rule + std::to_string(kBack) +
                   " -s " + address_)
                      .c_str()) != 0) {
    error_ = "iptables could not hand the path's packets to a queue (no NFQUEUE in this kernel?)";
    return;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  thread_ = std::thread([this] { run(); });
}

ImpairedPath::~ImpairedPath() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : {socket_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void ImpairedPath::run() {
  using Clock = std::chrono::steady_clock;
  const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shape_.oneWaySeconds));
  std::mt19937 random(shape_.seed);
  std::bernoulli_distribution loseToward(shape_.loss);
  std::bernoulli_distribution loseBack(shape_.lossBack);
  std::uniform_real_distribution<double> jitter(-shape_.jitterSeconds, shape_.jitterSeconds);
  struct Held {
    Clock::time_point due;
    std::uint16_t queue;
    std::uint32_t id;
  };
  // Packets leave in the order they came, however their delays vary.
  std::deque<Held> held;
  const auto verdict = [this](std::uint16_t queue, std::uint32_t id, std::uint32_t what) {
    nfqnl_msg_verdict_hdr v{htonl(what), htonl(id)};
    if (!QueueRequest(NFQNL_MSG_VERDICT, 0, queue).add(NFQA_VERDICT_HDR, v).send(socket_)) ++unsentVerdicts_;
  };
  alignas(nlmsghdr) static thread_local char buffer[1 << 16];
  for (;;) {
    int timeout = -1;
    if (!held.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now()).count();
      timeout = static_cast<int>(std::max<std::int64_t>(0, left));
    }
    pollfd watched[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, timeout) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    for (;;) {
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        if ((message->nlmsg_type & 0xff) != NFQNL_MSG_PACKET) continue;
        const std::uint16_t queue = ntohs(static_cast<const nfgenmsg*>(NLMSG_DATA(message))->res_id);
        auto* attribute = reinterpret_cast<nlattr*>(static_cast<char*>(NLMSG_DATA(message)) + NLMSG_ALIGN(sizeof(nfgenmsg)));
        int size = static_cast<int>(message->nlmsg_len - NLMSG_HDRLEN - NLMSG_ALIGN(sizeof(nfgenmsg)));
        while (size >= static_cast<int>(NLA_HDRLEN) && attribute->nla_len >= NLA_HDRLEN && attribute->nla_len <= size) {
          if ((attribute->nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR) {
            nfqnl_msg_packet_hdr header{};
            std::memcpy(&header, reinterpret_cast<char*>(attribute) + NLA_HDRLEN, sizeof header);
            const std::uint32_t id = ntohl(header.packet_id);
            // Drawn whether or not it loses now, so the seed's losses are
            // the same ones once it does.
            const bool lose = queue == kToward ? loseToward(random) : loseBack(random);
            auto due = Clock::now() + delay;
            if (shape_.jitterSeconds > 0) {
              due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(jitter(random)));
              if (!held.empty()) due = std::max(due, held.back().due);
            }
            if (lose && losing_) {
              verdict(queue, id, NF_DROP);
              ++lost_;
            } else {
              held.push_back({due, queue, id});
            }
            break;
          }
          size -= NLA_ALIGN(attribute->nla_len);
          attribute = reinterpret_cast<nlattr*>(reinterpret_cast<char*>(attribute) + NLA_ALIGN(attribute->nla_len));
        }
      }
    }
    const auto now = Clock::now();
    while (!held.empty() && held.front().due <= now) {
      verdict(held.front().queue, held.front().id, NF_ACCEPT);
      held.pop_front();
      ++passed_;
    }
  }
}

std::uint64_t ImpairedPath::strayLosses() const {
  // Each line: queue, reader, waiting, copy mode, copy range, dropped by the
  // queue, dropped for the reader, last id, 1.
  std::ifstream table("/proc/net/netfilter/nfnetlink_queue");
  std::uint64_t dropped = unsentVerdicts_;
  std::string line;
  while (std::getline(table, line)) {
    unsigned queue = 0;
    unsigned long long fields[4] = {};
    unsigned long long queueDropped = 0, userDropped = 0;
    if (std::sscanf(line.c_str(), "%u %llu %llu %llu %llu %llu %llu", &queue, &fields[0], &fields[1], &fields[2],
                    &fields[3], &queueDropped, &userDropped) == 7 &&
        (queue == kToward || queue == kBack)) {
      dropped += queueDropped + userDropped;
    }
  }
  return dropped;
}

}  // namespace corvel::platform::testing
