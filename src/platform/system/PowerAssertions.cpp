#include "platform/system/PowerAssertions.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <map>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/system/BusWatch.h"

namespace sys {

// One service's part of the locks, on its own bus and thread.
class PowerAssertions::Keeper : public BusWatch {
 public:
  using Answer = std::function<void(bool held)>;

  Keeper(DBusConnection::Bus bus, const char* service, const char* threadName)
      : BusWatch(bus, service, threadName) {}
  ~Keeper() override { stop(); }

  void take(uint32_t id, PowerLock kind, const std::string& reason, Answer answer) {
    post([this, id, kind, reason, answer = std::move(answer)]() mutable {
      Lock& lock = locks_[id];
      lock.kind = kind;
      lock.reason = reason;
      lock.answer = std::move(answer);
      reconcile();
    });
  }
  void release(uint32_t id) {
    post([this, id] {
      auto it = locks_.find(id);
      if (it == locks_.end()) return;
      answered(it->second, false);
      if (held(it->second)) giveBack(it->second);
      locks_.erase(it);
      publishHeld();
    });
  }
  void releaseAll() {
    post([this] {
      for (auto& [id, lock] : locks_) {
        answered(lock, false);
        if (held(lock)) giveBack(lock);
      }
      locks_.clear();
      publishHeld();
    });
  }
  std::set<uint32_t> heldIds() const {
    std::lock_guard lock(heldMutex_);
    return heldIds_;
  }

 protected:
  struct Lock {
    PowerLock kind = PowerLock::KeepAwake;
    std::string reason;
    Answer answer;         // until the first asking has its answer
    bool asking = false;   // a take in flight
    bool refused = false;  // by this instance of the service
    UniqueFd inhibitor;    // logind's
    uint32_t cookie = 0;   // the screen saver's
    std::string holder;    // the instance that gave the cookie
  };

  // The service's take call for `lock`; answers through took().
  virtual void ask(uint32_t id, Lock& lock) = 0;
  virtual bool held(Lock& lock) = 0;
  virtual void giveBack(Lock& lock) = 0;

  bool wanted() const override { return !locks_.empty() || givingBack_ > 0; }
  bool settled() const override {
    for (const auto& [id, lock] : locks_) {
      if (lock.answer) return false;
    }
    return givingBack_ == 0;
  }
  void serviceChanged() override {
    // Calls to an instance that went, or over a connection that went, have no answer coming.
    givingBack_ = 0;
    for (auto& [id, lock] : locks_) {
      lock.asking = false;
      if (service() == Service::Present && owner() != lastOwner_) lock.refused = false;
    }
    if (service() == Service::Present) lastOwner_ = owner();
    reconcile();
  }

  // What each lock wants, asked of the service as it stands.
  void reconcile() {
    for (auto& [id, lock] : locks_) {
      if (held(lock) || lock.asking) continue;
      if (service() == Service::Present && !lock.refused) {
        ask(id, lock);
        lock.asking = true;
      } else if (service() != Service::Unknown) {
        answered(lock, false);  // absent, or refused
      }
    }
    publishHeld();
  }
  // A take's answer; `reply` null when the service gave nothing.
  Lock* took(uint32_t id, sd_bus_message* reply, const char* what) {
    auto it = locks_.find(id);
    Lock* lock = it == locks_.end() ? nullptr : &it->second;
    if (lock) lock->asking = false;
    std::string why;
    if (failed(reply, &why)) {
      KLOG_INFO("power lock: %s failed: %s", what, why.c_str());
      if (lock) {
        lock->refused = true;
        answered(*lock, false);
      }
      publishHeld();
      return nullptr;
    }
    return lock;
  }
  void answered(Lock& lock, bool held) {
    if (!lock.answer) return;
    Answer answer = std::move(lock.answer);
    lock.answer = nullptr;
    answer(held);
  }
  void publishHeld() {
    std::set<uint32_t> ids;
    for (auto& [id, lock] : locks_) {
      if (held(lock)) ids.insert(id);
    }
    std::lock_guard lock(heldMutex_);
    heldIds_ = std::move(ids);
  }

  std::map<uint32_t, Lock> locks_;
  int givingBack_ = 0;  // give-back calls in flight
  std::string lastOwner_;

 private:
  mutable std::mutex heldMutex_;
  std::set<uint32_t> heldIds_;
};

// logind's inhibitors: a descriptor each. Giving one back is closing it, which needs no bus; a
// descriptor logind no longer reads (its logind ended) is a lock gone, taken again once logind
// answers.
class PowerAssertions::LogindLocks : public Keeper {
 public:
  LogindLocks() : Keeper(DBusConnection::Bus::System, "org.freedesktop.login1", "powerLogind") {}
  ~LogindLocks() override { stop(); }

 private:
  void ask(uint32_t id, Lock& lock) override {
    const char* what = lock.kind == PowerLock::KeepAwake ? "idle" : "idle:sleep";
    sd_bus_message* call =
        newCall("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
    if (call && sd_bus_message_append(call, "ssss", what, kWho, lock.reason.c_str(), "block") < 0) {
      sd_bus_message_unref(call);
      call = nullptr;
    }
    const std::string label = std::string("logind Inhibit ") + what;
    send(call, [this, id, label](sd_bus_message* reply) {
      Lock* lock = took(id, reply, label.c_str());
      int fd = -1;
      if (!lock) return;
      if (sd_bus_message_read(reply, "h", &fd) < 0) {
        lock->refused = true;
        answered(*lock, false);
        return;
      }
      // The message owns its descriptor; ours must outlive it (and no child may inherit it,
      // or the lock would outlive us too).
      lock->inhibitor = UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
      answered(*lock, lock->inhibitor.valid());
      publishHeld();
    });
  }
  bool held(Lock& lock) override {
    if (!lock.inhibitor.valid()) return false;
    // logind reads the other end while the lock stands; an end nobody reads is a lock gone.
    pollfd p{lock.inhibitor.get(), 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) {
      KLOG_INFO("power lock: logind's %s lock went with its service",
                lock.kind == PowerLock::KeepAwake ? "idle" : "idle:sleep");
      lock.inhibitor.reset();
      return false;
    }
    return true;
  }
  void giveBack(Lock& lock) override { lock.inhibitor.reset(); }
};

// The desktop's screen saver: a cookie each, good with the instance that gave it and while our
// connection stands.
class PowerAssertions::ScreenSaverLocks : public Keeper {
 public:
  ScreenSaverLocks() : Keeper(DBusConnection::Bus::Session, kName, "powerScreenSaver") {}
  ~ScreenSaverLocks() override { stop(); }

 private:
  static constexpr const char* kName = "org.freedesktop.ScreenSaver";
  static constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

  sd_bus_message* call(const char* member) { return newCall(kPath, kName, member); }

  void ask(uint32_t id, Lock& lock) override {
    sd_bus_message* m = call("Inhibit");
    if (m && sd_bus_message_append(m, "ss", kWho, lock.reason.c_str()) < 0) {
      sd_bus_message_unref(m);
      m = nullptr;
    }
    const std::string holder = owner();
    send(m, [this, id, holder](sd_bus_message* reply) {
      Lock* lock = took(id, reply, "screen saver Inhibit");
      uint32_t cookie = 0;
      if (failed(reply) || sd_bus_message_read(reply, "u", &cookie) < 0 || cookie == 0) {
        if (lock) {
          lock->refused = true;
          answered(*lock, false);
        }
        return;
      }
      if (!lock) {
        // Released while it was asked for.
        unInhibit(cookie);
        return;
      }
      lock->cookie = cookie;
      lock->holder = holder;
      answered(*lock, true);
      publishHeld();
    });
  }
  bool held(Lock& lock) override {
    if (lock.cookie == 0) return false;
    if (service() == Service::Present && lock.holder == owner()) return true;
    // The instance that gave it, or our connection, went: the desktop forgot it.
    if (service() != Service::Unknown) lock.cookie = 0;
    return lock.cookie != 0;
  }
  void giveBack(Lock& lock) override {
    unInhibit(lock.cookie);
    lock.cookie = 0;
  }
  void unInhibit(uint32_t cookie) {
    sd_bus_message* m = call("UnInhibit");
    if (m && sd_bus_message_append(m, "u", cookie) < 0) {
      sd_bus_message_unref(m);
      m = nullptr;
    }
    // The connection stays until the answer: closing it first could leave the cookie to the
    // desktop's clean-up of departed callers.
    if (send(m, [this](sd_bus_message* reply) {
          std::string why;
          if (failed(reply, &why))
            KLOG_INFO("power lock: screen saver UnInhibit failed: %s", why.c_str());
          --givingBack_;
        })) {
      ++givingBack_;
    }
  }
};

// One takeLater's answers, one per service asked.
struct PowerAssertions::Asked {
  std::mutex mutex;
  std::condition_variable cv;
  int left = 0;
  bool held = false;
  std::function<void(bool)> done;

  void answer(bool part) {
    std::function<void(bool)> tell;
    bool all = false;
    {
      std::lock_guard lock(mutex);
      held = held || part;
      all = --left == 0;
      if (all) tell = std::move(done);
    }
    if (!all) return;
    if (tell) tell(held);
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return left == 0; });
    return held;
  }
};

PowerAssertions& PowerAssertions::shared() {
  // Never destroyed: a lock may be released from a static's destructor at exit.
  static auto* instance = new PowerAssertions;
  return *instance;
}

PowerAssertions::PowerAssertions()
    : logind_(std::make_unique<LogindLocks>()),
      screenSaver_(std::make_unique<ScreenSaverLocks>()) {}

PowerAssertions::~PowerAssertions() = default;

uint32_t PowerAssertions::takeLater(PowerLock kind, const std::string& reason,
                                    std::function<void(bool held)> done) {
  return takeWith(kind, reason, std::move(done)).first;
}

std::pair<uint32_t, std::shared_ptr<PowerAssertions::Asked>> PowerAssertions::takeWith(
    PowerLock kind, const std::string& reason, std::function<void(bool held)> done) {
  uint32_t id;
  {
    std::lock_guard lock(mutex_);
    if (++next_ == 0) ++next_;
    id = next_;
  }
  auto asked = std::make_shared<Asked>();
  asked->left = kind == PowerLock::DisplayAwake ? 2 : 1;
  asked->done = std::move(done);
  auto answer = [asked](bool held) { asked->answer(held); };
  logind_->take(id, kind, reason, answer);
  if (kind == PowerLock::DisplayAwake) screenSaver_->take(id, kind, reason, answer);
  return {id, asked};
}

void PowerAssertions::releaseLater(uint32_t id) {
  if (id == 0) return;
  logind_->release(id);
  screenSaver_->release(id);
}

uint32_t PowerAssertions::take(PowerLock kind, const std::string& reason) {
  auto [id, asked] = takeWith(kind, reason, {});
  if (asked->wait()) return id;
  releaseLater(id);
  return 0;
}

void PowerAssertions::release(uint32_t id) {
  releaseLater(id);
  settle();
}

void PowerAssertions::releaseAll() {
  logind_->releaseAll();
  screenSaver_->releaseAll();
  settle();
}

size_t PowerAssertions::heldCount() const {
  std::set<uint32_t> ids = logind_->heldIds();
  ids.merge(screenSaver_->heldIds());
  return ids.size();
}

void PowerAssertions::settle() {
  logind_->settle();
  screenSaver_->settle();
}

}  // namespace sys
