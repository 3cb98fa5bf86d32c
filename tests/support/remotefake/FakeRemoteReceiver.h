#pragma once

// The receiver's end of the remote-control connection: listens on a loopback address (port 0
// unless given), takes the sender's connection and writes records to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "support/LoopbackPeer.h"

namespace testsupport {

class FakeRemoteReceiver {
 public:
  explicit FakeRemoteReceiver(const std::string& address = "127.0.0.1", uint16_t port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakeRemoteReceiver() {
    if (conn_ >= 0) ::close(conn_);
    if (listener_ >= 0) ::close(listener_);
  }
  FakeRemoteReceiver(const FakeRemoteReceiver&) = delete;
  FakeRemoteReceiver& operator=(const FakeRemoteReceiver&) = delete;

  bool listening() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  bool connected() const { return conn_ >= 0; }

  // Takes a pending connection without blocking; true once one is held.
  bool tryAccept() {
    if (conn_ >= 0) return true;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_ >= 0) {
      int one = 1;
      ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return conn_ >= 0;
  }

  bool send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Everything sent has been taken from the system by the sender (in this process).
  bool peerHasReadEverything() const {
    return conn_ >= 0 && testsupport::peerHasReadEverything(conn_);
  }

  // True once the sender closed its end (read returns 0).
  bool peerClosed() {
    pollfd p{conn_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(conn_, &c, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testsupport
