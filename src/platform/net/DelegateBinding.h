#pragma once

// Internal to the socket library: how a socket's implementation reaches its owner's delegate.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace net {

// The owner-facing state of a socket implementation: its delegate, the delegate's queue and
// the facade object handed to callbacks. `mutex` guards these and the rest of the socket's
// state. `generation` changes whenever the delegate changes, so callbacks queued for an earlier
// delegate are dropped.
template <typename Delegate, typename Facade>
struct DelegateBinding {
  mutable std::mutex mutex;
  Delegate* delegate = nullptr;
  std::weak_ptr<foundation::DispatchQueue> queue;
  uint64_t generation = 0;
  Facade* facade = nullptr;

  // For a new implementation that nothing else can reach yet.
  void attach(Delegate* d, foundation::DispatchQueue& q, Facade* f) {
    delegate = d;
    queue = q.shared_from_this();
    facade = f;
  }

  void setDelegate(Delegate* d) {
    std::lock_guard lock(mutex);
    if (d != delegate) {
      delegate = d;
      ++generation;
    }
  }

  void setDelegate(Delegate* d, foundation::DispatchQueue& q) {
    std::lock_guard lock(mutex);
    if (d != delegate || queue.lock().get() != &q) {
      delegate = d;
      queue = q.shared_from_this();
      ++generation;
    }
  }

  Delegate* currentDelegate() const {
    std::lock_guard lock(mutex);
    return delegate;
  }

  // The facade is going away: nothing queued or later reaches the delegate. `mutex` is held.
  void detachLocked() {
    facade = nullptr;
    delegate = nullptr;
    ++generation;
  }
};

// Posts `fn(delegate, facade)` to the owner's delegate queue. Called with `impl.mutex` held.
// The call is dropped when, by the time it runs, the delegate was changed or cleared or the
// socket object is gone: that is how a cleared delegate never sees a queued callback.
// `Impl` is a DelegateBinding and enable_shared_from_this.
template <typename Impl, typename F>
void deliverToDelegate(Impl& impl, F fn) {
  auto q = impl.queue.lock();
  if (!q || !impl.delegate || !impl.facade) return;
  q->async([self = impl.shared_from_this(), gen = impl.generation, fn = std::move(fn)]() mutable {
    decltype(self->delegate) d = nullptr;
    decltype(self->facade) f = nullptr;
    {
      std::lock_guard lock(self->mutex);
      if (gen != self->generation || !self->delegate || !self->facade) return;
      d = self->delegate;
      f = self->facade;
    }
    fn(*d, *f);
  });
}

}  // namespace net
