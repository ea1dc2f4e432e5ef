#include "src/app/flows/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "src/base/log.h"
#include "src/core/export/file_url.h"

extern char** environ;

namespace corvel::app {
namespace {

// Runs a program with its arguments and returns its exit status; -1 when it
// could not be started or did not exit normally.
int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A string in GVariant's text form, as gdbus reads its arguments.
std::string variantText(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

class SystemDesktop final : public Desktop {
 public:
  void openFile(const std::filesystem::path& file, std::function<void()> nothingOpened) override {
    open(file.string(), std::move(nothingOpened));
  }
  void openURL(const std::string& url) override { open(url, {}); }
  void reveal(const std::filesystem::path& item, std::function<void()> nothingShown) override {
    std::thread([item, nothingShown = std::move(nothingShown)] {
      // gdbus waits for the file manager's reply, so a bus where nobody
      // owns the name fails here instead of passing as sent.
      const int status =
          runProgram({"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                      "--object-path", "/org/freedesktop/FileManager1", "--method",
                      "org.freedesktop.FileManager1.ShowItems", "[" + variantText(core::fileURL(item)) + "]", "''"});
      if (status == 0 || runProgram({"xdg-open", item.parent_path().string()}) == 0) return;
      base::log::warning("desktop", "no file manager could show " + item.string());
      if (nothingShown) nothingShown();
    }).detach();
  }

 private:
  static void open(std::string target, std::function<void()> failed) {
    std::thread([target = std::move(target), failed = std::move(failed)] {
      if (runProgram({"xdg-open", target}) == 0) return;
      base::log::warning("desktop", "xdg-open could not open " + target);
      if (failed) failed();
    }).detach();
  }
};

}  // namespace

std::shared_ptr<Desktop> Desktop::system() {
  static const auto desktop = std::make_shared<SystemDesktop>();
  return desktop;
}

}  // namespace corvel::app
