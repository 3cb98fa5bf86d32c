#include "session/SystemSleepWatcher.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/SleepSignalWatch.h"

namespace session {

void SystemSleepWatcher::install() {
  // For the life of the process: its thread is woken and joined at exit. What it hears is posted
  // on the main queue, where the session's observers are.
  static sys::SleepSignalWatch watch([](bool start) {
    foundation::DispatchQueue::main().async([start] { prepareForSleep(start); });
  });
}

void SystemSleepWatcher::prepareForSleep(bool start) {
  foundation::NotificationCenter::defaultCenter().post(start ? kWillSleepNotification
                                                             : kDidWakeNotification);
}

}  // namespace session
