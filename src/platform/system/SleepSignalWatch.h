#pragma once

#include <functional>

#include "platform/system/BusWatch.h"

namespace sys {

// Follows logind's PrepareForSleep signal on the system bus, on a thread of the watch's own
// (sys::BusWatch): the bus is never asked anything on the thread that starts the watch (the
// window's), so a bus that stops answering holds nothing but this thread. Without a system bus
// the watch logs it and dials again every BusWatch::kRedialSeconds, and a bus started again is
// followed too; without logind it hears nothing until logind comes.
class SleepSignalWatch : public BusWatch {
 public:
  // Called on the watch's thread: true before the computer sleeps, false after it woke.
  using Handler = std::function<void(bool start)>;

  explicit SleepSignalWatch(Handler handler);
  ~SleepSignalWatch() override;  // stops the thread, also while the bus has not answered yet

 private:
  bool wanted() const override { return true; }
  void connected() override;
  void serviceChanged() override {}

  Handler handler_;
};

}  // namespace sys
