#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
// Threads: requests are served on the server's own threads; every call here may come from any
// thread. stop() returns after the listening thread has ended and is safe to call twice; the
// destructor stops.
class KRFileShareServer {
 public:
  static constexpr uint16_t kDefaultPort = 56000;
  static constexpr const char* kBonjourType = "_http._tcp.";

  struct Config {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = kDefaultPort;  // 0 picks a free port (tests)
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
  Config config_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex lifecycle_;
  uint16_t boundPort_ = 0;
};

}  // namespace krfiles
