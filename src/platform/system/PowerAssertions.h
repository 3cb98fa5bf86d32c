#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
// Each service is asked on a thread of its own (sys::BusWatch), so a bus that stops answering
// holds back its own lock only, never the caller nor the other lock. A lock is kept while it is
// wanted: one that went with its service (logind ended, so its descriptor hung up; the screen
// saver or the session bus started again, so the cookie means nothing there) is taken again
// from the new instance, and one asked for while its service is absent is taken when the
// service comes. A service that refuses is logged and not asked again until a new instance of
// it comes. Buses are found when a lock is taken (see DBusConnection), so a test points the
// process at buses of its own before the first take; a bus's connection is closed while no lock
// is wanted on it. Thread-safe.
class PowerAssertions {
 public:
  static constexpr const char* kWho = "Korvia";

  // The process's locks.
  static PowerAssertions& shared();

  PowerAssertions();
  ~PowerAssertions();  // releases what is still held, without waiting for any bus
  PowerAssertions(const PowerAssertions&) = delete;
  PowerAssertions& operator=(const PowerAssertions&) = delete;

  // Asks for a lock and returns at once with its id (never 0), for releaseLater(). Each service
  // takes its part as soon as its bus answers; `done`, when given, hears (on the thread of the
  // service that answered last) whether any part came at the first asking.
  uint32_t takeLater(PowerLock kind, const std::string& reason,
                     std::function<void(bool held)> done = {});
  // Gives back what the id's lock holds, and stops wanting it. Unknown ids and 0 are ignored.
  void releaseLater(uint32_t id);

  // The same, waiting for the services' answers (tests; never on the window's thread):
  // take() answers 0, and wants nothing, when neither service gave a lock.
  uint32_t take(PowerLock kind, const std::string& reason);
  void release(uint32_t id);
  void releaseAll();
  // Locks of which a part is held now.
  size_t heldCount() const;
  // Returns once what was asked before has been answered by the buses that answer (tests).
  void settle();

 private:
  class Keeper;
  class LogindLocks;
  class ScreenSaverLocks;
  struct Asked;
  std::pair<uint32_t, std::shared_ptr<Asked>> takeWith(PowerLock kind, const std::string& reason,
                                                       std::function<void(bool held)> done);

  std::mutex mutex_;
  uint32_t next_ = 0;
  // Last, so they go first: their threads end before anything they answer to.
  std::unique_ptr<Keeper> logind_;
  std::unique_ptr<Keeper> screenSaver_;
};

}  // namespace sys
