// A child process of the link peer tool, with its stdin and stdout on pipes:
// the tests write command lines and wait for the lines it prints. Killed
// (and reaped) when dropped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <gtest/gtest.h>
#endif

namespace corvel::capture::testing {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    program_ = args.empty() ? "" : args.front();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~PeerProcess() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0) {
      // A clean "quit" first; a child that does not go is killed.
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20'000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
#if defined(__SANITIZE_THREAD__)
      // scripts/test --tsan ends a process on its first report with status
      // 66: a report in the child fails the test that started it.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 66) {
        ADD_FAILURE() << program_ << " stopped on a ThreadSanitizer report (in the test's output)";
      }
#endif
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The child's process id, to stop or kill it as a test's fault would.
  pid_t pid() const { return pid_; }
  void write(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t ignored = ::write(toChild_, text.data(), text.size());
    (void)ignored;
  }

  // The next line that satisfies `match`, or none when the timeout passes
  // (lines read on the way are kept in seen()).
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (cursor_ < lines_.size()) {
        const std::string& line = lines_[cursor_++];
        if (match(line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      partial_.append(buffer, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, at));
        partial_.erase(0, at + 1);
      }
    }
  }
  std::optional<std::string> waitForPrefix(const std::string& prefix,
                                           std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
  }
  // Like waitForPrefix, but a line already read on the way counts too.
  std::optional<std::string> sawOrWaitFor(const std::string& prefix,
                                          std::chrono::seconds timeout = std::chrono::seconds(20)) {
    for (const auto& line : lines_) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return waitForPrefix(prefix, timeout);
  }
  const std::vector<std::string>& seen() const { return lines_; }

 private:
  pid_t pid_ = -1;
  std::string program_;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t cursor_ = 0;
};

}  // namespace corvel::capture::testing
