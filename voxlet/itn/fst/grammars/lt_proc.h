// Runs lttoolbox's lt-proc over a list of units, one a line, and gives back
// its output lines: the Spanish dictionary reader and the tests that check
// the Spanish grammar against the same dictionary both read Apertium's
// analyser and generator this way. Blocks until lt-proc ends; throws
// LexiconError when it cannot be run or fails.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/lexicon.h"

namespace voxlet::itn::fst::grammars {

// A file in the temporary directory, removed when it goes.
class LtProcInput {
 public:
  LtProcInput() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/voxlet-lexicon-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw LexiconError("cannot make a temporary file in " + tmpl);
    ::close(fd);
    path_ = tmpl;
  }
  ~LtProcInput() { std::remove(path_.c_str()); }
  LtProcInput(const LtProcInput&) = delete;
  LtProcInput& operator=(const LtProcInput&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `s` as one word of the shell.
inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `options` are passed to the shell as written (quote paths with shell_quoted).
inline std::vector<std::string> run_lt_proc(const std::string& program, const std::string& options,
                                            const std::vector<std::string>& lines) {
  LtProcInput input;
  {
    std::ofstream os(input.path(), std::ios::binary);
    for (const std::string& l : lines) os << l << "\n";
    if (!os) throw LexiconError("cannot write " + input.path());
  }
  const std::string command = shell_quoted(program) + " " + options + " < " + shell_quoted(input.path());
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw LexiconError("cannot run " + command);
  std::vector<std::string> out;
  std::string current;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(buf[i]);
      }
    }
  }
  if (!current.empty()) out.push_back(current);
  const int status = pclose(pipe);
  if (status != 0) throw LexiconError(command + " failed (status " + std::to_string(status) + ")");
  return out;
}

}  // namespace voxlet::itn::fst::grammars
