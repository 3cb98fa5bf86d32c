#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Keeps a flood of one log line from filling the log: of the lines alike (the same text once
// numbers are set aside, so one peer's refusals on ever new ports count as one line), the first
// few of an interval are written, the rest counted, and one summary line with the count comes
// when the interval is over. Times are seconds on any steady clock. Not thread-safe.
class LogRateLimiter {
 public:
  static constexpr int kLinesPerInterval = 5;
  static constexpr double kIntervalSeconds = 10.0;
  static constexpr size_t kMaxTrackedLines = 64;

  struct Decision {
    bool write = false;
    // A summary of the interval that just ended, written before the line.
    std::optional<std::string> summary;
  };

  Decision submit(const std::string& line, double now);
  // Summaries of every interval that still holds suppressed lines (at shut-down).
  std::vector<std::string> flush();

  static std::string keyOf(const std::string& line);

 private:
  struct Window {
    double start = 0;
    int written = 0;
    int suppressed = 0;
    std::string lastSuppressed;
  };
  static std::string summaryOf(const Window& w);
  void forgetExpired(double now);

  std::map<std::string, Window> windows_;
};

}  // namespace shell
