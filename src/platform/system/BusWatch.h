#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system/DBusConnection.h"

struct sd_bus;
struct sd_bus_message;

namespace sys {

// What a client keeps on a D-Bus service (a lock, an announcement, a signal it listens to),
// followed from a thread of the watch's own so that nothing on the calling thread (the window's)
// ever waits for the bus or the service.
//
// While the client wants it, the thread keeps one connection to the bus: it dials, and dials
// again right after the bus dropped it and then every kRedialSeconds until a bus answers (a bus
// started again is a new instance). On a running connection it follows the owner of one
// well-known name (the service): the client hears on the thread when the service comes, goes or
// is a new instance, and sets up again what it keeps there. Calls are asynchronous, wait as long
// as the bus and the service need (a bus that stopped answering answers when it goes on), and
// are dropped unanswered when the connection or the service's instance they went to is gone.
// When the client wants nothing, the connection is closed (what was kept on it goes with it).
//
// A subclass implements the hooks (run on the thread) and calls stop() in its destructor.
class BusWatch {
 public:
  static constexpr int kRedialSeconds = 10;
  // The followed service as the thread knows it.
  enum class Service {
    Unknown,  // no connection wanted yet, or the bus has not answered yet
    Absent,   // no bus, or no owner of the name on it
    Present,  // owned (for a watch of no name: the connection runs)
  };

  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  // Returns once the thread has run what was posted before and is at rest: no call in flight
  // and the client settled (tests). Waits for a bus that does not answer.
  void settle();

 protected:
  // `service`: the well-known name followed, or empty for the bus alone.
  BusWatch(DBusConnection::Bus bus, std::string service, std::string threadName);
  virtual ~BusWatch();

  // Runs `task` on the thread, after what was posted before (starts the thread on first use).
  void post(std::function<void()> task);
  // Ends the thread; never waits for the bus. The subclass's destructor calls it first.
  void stop();

  // On the thread.
  // Whether a connection is needed now.
  virtual bool wanted() const = 0;
  // A new connection runs: the client adds its own matches (addMatch).
  virtual void connected() {}
  // The service changed (see service() and owner()), or the connection went.
  virtual void serviceChanged() = 0;
  // Whether the client waits for nothing any more (settle()).
  virtual bool settled() const { return true; }

  Service service() const { return service_; }
  // The service's unique name while Present.
  const std::string& owner() const { return owner_; }
  // A method call to the service (or to `destination` when given); send() it.
  sd_bus_message* newCall(const char* path, const char* interface, const char* member,
                          const char* destination = nullptr);
  // Sends `call` (and takes it over). `answer` hears the reply, an error reply too, on the
  // thread, unless the connection or the service's instance went first. False when it could
  // not be sent.
  bool send(sd_bus_message* call, std::function<void(sd_bus_message* reply)> answer);
  // A signal match on the running connection, for its life; `handler` runs on the thread.
  bool addMatch(const std::string& rule, std::function<void(sd_bus_message* signal)> handler);
  // Whether a reply is an error; `what` then says which.
  static bool failed(sd_bus_message* reply, std::string* what = nullptr);

 private:
  struct Pending;
  void run();
  void runPosted();
  void dial();
  void hangUp(Service now);
  void becameReady();
  void setService(Service service, const std::string& owner);
  bool atRest() const;

  const DBusConnection::Bus bus_;
  const std::string serviceName_;
  const std::string threadName_;

  std::mutex mutex_;
  std::condition_variable rested_;
  std::deque<std::function<void()>> posted_;
  uint64_t postedCount_ = 0, ranCount_ = 0;
  bool resting_ = false;  // at rest after ranCount_ tasks
  bool stopping_ = false;
  int wake_ = -1;
  std::thread thread_;

  // The thread's.
  std::unique_ptr<DBusConnection> connection_;
  bool ready_ = false;
  std::chrono::steady_clock::time_point nextDial_{};
  std::chrono::steady_clock::time_point dialed_{};  // the last dial that reached a bus
  Service service_ = Service::Unknown;
  std::string owner_;
  uint64_t generation_ = 0;  // the connection and the service's instance calls go to
  int inFlight_ = 0;
  bool dialFailed_ = false;  // logged once until a dial succeeds
  std::deque<std::unique_ptr<std::function<void(sd_bus_message*)>>> matches_;
};

}  // namespace sys
