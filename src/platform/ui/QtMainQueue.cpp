#include "platform/ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace ui {

namespace {
// The longest one turn of Qt's loop drains the main queue; what is left runs in the next turn,
// after the events that came meanwhile (input, painting, timers). Tasks that keep coming, such
// as a peer's flood handled a batch per task, so never hold the window for longer.
constexpr std::chrono::milliseconds kTurnBudget{20};

// Qt hands a queued call to the loop's thread under a lock of its own that the thread sanitizer
// cannot see through: held while a call is queued and taken before the call reads what it
// carries, this one shows it the hand-off.
std::mutex& handoffMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
}  // namespace

struct QtMainQueue::State {
  std::mutex mutex;
  // Lives on the Qt thread; queued calls aimed at it run there. Null once the adapter is gone.
  std::unique_ptr<QObject> target;
  // One queued drain at a time is enough: it runs everything queued until then (within its
  // budget), a task queued while it runs posts the next one, and so does a drain that leaves
  // tasks behind.
  std::atomic<bool> posted{false};

  static void drain(const std::weak_ptr<State>& weak) {
    auto state = weak.lock();
    if (!state) return;
    state->posted = false;
    if (foundation::DispatchQueue::main().drainFor(kTurnBudget)) post(weak);
  }
  static void post(const std::weak_ptr<State>& weak) {
    auto state = weak.lock();
    if (!state || state->posted.exchange(true)) return;
    std::lock_guard lock(state->mutex);
    if (state->target) {
      std::lock_guard handoff(handoffMutex());
      QMetaObject::invokeMethod(
          state->target.get(),
          [weak] {
            { std::lock_guard handoff(handoffMutex()); }
            drain(weak);
          },
          Qt::QueuedConnection);
    }
  }
};

QtMainQueue::QtMainQueue() : state_(std::make_shared<State>()) {
  state_->target = std::make_unique<QObject>();
  std::weak_ptr<State> weak = state_;
  foundation::DispatchQueue::main().setWakeup([weak] { State::post(weak); });
  // Tasks queued before the adapter existed run at the first turn of the event loop.
  State::post(weak);
}

QtMainQueue::~QtMainQueue() {
  foundation::DispatchQueue::main().setWakeup(nullptr);
  std::unique_ptr<QObject> target;
  {
    std::lock_guard lock(state_->mutex);
    target = std::move(state_->target);
  }
  // Pending queued calls to the target are discarded with it.
}

}  // namespace ui
