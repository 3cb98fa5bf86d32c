#include "cast/audio/KRAudioUdpServer.h"

#include <cstdio>

#include "platform/foundation/Log.h"

namespace cast {
namespace {

bool isLoopback(const std::string& host) { return host.rfind("127.", 0) == 0; }

void console(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

}  // namespace

KRAudioUdpServer::KRAudioUdpServer()
    : socket_(std::make_unique<net::AsyncUdpSocket>(this, foundation::DispatchQueue::main())) {}

KRAudioUdpServer::~KRAudioUdpServer() {
  if (socket_) stopAudioUdpServer();
}

bool KRAudioUdpServer::start(uint16_t port, foundation::Error* error, const std::string& address) {
  auto fail = [&](foundation::Error e) {
    if (error) *error = std::move(e);
    return false;
  };
  if (!isLoopback(address)) {
    return fail({"com.korvia.audioUdpServer", 1, "not a loopback address: " + address});
  }
  if (!socket_) {
    socket_ = std::make_unique<net::AsyncUdpSocket>(this, foundation::DispatchQueue::main());
  }
  auto e = socket_->bind(address, port, /*reuse=*/true);
  if (!e) e = socket_->beginReceiving();
  if (e) {
    socket_->setDelegate(nullptr);
    socket_->close();
    socket_.reset();
    return fail(*e);
  }
  return true;
}

void KRAudioUdpServer::stopAudioUdpServer() {
  if (!socket_) {
    console("KRAudioUdpServer is not running.");
    return;
  }
  socket_->setDelegate(nullptr);
  socket_->close();
  socket_.reset();
  console("KRAudioUdpServer has been stopped and unbound.");
}

uint16_t KRAudioUdpServer::localPort() const { return socket_ ? socket_->localPort() : 0; }

void KRAudioUdpServer::didReceive(net::AsyncUdpSocket&, const std::vector<uint8_t>& data,
                                  const std::string& fromHost, uint16_t) {
  if (!isLoopback(fromHost)) {
    if (dropped_++ % 1000 == 0) {
      KLOG_WARN("[AudioStream] dropped audio datagram from %s (only this machine may send)",
                fromHost.c_str());
    }
    return;
  }
  if (onDataReceived_) onDataReceived_(data, fromHost);
}

}  // namespace cast
