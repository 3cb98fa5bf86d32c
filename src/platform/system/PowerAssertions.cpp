#include "platform/system/PowerAssertions.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include "platform/foundation/Log.h"

namespace sys {

namespace {

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

std::string errorText(const sd_bus_error& error, int r) {
  if (error.message) return error.message;
  if (error.name) return error.name;
  return std::string("error ") + std::to_string(-r);
}

}  // namespace

PowerAssertions& PowerAssertions::shared() {
  // Never destroyed: a lock may be released from a static's destructor at exit.
  static auto* instance = new PowerAssertions;
  return *instance;
}

PowerAssertions::PowerAssertions()
    : queue_(foundation::DispatchQueue::serial("com.korvia.powerlocks")) {}

PowerAssertions::~PowerAssertions() {
  queue_.reset();  // what is queued is dropped; a call in hand ends first
  releaseAll();
}

UniqueFd PowerAssertions::takeLogind(PowerLock kind, const std::string& reason) {
  std::string why;
  auto bus = DBusConnection::open(DBusConnection::Bus::System, &why);
  if (!bus) {
    KLOG_INFO("power lock: no system bus (%s)", why.c_str());
    return {};
  }
  const char* what = kind == PowerLock::KeepAwake ? "idle" : "idle:sleep";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus->raw(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                             what, kWho, reason.c_str(), "block");
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  UniqueFd lock;
  if (r >= 0) {
    // The message owns its descriptor; ours must outlive it (and no child may inherit it, or
    // the lock would outlive us too).
    lock = UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  } else {
    KLOG_INFO("power lock: logind Inhibit %s failed: %s", what, errorText(error, r).c_str());
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return lock;
}

uint32_t PowerAssertions::takeScreenSaver(const std::string& reason) {
  if (session_ && !session_->isOpen()) session_.reset();
  if (!session_) {
    std::string why;
    session_ = DBusConnection::open(DBusConnection::Bus::Session, &why);
    if (!session_) {
      KLOG_INFO("power lock: no session bus (%s)", why.c_str());
      return 0;
    }
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(session_->raw(), kScreenSaverName, kScreenSaverPath, kScreenSaverName,
                             "Inhibit", &error, &reply, "ss", kWho, reason.c_str());
  uint32_t cookie = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie);
  if (r < 0) {
    KLOG_INFO("power lock: screen saver Inhibit failed: %s", errorText(error, r).c_str());
    cookie = 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return cookie;
}

uint32_t PowerAssertions::take(PowerLock kind, const std::string& reason) {
  std::lock_guard lock(mutex_);
  Held held;
  held.inhibitor = takeLogind(kind, reason);
  if (kind == PowerLock::DisplayAwake) held.screenSaver = takeScreenSaver(reason);
  if (!held.inhibitor.valid() && held.screenSaver == 0) return 0;
  if (++next_ == 0) ++next_;
  held_.emplace(next_, std::move(held));
  return next_;
}

void PowerAssertions::releaseLocked(Held& held) {
  held.inhibitor.reset();
  if (held.screenSaver == 0 || !session_) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(session_->raw(), kScreenSaverName, kScreenSaverPath, kScreenSaverName,
                             "UnInhibit", &error, nullptr, "u", held.screenSaver);
  if (r < 0) {
    KLOG_INFO("power lock: screen saver UnInhibit failed: %s", errorText(error, r).c_str());
  }
  sd_bus_error_free(&error);
  held.screenSaver = 0;
}

void PowerAssertions::release(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end()) return;
  releaseLocked(it->second);
  held_.erase(it);
  if (held_.empty()) session_.reset();
}

void PowerAssertions::releaseAll() {
  std::lock_guard lock(mutex_);
  for (auto& [id, held] : held_) releaseLocked(held);
  held_.clear();
  session_.reset();
}

uint32_t PowerAssertions::takeLater(PowerLock kind, const std::string& reason,
                                    std::function<void(bool held)> done) {
  uint32_t ticket;
  {
    std::lock_guard lock(ticketsMutex_);
    if (++nextTicket_ == 0) ++nextTicket_;
    ticket = nextTicket_;
  }
  queue_->async([this, ticket, kind, reason, done = std::move(done)] {
    uint32_t id = take(kind, reason);
    {
      std::lock_guard lock(ticketsMutex_);
      tickets_[ticket] = id;
    }
    if (done) done(id != 0);
  });
  return ticket;
}

void PowerAssertions::releaseLater(uint32_t ticket) {
  if (ticket == 0) return;
  queue_->async([this, ticket] {
    uint32_t id = 0;
    {
      std::lock_guard lock(ticketsMutex_);
      auto it = tickets_.find(ticket);
      if (it == tickets_.end()) return;
      id = it->second;
      tickets_.erase(it);
    }
    release(id);
  });
}

void PowerAssertions::settle() {
  queue_->sync([] {});
}

size_t PowerAssertions::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace sys
