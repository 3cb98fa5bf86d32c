#include "platform/system/SleepSignalWatch.h"

#include <systemd/sd-bus.h>

namespace sys {

SleepSignalWatch::SleepSignalWatch(Handler handler)
    : BusWatch(DBusConnection::Bus::System, "", "sleepWatch"), handler_(std::move(handler)) {
  post([] {});  // starts the thread, which dials
}

SleepSignalWatch::~SleepSignalWatch() { stop(); }

void SleepSignalWatch::connected() {
  // On every new connection: the match goes with the one before.
  addMatch(
      "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
      "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'",
      [this](sd_bus_message* m) {
        int start = 0;
        if (sd_bus_message_read(m, "b", &start) >= 0) handler_(start != 0);
      });
}

}  // namespace sys
