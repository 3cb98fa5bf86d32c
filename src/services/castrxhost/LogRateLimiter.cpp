#include "services/castrxhost/LogRateLimiter.h"

#include <cctype>
#include <vector>

namespace shell {

std::string LogRateLimiter::keyOf(const std::string& line) {
  std::string key;
  key.reserve(line.size());
  for (char c : line) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (key.empty() || key.back() != '#') key.push_back('#');
    } else {
      key.push_back(c);
    }
  }
  return key;
}

std::string LogRateLimiter::summaryOf(const Window& w) {
  return "(" + std::to_string(w.suppressed) + " more like this in " +
         std::to_string(static_cast<int>(kIntervalSeconds)) + " s, the last: " + w.lastSuppressed +
         ")";
}

void LogRateLimiter::forgetExpired(double now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    // An expired window with suppressed lines keeps its place until its summary is out.
    if (now - it->second.start >= kIntervalSeconds && it->second.suppressed == 0) {
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
}

LogRateLimiter::Decision LogRateLimiter::submit(const std::string& line, double now) {
  Decision d;
  const std::string key = keyOf(line);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    if (windows_.size() >= kMaxTrackedLines) forgetExpired(now);
    // Too many different lines at once to track: write them; they are no flood of one line.
    if (windows_.size() >= kMaxTrackedLines) {
      d.write = true;
      return d;
    }
    it = windows_.emplace(key, Window{now, 0, 0, {}}).first;
  }
  Window& w = it->second;
  if (now - w.start >= kIntervalSeconds) {
    if (w.suppressed > 0) d.summary = summaryOf(w);
    w = Window{now, 0, 0, {}};
  }
  if (w.written < kLinesPerInterval) {
    ++w.written;
    d.write = true;
  } else {
    ++w.suppressed;
    w.lastSuppressed = line;
  }
  return d;
}

std::vector<std::string> LogRateLimiter::flush() {
  std::vector<std::string> out;
  for (auto& [key, w] : windows_) {
    if (w.suppressed > 0) out.push_back(summaryOf(w));
  }
  windows_.clear();
  return out;
}

}  // namespace shell
