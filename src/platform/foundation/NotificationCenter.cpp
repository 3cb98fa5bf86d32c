/*
 * Delivers named notifications to registered handlers, either directly on the posting thread or
 * through a queue. Observers live in a mutex-guarded list inside a shared state; an Observation
 * holds that state weakly together with an id, and uses both to take its entry out again. Posting
 * copies the matching entries first and calls handlers with the mutex released, so a handler may
 * itself post, add or remove.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"

namespace foundation {

Observation& Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    // The old registration has to go first, since overwriting the id would leave it in the list
    // with no handle to remove it. Id 0 marks an empty handle; real ids start at 1.
    remove();
    center_ = std::move(other.center_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

Observation NotificationCenter::addObserver(const std::string& name, NotificationHandler handler,
                                            DispatchQueue* queue) {
  std::lock_guard lock(state_->mutex);
  uint64_t id = state_->nextId++;
  state_->observers.push_back(
      {id, name, std::make_shared<NotificationHandler>(std::move(handler)), queue});
  return Observation(std::static_pointer_cast<void>(state_), id);
}

void Observation::remove() {
  if (id_ == 0) return;
  // The lock fails once the center's state is gone, and then there is no list left to edit.
  if (auto raw = center_.lock()) {
    auto state = std::static_pointer_cast<NotificationCenter::State>(raw);
    std::lock_guard lock(state->mutex);
    auto& obs = state->observers;
    obs.erase(std::remove_if(obs.begin(), obs.end(), [&](auto& o) { return o.id == id_; }),
              obs.end());
  }
  id_ = 0;
}

void NotificationCenter::post(const std::string& name, std::any object, UserInfo userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  // Observers added by a handler during this post are not in the copy and first hear the next one.
  std::vector<Observer> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& o : state_->observers) {
      if (o.name.empty() || o.name == notification.name) targets.push_back(o);
    }
  }
  for (auto& o : targets) {
    // An observer removed by an earlier handler of this same post is skipped.
    {
      std::lock_guard lock(state_->mutex);
      auto& obs = state_->observers;
      if (std::none_of(obs.begin(), obs.end(), [&](auto& x) { return x.id == o.id; })) continue;
    }
    if (o.queue) {
      // The task shares the handler and copies the notification, so both stay valid after the
      // poster returns. The queue is a bare pointer and must outlive its use here.
      o.queue->async([handler = o.handler, notification] { (*handler)(notification); });
    } else {
      (*o.handler)(notification);
    }
  }
}

}  // namespace foundation
