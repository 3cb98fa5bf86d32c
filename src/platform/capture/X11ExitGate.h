#pragma once

#include <memory>
#include <shared_mutex>

namespace capture {

// As the program ends, the X library shuts itself down (its own clean-up, after the program's
// exit handlers), and an X call made after that, from any thread, crashes. X work that runs on
// threads the program's end does not wait for (a provider's previews and content lists, a
// stopped capture's thread as it winds down) passes this gate, which the exit closes once the
// work in hand has finished: later work leaves the display alone (the server lets go of the
// connection when the process ends).
// A pass taken while the thread holds one already (a holder's end that ends its connection)
// is part of the outer one.
class X11ExitGatePass {
 public:
  X11ExitGatePass();
  ~X11ExitGatePass();
  X11ExitGatePass(const X11ExitGatePass&) = delete;
  X11ExitGatePass& operator=(const X11ExitGatePass&) = delete;
  // False when the program is ending and nothing may be asked of X.
  explicit operator bool() const;

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// Makes the gate (its exit handler then runs before the X library's clean-up); called before
// the first X work that passes it.
void openX11ExitGate();

// What the X library's shut-down left unreleased (a connection, what uses it) is kept on a list
// that lasts as long as the process, so a leak check at its end sees it held, not lost.
void keepPastX11Exit(std::shared_ptr<void> leftover);

}  // namespace capture
