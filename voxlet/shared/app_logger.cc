/*
 * Sends each message down two paths: to a replaceable system-log sink, and from warning upwards to
 * standard error as well. The default subsystem and the current sink are the only shared state,
 * and one mutex guards both. A logger copies the subsystem when it is made, whereas the sink is
 * looked up on every call to log. The mutex is released before the sink runs, so a slow sink does
 * not hold up threads reading the settings.
 */
#include "voxlet/shared/app_logger.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace voxlet {
namespace {

std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

// This and the sink live for the whole process, as does each component's own
// logger (made with new where it is first used): a thread still at work while
// the process exits (a model download, say) may log after static destructors
// have run.
std::string& defaultSubsystemStorage() {
  static auto* value = new std::string("com.voxworks");
  return *value;
}

int syslogPriority(AppLogger::SystemLogType type) {
  switch (type) {
    case AppLogger::SystemLogType::debug: return LOG_DEBUG;
    case AppLogger::SystemLogType::info: return LOG_INFO;
    case AppLogger::SystemLogType::defaultType: return LOG_NOTICE;
    case AppLogger::SystemLogType::error: return LOG_ERR;
    case AppLogger::SystemLogType::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

AppLogger::SystemLog syslogSink() {
  AppLogger::SystemLog sink;
  sink.isEnabled = [](AppLogger::SystemLogType type) {
    // log() asks this first, so debug and info never reach syslog through this sink.
    return type != AppLogger::SystemLogType::debug && type != AppLogger::SystemLogType::info;
  };
  // The message is passed as an argument, not as the format, so percent signs in it are printed as
  // they stand.
  sink.write = [](const AppLogger::SystemLogEntry& e) {
    ::syslog(LOG_USER | syslogPriority(e.type), "[%s:%s] %s", e.subsystem.c_str(),
             e.category.c_str(), e.message.c_str());
  };
  return sink;
}

// Shared, swapped as a whole so a logging thread never sees half a sink.
std::shared_ptr<const AppLogger::SystemLog>& systemLogStorage() {
  static auto* sink =
      new std::shared_ptr<const AppLogger::SystemLog>(std::make_shared<const AppLogger::SystemLog>(syslogSink()));
  return *sink;
}

// Returns a counted copy, which keeps the sink alive for the caller even if setSystemLog replaces
// it in the meantime.
std::shared_ptr<const AppLogger::SystemLog> currentSystemLog() {
  std::lock_guard lock(settingsMutex());
  return systemLogStorage();
}

// Loops because write(2) may accept only part of the line or be interrupted by a signal. After
// another error the rest of the line is dropped.
void writeToStandardError(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string failure = std::string("Failed to write to stderr: ") + std::strerror(errno) + "\n";
      // Reported on standard output, since standard error has just failed, and flushed so the
      // notice does not wait in the buffer.
      std::fwrite(failure.data(), 1, failure.size(), stdout);
      std::fflush(stdout);
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string AppLogger::defaultSubsystem() {
  std::lock_guard lock(settingsMutex());
  return defaultSubsystemStorage();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  std::lock_guard lock(settingsMutex());
  defaultSubsystemStorage() = std::move(subsystem);
}

void AppLogger::setSystemLog(std::optional<SystemLog> systemLog) {
  // Built before the lock is taken, so the mutex covers only the pointer swap. A log call already
  // under way may still finish with the previous sink after this returns.
  auto next = std::make_shared<const SystemLog>(systemLog ? std::move(*systemLog) : syslogSink());
  std::lock_guard lock(settingsMutex());
  systemLogStorage() = std::move(next);
}

AppLogger::AppLogger(std::string category)
    : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  // The bounds must follow the first and last Level values, because the cast below checks nothing.
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

AppLogger::SystemLogType AppLogger::systemLogType(Level level) {
  switch (level) {
    case Level::debug: return SystemLogType::debug;
    case Level::info: return SystemLogType::info;
    case Level::notice: return SystemLogType::defaultType;
    // The system types have no warning of their own, so warnings share the error type; only the
    // standard-error line tells the two apart.
    case Level::warning: return SystemLogType::error;
    case Level::error: return SystemLogType::error;
    case Level::fault: return SystemLogType::fault;
  }
  return SystemLogType::defaultType;
}

std::string_view AppLogger::levelName(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
  }
  return "";
}

std::string AppLogger::formatLine(std::string_view time, Level level, std::string_view category,
                                  std::string_view message) {
  std::string line;
  // Fixed text takes 17 characters and the longest level name 6, so 32 spare characters let the
  // line be built without growing.
  line.reserve(time.size() + category.size() + message.size() + 32);
  line += '[';
  line += time;
  line += "] [";
  line += levelName(level);
  line += "] [Voxlet.";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

std::string AppLogger::currentTimeText() {
  auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds come from one reading, so they cannot disagree across a second
  // boundary: 1250 ms gives second 1 and .250.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

void AppLogger::log(std::string_view message, Level level) const {
  try {
    auto sink = currentSystemLog();
    SystemLogType type = systemLogType(level);
    // Calling an empty std::function throws, which would jump past the standard-error step. A sink
    // lacking either function therefore counts as switched off.
    if (sink && sink->isEnabled && sink->write && sink->isEnabled(type)) {
      sink->write(SystemLogEntry{type, subsystem_, category_, std::string(message)});
    }
    // Relies on the numeric order of Level: notice (2) stops here, warning (3) goes on.
    if (level >= Level::warning) {
      writeToStandardError(formatLine(currentTimeText(), level, category_, message));
    }
  } catch (...) {
    // Logging must never take the caller down.
  }
}

}  // namespace voxlet
