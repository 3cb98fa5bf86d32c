#pragma once

// Header only and free of the rest of the platform layer, so the stream receiver library, which
// builds on POSIX alone, can use it too.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace foundation {

// Rate limit for log lines a peer on the network can cause (a malformed reply, a refused
// connection, a byte skipped while resynchronising). Whoever can send us datagrams must not be
// able to fill the disk or rotate every kept log away, yet the first lines of each kind from
// each source still say what happened, and the lines that do come out say how many similar ones
// were held back.
//
// Lines are counted per (source, kind) in fixed windows: at most `perSource` of one pair and at
// most `perKind` of one kind over all sources pass in a window. A held-back line adds to its
// pair's suppressed count, which the next line of that pair that passes carries. Sources beyond
// `maxSources` tracked at once share one "other sources" entry, and kinds beyond `maxKinds` one
// "other kinds" entry, so a flood of spoofed addresses (or of texts used as kinds) cannot grow
// the table, and what lands in a shared entry is still limited by that entry's budget. Safe to
// call from several threads.
class PeerWarningLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    Clock::duration window = std::chrono::seconds(10);
    int perSource = 3;
    int perKind = 20;
    size_t maxSources = 256;
    size_t maxKinds = 64;
  };

  struct Verdict {
    bool write = false;
    // Lines of the same source and kind held back before this one (only when write is set).
    uint64_t suppressed = 0;
    explicit operator bool() const { return write; }
  };

  // The source every address beyond the tracked ones shares, and the kind of every kind beyond
  // the tracked ones.
  static constexpr std::string_view kOtherSources = "other sources";
  static constexpr std::string_view kOtherKinds = "other kinds";

  PeerWarningLimiter() = default;
  explicit PeerWarningLimiter(Limits limits) : limits_(limits) {}
  PeerWarningLimiter(const PeerWarningLimiter&) = delete;
  PeerWarningLimiter& operator=(const PeerWarningLimiter&) = delete;

  // Whether a line of `kind` caused by `source` may be written at `now`. `lines` > 1 stands for
  // that many like lines caused at once (one per byte of a run skipped in one step, say): at
  // most the first is written, and the others count as held back.
  Verdict admit(std::string_view source, std::string_view kind, Clock::time_point now,
                uint64_t lines = 1) {
    lines = std::max<uint64_t>(lines, 1);
    std::lock_guard lock(mutex_);
    auto known = kinds_.find(kind);
    if (known == kinds_.end()) {
      if (kinds_.size() >= limits_.maxKinds) kind = kOtherKinds;
      known = kinds_.try_emplace(std::string(kind)).first;
    }
    Budget& total = known->second;
    roll(total, now);
    Key key{std::string(source), std::string(kind)};
    auto it = pairs_.find(key);
    if (it == pairs_.end()) {
      if (pairs_.size() >= limits_.maxSources) forgetQuiet(now);
      if (pairs_.size() >= limits_.maxSources) key.first = std::string(kOtherSources);
      it = pairs_.try_emplace(std::move(key)).first;
    }
    Budget& pair = it->second;
    roll(pair, now);
    if (pair.written >= limits_.perSource || total.written >= limits_.perKind) {
      pair.suppressed += lines;
      suppressedTotal_ += lines;
      return {};
    }
    ++pair.written;
    ++total.written;
    Verdict v{true, pair.suppressed};
    pair.suppressed = lines - 1;
    suppressedTotal_ += lines - 1;
    return v;
  }
  Verdict admit(std::string_view source, std::string_view kind, uint64_t lines = 1) {
    return admit(source, kind, Clock::now(), lines);
  }

  // Every line held back so far.
  uint64_t suppressedTotal() const {
    std::lock_guard lock(mutex_);
    return suppressedTotal_;
  }

  // " (N similar suppressed)" for a verdict that carries a count, else "".
  static std::string suffix(const Verdict& v) {
    if (!v.write || v.suppressed == 0) return {};
    return " (" + std::to_string(v.suppressed) + " similar suppressed)";
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Budget {
    Clock::time_point start{};
    int written = 0;
    uint64_t suppressed = 0;
    bool started = false;
  };

  void roll(Budget& b, Clock::time_point now) const {
    if (!b.started || now - b.start >= limits_.window || now < b.start) {
      b.start = now;
      b.written = 0;
      b.started = true;
    }
  }

  // Drops pairs whose window has passed with nothing held back: nothing of theirs is lost. At
  // most once a window, so a stream of new addresses does not sweep the table on every line.
  void forgetQuiet(Clock::time_point now) {
    if (swept_ && now - lastSweep_ < limits_.window && now >= lastSweep_) return;
    swept_ = true;
    lastSweep_ = now;
    for (auto it = pairs_.begin(); it != pairs_.end();) {
      bool quiet = it->second.suppressed == 0 && now - it->second.start >= limits_.window;
      it = quiet ? pairs_.erase(it) : std::next(it);
    }
  }

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<Key, Budget> pairs_;
  std::map<std::string, Budget, std::less<>> kinds_;
  uint64_t suppressedTotal_ = 0;
  Clock::time_point lastSweep_{};
  bool swept_ = false;
};

}  // namespace foundation
