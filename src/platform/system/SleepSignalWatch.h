#pragma once

#include <functional>
#include <thread>

namespace sys {

// Follows logind's PrepareForSleep signal on the system bus, on a thread of the watch's own: the
// bus is never asked anything on the thread that starts the watch (the window's), so a bus that
// stops answering holds nothing but this thread. Without a system bus, or without logind, the
// watch logs it and hears nothing; a bus that drops the connection ends the watch.
class SleepSignalWatch {
 public:
  // Called on the watch's thread: true before the computer sleeps, false after it woke.
  using Handler = std::function<void(bool start)>;

  explicit SleepSignalWatch(Handler handler);
  ~SleepSignalWatch();  // stops the thread, also while the bus has not answered yet
  SleepSignalWatch(const SleepSignalWatch&) = delete;
  SleepSignalWatch& operator=(const SleepSignalWatch&) = delete;

 private:
  void run();

  Handler handler_;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace sys
