/*
 * Sends to one destination fixed at construction, without a timeout; empty input returns early, so
 * it never becomes an empty datagram.
 */
#include "roomdev/BYOMAudioUdpClient.h"

namespace roomdev {

BYOMAudioUdpClient::BYOMAudioUdpClient(std::string host, uint16_t port)
    : udpSocket_(std::make_unique<net::AsyncUdpSocket>()), ipAddr_(std::move(host)), port_(port) {}

void BYOMAudioUdpClient::sendData(std::span<const uint8_t> data) {
  if (data.empty()) return;
  udpSocket_->send(data, ipAddr_, port_, net::AsyncUdpSocket::kNoTimeout, 0);
}

}  // namespace roomdev
