#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/net/AsyncUdpSocket.h"

namespace roomdev {

// Sends the microphone's converted audio to the virtual audio device, one datagram per packet,
// no header. Send failures are not reported.
class BYOMAudioUdpClient {
 public:
  BYOMAudioUdpClient(std::string host, uint16_t port);
  void sendData(std::span<const uint8_t> data);
  const std::string& host() const { return ipAddr_; }
  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<net::AsyncUdpSocket> udpSocket_;
  std::string ipAddr_;
  uint16_t port_;
};

}  // namespace roomdev
