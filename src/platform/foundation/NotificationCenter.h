#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class DispatchQueue;

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  std::any object;
  UserInfo userInfo;

  // The user-info value under key as T, or null when absent or of another type.
  template <typename T>
  const T* info(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <typename T>
  const T* objectAs() const {
    return std::any_cast<T>(&object);
  }
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter;

// Keeps an observation alive; removing it (or destroying it) stops delivery.
class Observation {
 public:
  Observation() = default;
  Observation(std::weak_ptr<void> center, uint64_t id) : center_(std::move(center)), id_(id) {}
  Observation(Observation&& other) noexcept { *this = std::move(other); }
  Observation& operator=(Observation&& other) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation() { remove(); }
  void remove();
  bool active() const { return id_ != 0; }

 private:
  std::weak_ptr<void> center_;
  uint64_t id_ = 0;
};

// String-named notifications. Delivery is synchronous on the posting thread, in the order the
// observers were added, unless an observer named a queue to receive on.
class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();
  NotificationCenter();

  // An empty name observes every notification.
  [[nodiscard]] Observation addObserver(const std::string& name, NotificationHandler handler,
                                        DispatchQueue* queue = nullptr);
  void post(const std::string& name, std::any object = {}, UserInfo userInfo = {});
  void post(const Notification& notification);

 private:
  struct Observer {
    uint64_t id;
    std::string name;
    std::shared_ptr<NotificationHandler> handler;
    DispatchQueue* queue;
  };
  struct State {
    std::mutex mutex;
    std::vector<Observer> observers;
    uint64_t nextId = 1;
  };
  friend class Observation;
  std::shared_ptr<State> state_;
};

}  // namespace foundation
