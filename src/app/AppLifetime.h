#pragma once

#include <memory>

namespace korvia {

class AppDelegate;
class QuitOnSignal;

// SIGTERM, SIGINT and SIGHUP take the Quit menu's way out. A second signal while that quit is
// under way ends the process at once, but only after the delegate has given the system's audio
// output back, so the user's sound never stays on the cast's virtual device, and the settings'
// pending write has ended (waited for at most a second).
std::unique_ptr<QuitOnSignal> quitOnSignals(AppDelegate& delegate);

// Made in main() once the launch has finished, gone as main() ends. An exit() called on the main
// thread in between is an end without the quit: Qt calls it when its connection to the X server
// breaks (a log-out, the display server's crash). That end first gives the user's sound back
// and lets the settings' pending write finish, as the forced end of a second signal does (each
// waited for a bounded time), before the exit handlers destroy anything: the destructors of the
// calling thread's thread_local objects run before every static object's. The exit then goes
// on as it came.
class EndWithoutQuit {
 public:
  explicit EndWithoutQuit(AppDelegate& delegate);
  ~EndWithoutQuit();
  EndWithoutQuit(const EndWithoutQuit&) = delete;
  EndWithoutQuit& operator=(const EndWithoutQuit&) = delete;
};

// Made right after the application object and gone right before it: once everything else of
// the program is gone, the work still queued for the main thread (posted events, the main
// queue's wake-ups, a window's deferred release) is dropped without running, while the
// application object still exists. Left to the application object's own end, it is deleted
// under Qt's event lock, and a window released from there takes that lock again.
class EventLoopEnd {
 public:
  EventLoopEnd() = default;
  ~EventLoopEnd();
  EventLoopEnd(const EventLoopEnd&) = delete;
  EventLoopEnd& operator=(const EventLoopEnd&) = delete;
};

}  // namespace korvia
