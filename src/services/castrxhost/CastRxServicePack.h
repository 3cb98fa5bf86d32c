#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "castrx/castrx_service.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxLogRouter.h"

namespace shell {

// Starts the stream receiver library at launch with the host's callback table, checks one second
// later that its two ports are held by this process, and restarts it once when one is not. The
// library's log goes into the application's log.
class CastRxServicePack {
 public:
  struct Config {
    std::string bindAddress;  // empty: every IPv4 address
    uint16_t controlPort = CASTRX_CONTROL_PORT;
    uint16_t streamPort = CASTRX_STREAM_PORT;
    // The RSA private key; a file only its owner may read. Empty: configDir()/castrx_key.pem.
    std::filesystem::path keyFile;
    // Mixed into the challenge answer. Default: the setting "KorviaCastRxHardwareAddress"
    // (12 hex digits), else the primary interface's address.
    std::optional<std::array<unsigned char, 6>> hardwareAddress;
    std::filesystem::path procRoot = "/proc";
  };

  CastRxServicePack(CastRxHost& host, Config config);
  ~CastRxServicePack();
  CastRxServicePack(const CastRxServicePack&) = delete;
  CastRxServicePack& operator=(const CastRxServicePack&) = delete;

  // Creates and starts the service and schedules the port check after 1.0 s on the main queue.
  void startCastRxServicePack();
  // Stops the library and waits for its threads: once it returns, no host callback runs and
  // the ports are closed. The port check of the last start is called off. Safe to call twice;
  // the destructor stops.
  void stop();
  // The port check; restarts the service when a port has no listener at all.
  void checkCastRxServerStatus();
  void restartCastRxServer();

  CastRxService* service() const { return mServer_; }
  int restarts() const { return restarts_; }
  const CastRxLogRouter& logRouter() const { return *logRouter_; }

 private:
  castrx_service_config serviceConfig() const;

  CastRxHost& host_;
  Config config_;
  // The library's log lines go here; made before the service and outliving it.
  std::unique_ptr<CastRxLogRouter> logRouter_ = std::make_unique<CastRxLogRouter>();
  CastRxService* mServer_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int restarts_ = 0;
};

}  // namespace shell
