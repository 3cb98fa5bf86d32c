#include "services/castrxhost/LogRateLimiter.h"

#include <cctype>

namespace shell {

namespace {

bool expired(double start, double now) {
  return now - start >= LogRateLimiter::kIntervalSeconds || now < start;
}

}  // namespace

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

uint64_t LogRateLimiter::hashOf(const std::string& line) {
  // FNV-1a of the key: lines that collide share a budget, which costs nothing but lines.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : keyOf(line)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string LogRateLimiter::summaryOf(const Window& w, bool overflow) {
  return "(" + std::to_string(w.suppressed) + (overflow ? " more lines" : " more like this") +
         " in " + std::to_string(static_cast<int>(kIntervalSeconds)) +
         " s, the last: " + w.lastSuppressed + ")";
}

std::optional<std::string> LogRateLimiter::restart(Window& w, double now, bool overflow) {
  std::optional<std::string> summary;
  if (w.used && w.suppressed > 0) summary = summaryOf(w, overflow);
  const uint64_t key = w.key;
  w = Window{true, key, now, 0, 0, {}};
  return summary;
}

void LogRateLimiter::count(Window& w, const std::string& line, Decision& d) {
  if (w.written < kLinesPerInterval) {
    ++w.written;
    d.write = true;
  } else {
    ++w.suppressed;
    w.lastSuppressed = line;
  }
}

LogRateLimiter::Decision LogRateLimiter::submit(const std::string& line, double now) {
  Decision d = place(line, now);
  // A kind that stopped coming says what it held back once its interval is over, not only when
  // it comes again (one summary a line, so a burst of them goes out over the next lines).
  auto due = [now](const Window& w) { return w.used && w.suppressed > 0 && expired(w.start, now); };
  if (!d.summary && due(overflow_)) {
    d.summary = summaryOf(overflow_, true);
    overflow_ = Window{};
  }
  for (size_t i = 0; !d.summary && i < slots_.size(); ++i) {
    if (due(slots_[i])) {
      d.summary = summaryOf(slots_[i], false);
      slots_[i] = Window{};
    }
  }
  return d;
}

LogRateLimiter::Decision LogRateLimiter::place(const std::string& line, double now) {
  Decision d;
  const uint64_t key = hashOf(line);
  Window* own = nullptr;
  Window* reusable = nullptr;
  for (Window& w : slots_) {
    if (w.used && w.key == key) {
      own = &w;
      break;
    }
    // A free slot first; else one whose interval is over, best one with nothing to summarise.
    if (!w.used) {
      if (!reusable || reusable->used) reusable = &w;
    } else if (expired(w.start, now) &&
               (!reusable || (reusable->used && w.suppressed == 0 && reusable->suppressed > 0))) {
      reusable = &w;
    }
  }
  if (own) {
    if (expired(own->start, now)) d.summary = restart(*own, now, false);
    count(*own, line, d);
    return d;
  }
  if (reusable) {
    // A slot given to a new kind of line first says what its last kind held back.
    d.summary = restart(*reusable, now, false);
    reusable->key = key;
    count(*reusable, line, d);
    return d;
  }
  // Every slot busy within its interval: the overflow's budget is all the rest get.
  if (!overflow_.used || expired(overflow_.start, now)) d.summary = restart(overflow_, now, true);
  count(overflow_, line, d);
  return d;
}

std::vector<std::string> LogRateLimiter::flush() {
  std::vector<std::string> out;
  for (Window& w : slots_) {
    if (w.used && w.suppressed > 0) out.push_back(summaryOf(w, false));
    w = Window{};
  }
  if (overflow_.used && overflow_.suppressed > 0) out.push_back(summaryOf(overflow_, true));
  overflow_ = Window{};
  return out;
}

}  // namespace shell
