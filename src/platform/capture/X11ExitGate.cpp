#include "platform/capture/X11ExitGate.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace capture {
namespace {

struct ExitGate {
  std::shared_mutex mutex;
  bool closed = false;
};

ExitGate& exitGate() {
  // Made on first use, after the X library was loaded, so its exit handler runs before the
  // library's clean-up. Never destroyed: workers may still pass it as the program ends.
  static ExitGate* gate = [] {
    auto* made = new ExitGate;
    std::atexit([] {
      std::unique_lock lock(exitGate().mutex);
      exitGate().closed = true;
    });
    return made;
  }();
  return *gate;
}

// The passes this thread holds (nothing to destroy: a thread's exit handlers may still pass).
thread_local int tPassesHeld = 0;

}  // namespace

X11ExitGatePass::X11ExitGatePass() {
  if (tPassesHeld++ == 0) lock_ = std::shared_lock(exitGate().mutex);
}

X11ExitGatePass::~X11ExitGatePass() { --tPassesHeld; }

X11ExitGatePass::operator bool() const { return !exitGate().closed; }

void openX11ExitGate() { exitGate(); }

void keepPastX11Exit(std::shared_ptr<void> leftover) {
  struct Left {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> kept;
  };
  static Left* left = new Left;
  std::lock_guard lock(left->mutex);
  left->kept.push_back(std::move(leftover));
}

}  // namespace capture
