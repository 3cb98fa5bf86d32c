#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"

namespace linkchanneltest {

// Collects every log record while alive; optionally also appends each line to a file, as the
// rolling file logger would. KORVIA_TEST_LOG=1 echoes the lines to standard error.
class LogCapture {
 public:
  explicit LogCapture(std::filesystem::path file = {}) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    // The sink owns the state: a record logged on another thread may still be delivered after
    // the sink was removed.
    id_ = foundation::addLogSink([state = state_](const foundation::LogRecord& r) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(r.message);
      state->levels.push_back(r.level);
      if (std::getenv("KORVIA_TEST_LOG")) std::fprintf(stderr, "LOG %s\n", r.message.c_str());
      if (!state->file.empty()) {
        std::ofstream out(state->file, std::ios::app);
        out << foundation::logLevelName(r.level) << " " << r.function << ":" << r.line << " "
            << r.message << "\n";
      }
    });
  }
  ~LogCapture() { foundation::removeLogSink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  size_t count(const std::string& needle) const {
    std::lock_guard lock(state_->mutex);
    const auto& lines = state_->lines;
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  bool contains(const std::string& needle) const { return count(needle) > 0; }

  struct Line {
    foundation::LogLevel level;
    std::string message;
  };
  // Every record so far, in order.
  std::vector<Line> lines() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Line> out;
    for (size_t i = 0; i < state_->lines.size(); ++i)
      out.push_back({state_->levels[i], state_->lines[i]});
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<foundation::LogLevel> levels;
    std::filesystem::path file;
  };
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};

}  // namespace linkchanneltest
