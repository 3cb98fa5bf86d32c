#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Keeps a flood of log lines from filling the log: of the lines alike (the same text once
// numbers are set aside, so one peer's refusals on ever new ports count as one line), the first
// few of an interval are written, the rest counted, and one summary line with the count comes
// when the interval is over. Times are seconds on any steady clock. Not thread-safe.
//
// The table is fixed: kMaxTrackedLines slots, each holding one kind of line by a hash of its
// text. A line that finds no slot of its own and no free one (every slot busy within its
// interval) goes to one shared overflow slot with the same budget, so a peer that makes every
// line different (a new challenge in each request) gets no more lines out than there are slots
// and the overflow's few, per interval, and no memory either.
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
    bool used = false;
    uint64_t key = 0;
    double start = 0;
    int written = 0;
    int suppressed = 0;
    std::string lastSuppressed;
  };
  static uint64_t hashOf(const std::string& line);
  static std::string summaryOf(const Window& w, bool overflow);
  // Starts the window anew at `now`; the summary of what it held back, if anything.
  static std::optional<std::string> restart(Window& w, double now, bool overflow);
  static void count(Window& w, const std::string& line, Decision& d);
  // The line's own slot, a free or finished one, or the overflow, and its verdict there.
  Decision place(const std::string& line, double now);

  std::array<Window, kMaxTrackedLines> slots_;
  Window overflow_;
};

}  // namespace shell
