#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/KRSharePathRule.h"
#include "platform/foundation/Error.h"

namespace httplib {
class Server;
}

namespace krfiles {

// The HTTP file server from which the connected receiver fetches the file the user offers
// (TCP 56000 by default). It serves exactly the one offered file, under its per-offer
// published path, only to the connected receiver's address; every other request gets
// status 400 with "Content-Length: 0" and "Connection: close". Range requests are answered,
// so a receiver may resume.
//
// No one else can keep the receiver waiting: a connection from any other address is refused
// as it is accepted, before anything is read, so only the receiver's connections ever reach a
// worker; one address holds at most a few of the workers; and a request must be in within a
// deadline however its bytes trickle.
//
// Threads: one accepting thread and a few workers; every call here may come from any thread.
// stop() returns after all of them have ended and is safe to call twice; the destructor stops.
class KRFileShareServer {
 public:
  static constexpr uint16_t kDefaultPort = 56000;
  static constexpr const char* kBonjourType = "_http._tcp.";

  struct Config {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = kDefaultPort;  // 0 picks a free port (tests)
    // From the connection (or the end of the previous answer on it) until the request is in.
    std::chrono::milliseconds requestDeadline{10000};
    // How long a write may make no progress before the peer is given up.
    std::chrono::milliseconds writeTimeout{5000};
    int workers = 8;
    int maxConnectionsPerAddress = 6;
  };

  KRFileShareServer();
  explicit KRFileShareServer(Config config);
  ~KRFileShareServer();
  KRFileShareServer(const KRFileShareServer&) = delete;
  KRFileShareServer& operator=(const KRFileShareServer&) = delete;

  // Binds and starts serving; an error when the port can't be bound or it already runs.
  std::optional<foundation::Error> start();
  void stop();
  bool isRunning() const;
  // The port bound (the configured one until started).
  uint16_t port() const;

  void setAllowedPeer(std::string address);
  void setOffer(std::optional<SharedFileOffer> offer);
  std::optional<SharedFileOffer> offer() const;
  // How many requests were refused (diagnostics and tests).
  uint64_t refusedCount() const;

 private:
  struct Shared;
  struct Connections;
  void acceptLoop();
  void workerLoop();

  Config config_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Connections> connections_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  mutable std::mutex lifecycle_;
  uint16_t boundPort_ = 0;
};

}  // namespace krfiles
