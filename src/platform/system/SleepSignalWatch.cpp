#include "platform/system/SleepSignalWatch.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/DBusConnection.h"

namespace sys {

SleepSignalWatch::SleepSignalWatch(Handler handler) : handler_(std::move(handler)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    KLOG_ERROR("sleep watch: no eventfd (%d); sleep and wake are not followed", errno);
    return;
  }
  thread_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
  });
  ::pthread_setname_np(thread_.native_handle(), "sleepWatch");
}

SleepSignalWatch::~SleepSignalWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
}

void SleepSignalWatch::run() {
  std::string why;
  auto bus = DBusConnection::open(DBusConnection::Bus::System, &why);
  if (!bus) {
    KLOG_INFO("sleep watch: no system bus (%s), sleep and wake are not followed", why.c_str());
    return;
  }
  if (!bus->waitUntilRunning(wake_)) {
    KLOG_INFO("sleep watch: the system bus did not take the connection");
    return;
  }
  auto prepareForSleep = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    static_cast<SleepSignalWatch*>(userdata)->handler_(start != 0);
    return 0;
  };
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus->raw(), &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep", prepareForSleep,
                          this) < 0) {
    KLOG_INFO("sleep watch: logind's PrepareForSleep is not available");
    return;
  }
  for (;;) {
    auto turn = bus->turn(wake_);
    if (turn == DBusConnection::Turn::Woken) break;
    if (turn == DBusConnection::Turn::Dropped) {
      KLOG_INFO("sleep watch: the system bus dropped the connection");
      break;
    }
  }
  sd_bus_slot_unref(slot);  // before the connection closes
}

}  // namespace sys
