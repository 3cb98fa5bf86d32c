#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace foundation {

namespace {
std::mutex& sinkMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<uint64_t, LogSink>& sinks() {
  static auto* s = new std::map<uint64_t, LogSink>;
  return *s;
}
uint64_t gNextSink = 1;
}  // namespace

uint64_t addLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  uint64_t id = gNextSink++;
  sinks().emplace(id, std::move(sink));
  return id;
}

void removeLogSink(uint64_t id) {
  std::lock_guard lock(sinkMutex());
  sinks().erase(id);
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose: return "VERBOSE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

void logMessage(LogLevel level, const char* file, const char* function, int line, const char* fmt,
                ...) {
  char stackBuf[1024];
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    text = fmt;
  } else if (static_cast<size_t>(n) < sizeof stackBuf) {
    text.assign(stackBuf, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);

  LogRecord record{level, file, function, line, std::move(text)};
  std::vector<LogSink> targets;
  {
    std::lock_guard lock(sinkMutex());
    for (auto& [id, sink] : sinks()) targets.push_back(sink);
  }
  if (targets.empty()) {
    if (level >= LogLevel::Warning) {
      fprintf(stderr, "[%s] %s:%d %s: %s\n", logLevelName(level), file, line, function,
              record.message.c_str());
    }
    return;
  }
  for (auto& sink : targets) sink(record);
}

}  // namespace foundation
