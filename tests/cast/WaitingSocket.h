#pragma once

// Video sockets whose writes wait in their send queue for as long as a test likes: they connect
// to a loopback listener whose only backlog place is taken, so each stays connecting and keeps
// every write queued, with the figures the test put there.

#include <memory>

#include "net/NetTestSupport.h"
#include "platform/net/AsyncTcpSocket.h"

namespace castfake {

class WaitingListener {
 public:
  WaitingListener() {
    filler_.connect("127.0.0.1", port_, 60.0);
    nettest::waitFor([&] { return events_.has(nettest::TcpEvent::Connect); });
  }
  bool ready() const { return events_.has(nettest::TcpEvent::Connect); }

  // A socket connecting here (the connection never comes up while the test runs).
  std::shared_ptr<net::AsyncTcpSocket> socket() {
    auto s = std::make_shared<net::AsyncTcpSocket>();
    s->connect("127.0.0.1", port_, 600.0);
    return s;
  }

 private:
  nettest::PosixSocket listener_ = nettest::boundTcp("127.0.0.1", true, 0);
  uint16_t port_ = nettest::boundPort(listener_.fd());
  nettest::TcpRecorder events_;
  net::AsyncTcpSocket filler_{&events_};
};

inline void queueBytes(net::AsyncTcpSocket& socket, size_t n, int64_t tag = 1) {
  socket.write(net::Bytes(n, 0), net::AsyncTcpSocket::kNoTimeout, tag);
}

}  // namespace castfake
