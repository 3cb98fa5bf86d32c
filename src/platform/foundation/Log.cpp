#include "platform/foundation/Log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace foundation {

namespace {

// A sink and the number of deliveries to it under way, so removal can wait for them.
struct SinkEntry {
  LogSink sink;
  int inFlight = 0;
  bool removed = false;
};

std::mutex& sinkMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& sinkIdle() {
  static auto* c = new std::condition_variable;
  return *c;
}
std::map<uint64_t, std::shared_ptr<SinkEntry>>& sinks() {
  static auto* s = new std::map<uint64_t, std::shared_ptr<SinkEntry>>;
  return *s;
}
uint64_t gNextSink = 1;

// The deliveries this thread is making now (a sink may log, or remove itself, while called).
// Nothing to destroy: the main thread's thread-local objects are destroyed as exit() begins,
// before the static objects, whose destructors may still log. Deliveries nested deeper than it
// holds are counted, not listed.
struct Delivering {
  static constexpr int kListed = 16;
  const SinkEntry* entries[kListed];
  int depth = 0;
};
thread_local Delivering tDelivering;
static_assert(std::is_trivially_destructible_v<Delivering>);

int deliveriesOnThisThread(const SinkEntry* entry) {
  const int listed = std::min(tDelivering.depth, Delivering::kListed);
  return static_cast<int>(std::count(tDelivering.entries, tDelivering.entries + listed, entry));
}

}  // namespace

uint64_t addLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  uint64_t id = gNextSink++;
  sinks().emplace(id, std::make_shared<SinkEntry>(SinkEntry{std::move(sink), 0, false}));
  return id;
}

void removeLogSink(uint64_t id) {
  std::unique_lock lock(sinkMutex());
  auto it = sinks().find(id);
  if (it == sinks().end()) return;
  std::shared_ptr<SinkEntry> entry = std::move(it->second);
  sinks().erase(it);
  entry->removed = true;
  // Deliveries on other threads finish first, so the caller may destroy what the sink uses.
  // One this thread is making (the sink removing itself) can't be waited for.
  const int own = deliveriesOnThisThread(entry.get());
  sinkIdle().wait(lock, [&] { return entry->inFlight <= own; });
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
  std::vector<std::shared_ptr<SinkEntry>> targets;
  {
    std::lock_guard lock(sinkMutex());
    for (auto& [id, entry] : sinks()) {
      ++entry->inFlight;
      targets.push_back(entry);
    }
  }
  if (targets.empty()) {
    if (level >= LogLevel::Warning) {
      fprintf(stderr, "[%s] %s:%d %s: %s\n", logLevelName(level), file, line, function,
              record.message.c_str());
    }
    return;
  }
  for (auto& entry : targets) {
    bool removed;
    {
      std::lock_guard lock(sinkMutex());
      removed = entry->removed;
    }
    if (!removed) {
      if (tDelivering.depth < Delivering::kListed) {
        tDelivering.entries[tDelivering.depth] = entry.get();
      }
      ++tDelivering.depth;
      entry->sink(record);
      --tDelivering.depth;
    }
    std::lock_guard lock(sinkMutex());
    --entry->inFlight;
    sinkIdle().notify_all();
  }
}

}  // namespace foundation
