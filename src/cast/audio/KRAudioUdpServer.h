#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/net/AsyncUdpSocket.h"

namespace cast {

// Receives the virtual audio device's datagrams. It listens on the loopback address only and
// drops anything that arrives from elsewhere: the device runs on this machine, and a datagram
// from the network would otherwise be played into every receiver's cast.
class KRAudioUdpServer final : public net::AsyncUdpSocketDelegate {
 public:
  static constexpr uint16_t kDefaultPort = 51066;
  static constexpr const char* kDefaultAddress = "127.0.0.1";

  using DataHandler =
      std::function<void(const std::vector<uint8_t>& data, const std::string& fromHost)>;

  // The socket delivers on the main queue.
  KRAudioUdpServer();
  ~KRAudioUdpServer() override;
  KRAudioUdpServer(const KRAudioUdpServer&) = delete;
  KRAudioUdpServer& operator=(const KRAudioUdpServer&) = delete;

  // Binds (with port reuse) and starts receiving; the error when either fails. `address` must
  // be a loopback address.
  bool start(uint16_t port, foundation::Error* error, const std::string& address = kDefaultAddress);
  void stopAudioUdpServer();

  // Called on the main thread for every datagram from this machine.
  void setOnDataReceived(DataHandler handler) { onDataReceived_ = std::move(handler); }
  uint16_t localPort() const;
  bool isRunning() const { return socket_ != nullptr; }

  // net::AsyncUdpSocketDelegate
  void didReceive(net::AsyncUdpSocket& socket, const std::vector<uint8_t>& data,
                  const std::string& fromHost, uint16_t fromPort) override;

 private:
  std::unique_ptr<net::AsyncUdpSocket> socket_;
  DataHandler onDataReceived_;
  uint64_t dropped_ = 0;
};

}  // namespace cast
