#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace cast {

// Passes one call on to every member, in the order they were added, on the caller's thread.
// Members are held weakly: one that was released drops out. Adding a member twice changes
// nothing.
template <typename T>
class MulticastDelegate {
 public:
  // Whether it was not a member yet.
  bool add(const std::shared_ptr<T>& member) {
    std::lock_guard lock(mutex_);
    prune();
    for (auto& m : members_)
      if (m.lock() == member) return false;
    members_.push_back(member);
    return true;
  }
  void remove(const T* member) {
    std::lock_guard lock(mutex_);
    std::erase_if(members_, [&](auto& m) {
      auto p = m.lock();
      return !p || p.get() == member;
    });
  }
  template <typename F>
  void forEach(F&& call) const {
    std::vector<std::shared_ptr<T>> live;
    {
      std::lock_guard lock(mutex_);
      for (auto& m : members_)
        if (auto p = m.lock()) live.push_back(std::move(p));
    }
    for (auto& p : live) call(*p);
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return size_t(
        std::count_if(members_.begin(), members_.end(), [](auto& m) { return !m.expired(); }));
  }

 private:
  void prune() {
    std::erase_if(members_, [](auto& m) { return m.expired(); });
  }
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<T>> members_;
};

}  // namespace cast
