#pragma once

namespace session {

// The system's sleep and wake as notifications on the default centre, the way the session
// expects them: "NSWorkspaceWillSleepNotification" before the computer sleeps and
// "NSWorkspaceDidWakeNotification" after it woke. On Linux they come from logind's
// PrepareForSleep signal on the system bus (followed on a thread of its own, see
// sys::SleepSignalWatch); without a system bus nothing is posted.
class SystemSleepWatcher {
 public:
  static constexpr const char* kWillSleepNotification = "NSWorkspaceWillSleepNotification";
  static constexpr const char* kDidWakeNotification = "NSWorkspaceDidWakeNotification";

  // Starts watching once per process (later calls do nothing); returns at once.
  static void install();
  // Posts the notification logind's PrepareForSleep(start) stands for.
  static void prepareForSleep(bool start);
};

}  // namespace session
