#include "platform/system/DBusConnection.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sys {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<DBusConnection> DBusConnection::open(Bus bus, std::string* error) {
  sd_bus* raw = nullptr;
  int r = bus == Bus::System ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
  if (r < 0) {
    if (error) *error = std::strerror(-r);
    return nullptr;
  }
  // A bus whose peer hangs must not hold the caller (often the main thread) for the library's
  // default 25 s.
  sd_bus_set_method_call_timeout(raw, kCallTimeoutMicroseconds);
  return std::unique_ptr<DBusConnection>(new DBusConnection(raw));
}

DBusConnection::~DBusConnection() {
  // Flushes what is queued (a last release) and closes. A connection the bus has not greeted
  // yet has sent nothing of ours, and flushing it would wait for the greeting.
  if (sd_bus_is_ready(bus_) > 0) {
    sd_bus_flush_close_unref(bus_);
  } else {
    sd_bus_close_unref(bus_);
  }
}

bool DBusConnection::isOpen() const { return sd_bus_is_open(bus_) > 0; }

bool DBusConnection::nameHasOwner(const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name.c_str());
  int has = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && has;
}

bool DBusConnection::waitUntilRunning(int wakeFd) {
  for (;;) {
    int ready = sd_bus_is_ready(bus_);
    if (ready > 0) return true;
    if (ready < 0) return false;
    if (turn(wakeFd) != Turn::Ready) return false;
  }
}

DBusConnection::Turn DBusConnection::turn(int wakeFd) {
  int r = sd_bus_process(bus_, nullptr);
  if (r < 0) return Turn::Dropped;
  if (r > 0) return Turn::Ready;
  int timeout = -1;
  uint64_t until = 0;
  if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t nowUs = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
    timeout = until > nowUs ? int(std::min<uint64_t>((until - nowUs + 999) / 1000, INT32_MAX)) : 0;
  }
  int events = sd_bus_get_events(bus_);
  if (events < 0) return Turn::Dropped;
  pollfd fds[2] = {{sd_bus_get_fd(bus_), short(events), 0}, {wakeFd, POLLIN, 0}};
  if (::poll(fds, wakeFd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return Turn::Dropped;
  return wakeFd >= 0 && fds[1].revents != 0 ? Turn::Woken : Turn::Ready;
}

}  // namespace sys
