#include "session/SystemSleepWatcher.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/SleepSignalWatch.h"

namespace session {

void SystemSleepWatcher::install() {
  // For the life of the process (its thread ends with it); what it hears is posted on the main
  // queue, where the session's observers are.
  static auto* watch = new sys::SleepSignalWatch([](bool start) {
    foundation::DispatchQueue::main().async([start] { prepareForSleep(start); });
  });
  (void)watch;
}

void SystemSleepWatcher::prepareForSleep(bool start) {
  foundation::NotificationCenter::defaultCenter().post(start ? kWillSleepNotification
                                                             : kDidWakeNotification);
}

}  // namespace session
