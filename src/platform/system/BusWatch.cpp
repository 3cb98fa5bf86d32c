#include "platform/system/BusWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace sys {

namespace {

const char* busName(DBusConnection::Bus bus) {
  return bus == DBusConnection::Bus::System ? "system bus" : "session bus";
}

}  // namespace

// One call's answer, owned by its (floating) slot on the connection.
struct BusWatch::Pending {
  BusWatch* watch;
  uint64_t generation;
  std::function<void(sd_bus_message*)> answer;
};

BusWatch::BusWatch(DBusConnection::Bus bus, std::string service, std::string threadName)
    : bus_(bus), serviceName_(std::move(service)), threadName_(std::move(threadName)) {}

BusWatch::~BusWatch() { stop(); }

void BusWatch::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  posted_.push_back(std::move(task));
  ++postedCount_;
  resting_ = false;
  if (!thread_.joinable()) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      KLOG_ERROR("%s: no eventfd (%d)", threadName_.c_str(), errno);
      posted_.clear();
      return;
    }
    thread_ = std::thread([this] {
      foundation::useSignalStackOnThisThread();
      run();
    });
    ::pthread_setname_np(thread_.native_handle(), threadName_.substr(0, 15).c_str());
    return;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
}

void BusWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    }
  }
  rested_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void BusWatch::settle() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  const uint64_t target = postedCount_;
  // A task asks the thread to look at its state once more and say when it rests.
  lock.unlock();
  post([] {});
  lock.lock();
  rested_.wait(lock, [&] { return stopping_ || (resting_ && ranCount_ > target); });
}

void BusWatch::runPosted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) {
    task();
    std::lock_guard lock(mutex_);
    ++ranCount_;
  }
}

bool BusWatch::atRest() const {
  if (inFlight_ > 0 || !settled()) return false;
  // A connection wanted and not settled on a state yet is not at rest either.
  return !wanted() || service_ != Service::Unknown;
}

void BusWatch::run() {
  for (;;) {
    runPosted();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (wanted()) {
      if (!connection_ && std::chrono::steady_clock::now() >= nextDial_) dial();
    } else if (connection_ || service_ != Service::Unknown) {
      hangUp(Service::Unknown);
      nextDial_ = {};  // wanted again: dialled at once
    }
    if (connection_ && !ready_ && sd_bus_is_ready(connection_->raw()) > 0) becameReady();
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty() && atRest()) {
        resting_ = true;
        rested_.notify_all();
      }
    }
    if (connection_) {
      switch (connection_->turn(wake_)) {
        case DBusConnection::Turn::Ready: break;
        case DBusConnection::Turn::Woken: {
          uint64_t value = 0;
          [[maybe_unused]] ssize_t r = ::read(wake_, &value, sizeof value);
          break;
        }
        case DBusConnection::Turn::Dropped:
          KLOG_INFO("%s: the %s dropped the connection", threadName_.c_str(), busName(bus_));
          hangUp(Service::Absent);
          // At once: a bus started again may be there already (then every kRedialSeconds; a bus
          // that keeps dropping new connections is dialled once a second at most).
          nextDial_ = std::max(std::chrono::steady_clock::now(), dialed_ + std::chrono::seconds(1));
          break;
      }
      continue;
    }
    int timeout = -1;
    if (wanted()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          nextDial_ - std::chrono::steady_clock::now());
      timeout = int(std::max<int64_t>(0, left.count()));
    }
    pollfd wake{wake_, POLLIN, 0};
    if (::poll(&wake, 1, timeout) > 0) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t r = ::read(wake_, &value, sizeof value);
    }
  }
  hangUp(Service::Unknown);
  std::lock_guard lock(mutex_);
  rested_.notify_all();
}

void BusWatch::dial() {
  std::string why;
  auto connection = DBusConnection::open(bus_, &why);
  if (!connection) {
    if (!dialFailed_) {
      KLOG_INFO("%s: no %s (%s); dialling again every %d s", threadName_.c_str(), busName(bus_),
                why.c_str(), kRedialSeconds);
    }
    dialFailed_ = true;
    nextDial_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRedialSeconds);
    setService(Service::Absent, "");
    return;
  }
  dialFailed_ = false;
  dialed_ = std::chrono::steady_clock::now();
  // The bus greets it later (a stopped bus: when it goes on); until then nothing is known.
  // Nothing on this thread waits for a call, so none times out (matches included): a bus that
  // stopped answering answers them when it goes on.
  sd_bus_set_method_call_timeout(connection->raw(), UINT64_MAX);
  connection_ = std::move(connection);
  ready_ = false;
  setService(Service::Unknown, "");
}

void BusWatch::hangUp(Service now) {
  // The slots (calls and matches) go with the connection, before what they point at.
  connection_.reset();
  matches_.clear();
  ready_ = false;
  ++generation_;
  inFlight_ = 0;
  setService(now, "");
}

void BusWatch::becameReady() {
  ready_ = true;
  connected();
  if (serviceName_.empty()) {
    setService(Service::Present, "");
    return;
  }
  // Listening first, then asking: the bus answers in order, so no change falls between.
  addMatch(
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
          serviceName_ + "'",
      [this](sd_bus_message* m) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return;
        if (after && *after) {
          setService(Service::Present, after);
        } else {
          setService(Service::Absent, "");
        }
      });
  const uint64_t generation = generation_;
  sd_bus_message* ask = newCall("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                "org.freedesktop.DBus");
  if (ask && sd_bus_message_append(ask, "s", serviceName_.c_str()) < 0) {
    sd_bus_message_unref(ask);
    ask = nullptr;
  }
  send(ask, [this, generation](sd_bus_message* reply) {
    // A change of owner seen meanwhile is newer than this answer.
    if (generation != generation_ || service_ != Service::Unknown) return;
    const char* owner = nullptr;
    if (!failed(reply) && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
      setService(Service::Present, owner);
    } else {
      setService(Service::Absent, "");
    }
  });
}

void BusWatch::setService(Service service, const std::string& owner) {
  if (service == service_ && owner == owner_) return;
  if (service_ == Service::Present && (service != Service::Present || owner != owner_)) {
    // Calls to the instance that went are answered by nobody now.
    ++generation_;
    inFlight_ = 0;
  }
  service_ = service;
  owner_ = owner;
  serviceChanged();
}

sd_bus_message* BusWatch::newCall(const char* path, const char* interface, const char* member,
                                  const char* destination) {
  if (!connection_ || !ready_) return nullptr;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(connection_->raw(), &m,
                                     destination ? destination : serviceName_.c_str(), path,
                                     interface, member) < 0) {
    return nullptr;
  }
  return m;
}

bool BusWatch::send(sd_bus_message* call, std::function<void(sd_bus_message*)> answer) {
  if (!call) return false;
  auto* pending = new Pending{this, generation_, std::move(answer)};
  sd_bus_slot* slot = nullptr;
  auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    auto* p = static_cast<Pending*>(userdata);
    BusWatch* watch = p->watch;
    // A connection that closes answers its calls with errors of its own: nobody's answer.
    if (sd_bus_is_open(sd_bus_message_get_bus(reply)) <= 0) return 0;
    if (p->generation != watch->generation_) return 0;
    --watch->inFlight_;
    p->answer(reply);
    return 0;
  };
  // No time-out: a stopped bus answers when it goes on; a service gone, or a connection
  // dropped, ends the wait instead.
  int r = sd_bus_call_async(connection_->raw(), &slot, call, onReply, pending, UINT64_MAX);
  sd_bus_message_unref(call);
  if (r < 0) {
    delete pending;
    return false;
  }
  sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<Pending*>(p); });
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  ++inFlight_;
  return true;
}

bool BusWatch::addMatch(const std::string& rule,
                        std::function<void(sd_bus_message* signal)> handler) {
  if (!connection_) return false;
  matches_.push_back(std::make_unique<std::function<void(sd_bus_message*)>>(std::move(handler)));
  auto onSignal = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    (*static_cast<std::function<void(sd_bus_message*)>*>(userdata))(m);
    return 0;
  };
  // A match the bus refused is logged; the connection goes on (the library's own answer to
  // that would close it).
  auto onInstalled = [](sd_bus_message* reply, void*, sd_bus_error*) -> int {
    std::string what;
    if (sd_bus_is_open(sd_bus_message_get_bus(reply)) > 0 && failed(reply, &what)) {
      KLOG_WARN("bus watch: a match was refused: %s", what.c_str());
    }
    return 0;
  };
  // Floating: it lives as long as the connection.
  return sd_bus_add_match_async(connection_->raw(), nullptr, rule.c_str(), onSignal, onInstalled,
                                matches_.back().get()) >= 0;
}

bool BusWatch::failed(sd_bus_message* reply, std::string* what) {
  if (!reply || sd_bus_message_is_method_error(reply, nullptr) <= 0) return false;
  if (what) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    *what = error && error->message ? error->message : error && error->name ? error->name : "";
  }
  return true;
}

}  // namespace sys
