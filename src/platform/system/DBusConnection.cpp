#include "platform/system/DBusConnection.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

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
  // Flushes what is queued (a last release) and closes.
  sd_bus_flush_close_unref(bus_);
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

}  // namespace sys
