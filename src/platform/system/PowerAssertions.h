#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/DispatchQueue.h"
#include "platform/system/DBusConnection.h"

namespace sys {

// What a power lock keeps from happening.
enum class PowerLock {
  // The system's idle action (suspend when idle): logind's "idle" inhibitor.
  KeepAwake,
  // The above, sleep, and the desktop blanking or locking the screen: logind's "idle:sleep"
  // inhibitor and the desktop's screen-saver inhibition, where a desktop offers one.
  DisplayAwake,
};

// Power locks over D-Bus: logind's Inhibit on the system bus (the lock is a file descriptor that
// logind watches; closing it releases) and org.freedesktop.ScreenSaver.Inhibit on the session
// bus (a cookie, given back with UnInhibit; a desktop also drops it when our connection goes, so
// the session connection stays open while a cookie is held).
//
// A service that is absent or refuses is logged and skipped; take() answers 0 only when nothing
// at all could be taken. Buses are found when a lock is taken (see DBusConnection), so a test
// points the process at buses of its own before the first take. Thread-safe.
//
// take() and release() wait for the buses' answers (a new connection to a bus that has stopped
// answering waits up to 90 s for its greeting); a caller that must keep answering, such as the
// window's thread, uses takeLater() and releaseLater(), which leave the calls to a queue of these
// locks' own.
class PowerAssertions {
 public:
  static constexpr const char* kWho = "Korvia";

  // The process's locks.
  static PowerAssertions& shared();

  PowerAssertions();
  ~PowerAssertions();  // releases what is still held
  PowerAssertions(const PowerAssertions&) = delete;
  PowerAssertions& operator=(const PowerAssertions&) = delete;

  // An id for release(), or 0 when neither service gave a lock.
  uint32_t take(PowerLock kind, const std::string& reason);
  // Unknown ids and 0 are ignored, so releasing twice is harmless.
  void release(uint32_t id);
  void releaseAll();
  size_t heldCount() const;

  // take() and release() on the locks' own queue, in the order asked: takeLater() answers a
  // ticket at once (never 0); releaseLater() gives back what the ticket's take got, once that
  // take has had its answer. Unknown tickets and 0 are ignored.
  // `done`, when given, hears on that queue whether the lock came.
  uint32_t takeLater(PowerLock kind, const std::string& reason,
                     std::function<void(bool held)> done = {});
  void releaseLater(uint32_t ticket);
  // Returns once what was asked of the queue before has been done (tests).
  void settle();

 private:
  struct Held {
    UniqueFd inhibitor;        // logind's lock
    uint32_t screenSaver = 0;  // the desktop's cookie, 0: none
  };
  UniqueFd takeLogind(PowerLock kind, const std::string& reason);
  uint32_t takeScreenSaver(const std::string& reason);
  void releaseLocked(Held& held);

  mutable std::mutex mutex_;
  std::unique_ptr<DBusConnection> session_;
  std::map<uint32_t, Held> held_;
  uint32_t next_ = 0;

  std::mutex ticketsMutex_;
  std::map<uint32_t, uint32_t> tickets_;  // ticket -> take()'s id, once it has answered
  uint32_t nextTicket_ = 0;
  // Last, so it goes first: its task in hand ends before the locks it works on.
  std::shared_ptr<foundation::DispatchQueue> queue_;
};

}  // namespace sys
