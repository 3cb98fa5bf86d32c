#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace sys {

// One client connection to a D-Bus message bus, over sd-bus. The system bus is found through
// DBUS_SYSTEM_BUS_ADDRESS (else its standard socket), the session bus through
// DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus); both are read when the connection opens.
//
// Every call blocks for at most the call time-out and reports a failure as text, never by
// throwing. A connection is not thread-safe: its owner serialises calls on it.
class DBusConnection {
 public:
  enum class Bus { System, Session };
  static constexpr uint64_t kCallTimeoutMicroseconds = 1'000'000;

  // Nothing when no bus can be reached; `error` then says why.
  static std::unique_ptr<DBusConnection> open(Bus bus, std::string* error = nullptr);
  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  // False once the bus has dropped the connection.
  bool isOpen() const;

  // Whether a name has an owner on this bus now.
  bool nameHasOwner(const std::string& name);

  // A new connection is greeted by its bus (authentication, Hello) after open() has returned; the
  // first call on it waits for that greeting for as long as the bus library allows (90 s), not
  // the call time-out. A thread that must stay stoppable waits here first: true once the bus has
  // greeted the connection; false when the bus refused or dropped it, or `wakeFd` became
  // readable first.
  bool waitUntilRunning(int wakeFd);
  // What one turn of a thread that follows this connection's signals came to.
  enum class Turn { Ready, Woken, Dropped };
  // Processes what has come and, when nothing has, waits for the bus (or its next time-out) or
  // for `wakeFd` to become readable. Ready: call again; Woken: `wakeFd` is readable; Dropped: the
  // bus dropped the connection.
  Turn turn(int wakeFd);

  sd_bus* raw() const { return bus_; }

 private:
  explicit DBusConnection(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};

// A file descriptor owned by one holder, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace sys
