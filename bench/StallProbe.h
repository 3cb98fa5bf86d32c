#pragma once

// How long the main thread keeps a posted task waiting, measured from a thread of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace bench {

class StallProbe {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs a task on the main thread, from any thread.
  using Post = std::function<void(std::function<void()>)>;

  // Posts every 10 ms and keeps the longest wait until the task ran.
  explicit StallProbe(Post post) : post_(std::move(post)) {
    thread_ = std::thread([this] {
      using namespace std::chrono_literals;
      while (!stop_) {
        const auto posted = Clock::now();
        auto done = std::make_shared<std::atomic<bool>>(false);
        post_([this, posted, done] {
          record(Clock::now() - posted);
          *done = true;
        });
        // The next ping waits for this one, and a stall still in progress counts as it grows.
        while (!*done && !stop_) {
          std::this_thread::sleep_for(1ms);
          if (!*done) record(Clock::now() - posted);
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // The longest stall so far, in ms.
  double longestMs() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double, std::milli>(longest_).count();
  }
  // The longest stall since the last call, in ms.
  double takeLongestMs() {
    std::lock_guard lock(mutex_);
    const double ms = std::chrono::duration<double, std::milli>(longest_).count();
    longest_ = {};
    return ms;
  }

 private:
  void record(Clock::duration d) {
    std::lock_guard lock(mutex_);
    longest_ = std::max(longest_, d);
  }
  Post post_;
  std::mutex mutex_;
  Clock::duration longest_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
