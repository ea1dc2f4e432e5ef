// SystemInfo: a one-line description of the host for logs, logged at most
// once per process, and the process's current and peak resident memory read
// from /proc. Nothing here fails: unreadable values fall back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "voxlet/shared/app_logger.h"

namespace voxlet {

struct SystemInfo {
  // The package targets Linux on any architecture; the Apple-specific flags
  // are kept for callers that branch on them.
  static constexpr bool isAppleSilicon = false;
  static constexpr bool isIntelMac = false;

  // "Linux <kernel release>, arch=<machine>, chip=<cpu model>, cores=<online>/<configured>,
  //  mem=<physical memory>, rosetta=false"
  static std::string summary();
  // Logs "Host environment: " + summary() at info level, once per process.
  static void logOnce(const AppLogger& logger);
  // VmRSS and VmHWM of /proc/self/status, in bytes.
  static std::optional<uint64_t> currentResidentMemoryBytes();
  static std::optional<uint64_t> peakResidentMemoryBytes();

  // Parts of the summary, exposed for tests.
  // Memory in binary units as a byte-count formatter shows it: "16 GB", "512 MB", "1.5 GB".
  static std::string formatMemory(uint64_t bytes);
  // The first "model name" (or "Hardware", "cpu model") value of a cpuinfo text.
  static std::optional<std::string> chipName(const std::string& cpuinfo);
  // A "VmXXX:" value of a status text, in bytes.
  static std::optional<uint64_t> statusValueBytes(const std::string& status, const std::string& key);
};

}  // namespace voxlet
