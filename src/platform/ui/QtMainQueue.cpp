#include "platform/ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace ui {

struct QtMainQueue::State {
  std::mutex mutex;
  // Lives on the Qt thread; queued calls aimed at it run there. Null once the adapter is gone.
  std::unique_ptr<QObject> target;
  // One queued drain at a time is enough: it runs everything queued until then, and a task
  // queued while it runs posts the next one.
  std::atomic<bool> posted{false};
};

QtMainQueue::QtMainQueue() : state_(std::make_shared<State>()) {
  state_->target = std::make_unique<QObject>();
  std::weak_ptr<State> weak = state_;
  auto drain = [weak] {
    auto state = weak.lock();
    if (!state) return;
    state->posted = false;
    foundation::DispatchQueue::main().drain();
  };
  foundation::DispatchQueue::main().setWakeup([weak, drain] {
    auto state = weak.lock();
    if (!state || state->posted.exchange(true)) return;
    std::lock_guard lock(state->mutex);
    if (state->target) QMetaObject::invokeMethod(state->target.get(), drain, Qt::QueuedConnection);
  });
  // Tasks queued before the adapter existed run at the first turn of the event loop.
  state_->posted = true;
  QMetaObject::invokeMethod(state_->target.get(), drain, Qt::QueuedConnection);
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
