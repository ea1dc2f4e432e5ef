/*
 * Describes the host from uname, sysconf and /proc/cpuinfo, and reads the process's memory use
 * from /proc/self/status. Reading is kept apart from parsing: an unreadable file becomes empty
 * text, in which the parsers find nothing and return nullopt. The summary then puts a placeholder
 * where a value is absent. The only state is the flag that limits logging to one call.
 */
#include "voxlet/shared/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace voxlet {
namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream s;
  // Streams until the end instead of asking for the size first, since files under /proc commonly
  // report a size of zero.
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  size_t b = s.find_last_not_of(" \t\r\n");
  // Both searches fail together when the text is blank, so testing one of them is enough.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

std::string SystemInfo::formatMemory(uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The limit of 5 keeps the index inside the table, so huge values stay in PB. 1536 bytes become
  // 1.5 KB after one division.
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Whole values and those from 100 up get no decimal. 15.99 is neither, so it prints as "16.0" by
  // rounding, which is why the ".0" is removed afterwards.
  if (unit == 0 || value >= 100 || value == static_cast<double>(static_cast<uint64_t>(value)))
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  std::string out = text;
  // "16.0 GB" reads as "16 GB".
  if (auto at = out.find(".0 "); at != std::string::npos) out.erase(at, 2);
  return out;
}

std::optional<std::string> SystemInfo::chipName(const std::string& cpuinfo) {
  // The key is the outer loop, so a "model name" on a late line wins over a "Hardware" on an early
  // one. The text is scanned again for each key.
  for (const char* key : {"model name", "Hardware", "cpu model"}) {
    std::istringstream lines(cpuinfo);
    for (std::string line; std::getline(lines, line);) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (trim(line.substr(0, colon)) != key) continue;
      std::string value = trim(line.substr(colon + 1));
      // A blank value does not end the search; later lines and then the next keys still get a
      // chance.
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> SystemInfo::statusValueBytes(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // The key must start the line and be followed directly by the colon, so a longer name with the
    // same beginning does not match.
    if (line.rfind(key + ":", 0) != 0) continue;
    unsigned long long kb = 0;
    // The conversion skips the padding before the number and ignores the unit after it: "2048 kB"
    // gives 2097152. The first matching line decides, so a value that does not parse ends the
    // search.
    if (std::sscanf(line.c_str() + key.size() + 1, "%llu", &kb) != 1) return std::nullopt;
    return static_cast<uint64_t>(kb) * 1024;
  }
  return std::nullopt;
}

std::string SystemInfo::summary() {
  utsname names{};
  bool haveNames = ::uname(&names) == 0;
  std::string out = "Linux ";
  out += haveNames ? names.release : "unknown";
  out += ", arch=";
  out += haveNames ? names.machine : "unknown";
  out += ", chip=" + chipName(readFile("/proc/cpuinfo")).value_or("UnknownChip");
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  out += ", cores=" + std::to_string(online) + "/" + std::to_string(configured);
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for an unknown value, which must not reach the unsigned product; memory
  // then shows as "0 bytes". With 4194304 pages of 4096 bytes the result is "16 GB".
  uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
  out += ", mem=" + formatMemory(memory);
  out += ", rosetta=false";
  return out;
}

void SystemInfo::logOnce(const AppLogger& logger) {
  static std::atomic<bool> didLog{false};
  // exchange sets the flag and returns its old value in one step, so of several threads arriving
  // together just one sees false and logs.
  if (didLog.exchange(true)) return;
  logger.info("Host environment: " + summary());
}

std::optional<uint64_t> SystemInfo::currentResidentMemoryBytes() {
  return statusValueBytes(readFile("/proc/self/status"), "VmRSS");
}

std::optional<uint64_t> SystemInfo::peakResidentMemoryBytes() {
  return statusValueBytes(readFile("/proc/self/status"), "VmHWM");
}

}  // namespace voxlet
