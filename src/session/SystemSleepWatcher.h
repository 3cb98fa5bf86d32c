#pragma once

namespace session {

// The system's sleep and wake as notifications on the default centre, the way the session
// expects them: "NSWorkspaceWillSleepNotification" before the computer sleeps and
// "NSWorkspaceDidWakeNotification" after it woke. On Linux they come from logind's
// PrepareForSleep signal on the system bus; without a system bus nothing is posted.
class SystemSleepWatcher {
 public:
  static constexpr const char* kWillSleepNotification = "NSWorkspaceWillSleepNotification";
  static constexpr const char* kDidWakeNotification = "NSWorkspaceDidWakeNotification";

  // Starts watching once per process (later calls do nothing). Main thread, after the
  // QApplication exists.
  static void install();
  // Posts the notification logind's PrepareForSleep(start) stands for.
  static void prepareForSleep(bool start);
};

}  // namespace session
