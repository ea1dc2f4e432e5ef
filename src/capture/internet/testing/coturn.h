// coturn as the TURN relay of a test, on loopback only: a private user
// database and log in a temporary folder, long-term credentials
// "corvel"/"secret", relaying between loopback peers. Killed and reaped
// when dropped.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::capture::testing {

class Coturn {
 public:
  static constexpr const char* user = "corvel";
  static constexpr const char* password = "secret";

  // Starts the relay and returns once its port is taken, or after 500 checks 10 ms apart, about 5
  // seconds, if it never is. The folder name carries the process id, so test processes running
  // side by side keep separate databases and logs.
  Coturn() : folder_(std::filesystem::temp_directory_path() / ("coturn-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    port_ = freeUdpPort();
    std::vector<std::string> args{"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                  "--listening-port=" + std::to_string(port_), "--allow-loopback-peers",
                                  "--lt-cred-mech", std::string("--user=") + user + ":" + password, "--realm=corvel",
                                  "--no-tls", "--no-dtls", "--no-cli", "--no-tcp-relay", "--min-port=49152",
                                  "--max-port=65000", "--userdb=" + (folder_ / "turndb").string(),
                                  "--pidfile=" + (folder_ / "turn.pid").string(),
                                  "--log-file=" + (folder_ / "turn.log").string(), "--simple-log"};
    pid_ = fork();
    if (pid_ == 0) {
      // The destructor does not run if the test crashes; this has the kernel kill the relay when
      // the thread that forked it ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      // execv wants a null-terminated array of mutable pointers. These point into args, which must
      // therefore outlive the call.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output the child
      // inherited from the test process.
      _exit(127);
    }
    // Ready once its UDP port is taken.
    for (int i = 0; i < 500 && isFree(port_); ++i) usleep(10'000);
  }
  ~Coturn() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      // Reaped before the folder goes, so the relay can no longer write into it and no zombie is
      // left.
      waitpid(pid_, &status, 0);
    }
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would kill the same process and remove the same folder a second time.
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_); }

 private:
  // Probes by binding: while the relay holds the UDP port on loopback, the bind fails. The probe
  // socket is closed at once, so it does not keep the port itself.
  static bool isFree(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
  }
  static int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, which asks the kernel to pick a free one; getsockname then reads
    // back its choice.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
  }

  std::filesystem::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace corvel::capture::testing
