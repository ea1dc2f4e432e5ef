/*
 * Takes the first PRETTY_HOSTNAME line of machine-info that still has text once unquoted and
 * trimmed. A file that cannot be opened simply yields no lines, and then gethostname decides,
 * where "localhost" counts as no name at all.
 */
#include "src/platform/net/computer_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace corvel::platform {

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// machine-info values may be quoted shell words: "Ann's laptop" or 'x'.
std::string unquoted(std::string value) {
  value = trimmed(std::move(value));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      // The bound spares the closing quote: when the last character inside the quotes is a
      // backslash, it is copied as it stands.
      if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return value;
}

}  // namespace

std::optional<std::string> computerName(const std::filesystem::path& machineInfo) {
  std::ifstream in(machineInfo);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (line.rfind(key, 0) != 0) continue;
    auto value = trimmed(unquoted(line.substr(key.size())));
    if (!value.empty()) return value;
  }
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of reach and stays zero, so even a cut-off name is terminated.
  if (::gethostname(host, sizeof host - 1) == 0) {
    auto value = trimmed(host);
    if (!value.empty() && value != "localhost") return value;
  }
  return std::nullopt;
}

std::optional<std::string> computerName() { return computerName("/etc/machine-info"); }

}  // namespace corvel::platform
