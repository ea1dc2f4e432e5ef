// AppLogger: the one logger of the speech package.
//
// Every engine, model store and downloader holds its own AppLogger, made once
// with a category naming the component. Each message is offered to the system
// log (syslog(3) on Linux) under the logger's subsystem and category; warnings,
// errors and faults are also written to standard error as one line:
//   [HH:mm:ss.SSS] [WARN] [Voxlet.<category>] <message>\n
// A logger is an immutable value, safe to use from any thread at once. Logging
// never throws and never blocks on anything but the write(2) of its line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // The system log's own types, in the order of their severity.
  enum class SystemLogType { debug, info, defaultType, error, fault };

  // One entry handed to the system log.
  struct SystemLogEntry {
    SystemLogType type;
    std::string subsystem;
    std::string category;
    std::string message;
  };

  // Process-wide subsystem used by loggers made with a category alone; read at
  // construction, so changing it affects only loggers made afterwards.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void debug(std::string_view message) const { log(message, Level::debug); }
  void info(std::string_view message) const { log(message, Level::info); }
  void notice(std::string_view message) const { log(message, Level::notice); }
  void warning(std::string_view message) const { log(message, Level::warning); }
  void error(std::string_view message) const { log(message, Level::error); }
  void fault(std::string_view message) const { log(message, Level::fault); }
  void log(std::string_view message, Level level) const;

  // A level for 0…5, nothing for any other raw value.
  static std::optional<Level> levelFromRawValue(int rawValue);
  static SystemLogType systemLogType(Level level);
  // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
  static std::string_view levelName(Level level);

  // The standard-error line for a message, with the time already formatted.
  static std::string formatLine(std::string_view time, Level level, std::string_view category,
                                std::string_view message);
  // Local wall time as "HH:mm:ss.SSS".
  static std::string currentTimeText();

  // The system-log side is replaceable so that hosts and tests can route or
  // silence it. The sink decides which types are enabled; a disabled type is
  // skipped without touching standard error. Passing nullptr restores syslog(3)
  // with debug and info disabled.
  struct SystemLog {
    std::function<bool(SystemLogType)> isEnabled;
    std::function<void(const SystemLogEntry&)> write;
  };
  static void setSystemLog(std::optional<SystemLog> systemLog);

 private:
  std::string subsystem_;
  std::string category_;
};

// A string literal usable as a template argument: it names a component's
// logger at compile time.
template <std::size_t N>
struct LoggerName {
  constexpr LoggerName(const char (&text)[N]) { std::copy_n(text, N, value); }  // NOLINT: implicit by design
  char value[N];
};

// The one logger of a component, made on first use and never destroyed (so
// that logging from static destructors and detached threads stays safe).
// Every file of a component that names the same category shares it:
//   componentLogger<"KMeansClustering">().warning("...");
template <LoggerName Category>
const AppLogger& componentLogger() {
  static const AppLogger& logger = *new AppLogger(Category.value);
  return logger;
}

template <LoggerName Subsystem, LoggerName Category>
const AppLogger& componentLogger() {
  static const AppLogger& logger = *new AppLogger(Subsystem.value, Category.value);
  return logger;
}

}  // namespace voxlet
