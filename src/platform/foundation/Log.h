#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace foundation {

enum class LogLevel { Verbose, Debug, Info, Warning, Error };

struct LogRecord {
  LogLevel level;
  const char* file;
  const char* function;
  int line;
  std::string message;
};

using LogSink = std::function<void(const LogRecord&)>;

// The program's one logging entry point. Sinks receive every record; with no sink installed,
// warnings and errors go to standard error. The rolling file logger installs itself as a sink.
uint64_t addLogSink(LogSink sink);
// Returns once no other thread is delivering a record to the sink, so what the sink uses may be
// destroyed right after. A sink may remove itself while it is called.
void removeLogSink(uint64_t id);
void logMessage(LogLevel level, const char* file, const char* function, int line, const char* fmt,
                ...) __attribute__((format(printf, 5, 6)));
const char* logLevelName(LogLevel level);

}  // namespace foundation

#define KLOG_AT(level, ...) \
  ::foundation::logMessage(::foundation::LogLevel::level, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define KLOG_ERROR(...) KLOG_AT(Error, __VA_ARGS__)
#define KLOG_WARN(...) KLOG_AT(Warning, __VA_ARGS__)
#define KLOG_INFO(...) KLOG_AT(Info, __VA_ARGS__)
#define KLOG_DEBUG(...) KLOG_AT(Debug, __VA_ARGS__)
#define KLOG_VERBOSE(...) KLOG_AT(Verbose, __VA_ARGS__)
