/*
 * Turns socket callbacks into lists a test can compare, and supplies plain blocking sockets to act
 * as the far end. The recorders append to their vectors without a lock, so callbacks and the
 * test's reads must happen on one thread. That holds when delegates are called on the main queue
 * and the test runs that queue through waitFor. The POSIX helpers bypass the main queue and wait
 * with poll, so a silent peer makes them give up instead of hanging the test.
 */
#pragma once

// Helpers for the socket tests: recording delegates and a blocking POSIX peer on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/AsyncUdpSocket.h"

namespace nettest {

// An upper bound, not a delay: waitFor returns as soon as its condition holds.
inline constexpr auto kWait = std::chrono::seconds(5);

// The bytes of a text, for sending.
inline std::span<const uint8_t> bytes(std::string_view text) {
  // This is a view without a copy, so the text must live as long as the span is used.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Runs the main queue until `done` holds (socket events arrive in real time).
template <typename F>
bool waitFor(F done) {
  return foundation::RunLoop::runUntil(done, kWait);
}

// One type for all callbacks, so their order can be checked in a single list. Fields that a kind
// does not use keep their defaults.
struct TcpEvent {
  enum Kind { Connect, Accept, Read, Write, Disconnect };
  TcpEvent(Kind k, std::string d = {}, int64_t t = 0, std::optional<foundation::Error> e = {})
      : kind(k), data(std::move(d)), tag(t), error(std::move(e)) {}
  Kind kind;
  std::string data;  // read bytes, or "host:port" for Connect
  int64_t tag = 0;
  std::optional<foundation::Error> error;
};

class TcpRecorder : public net::AsyncTcpSocketDelegate {
 public:
  std::vector<TcpEvent> events;
  std::vector<std::unique_ptr<net::AsyncTcpSocket>> accepted;

  void didConnect(net::AsyncTcpSocket&, const std::string& host, uint16_t port) override {
    events.push_back({TcpEvent::Connect, host + ":" + std::to_string(port)});
  }
  // The recorder becomes the owner of the accepted socket, which lives until the recorder or the
  // list entry goes.
  void didAccept(net::AsyncTcpSocket&, std::unique_ptr<net::AsyncTcpSocket> s) override {
    events.push_back({TcpEvent::Accept});
    accepted.push_back(std::move(s));
  }
  void didRead(net::AsyncTcpSocket&, const net::Bytes& data, int64_t tag) override {
    events.push_back({TcpEvent::Read, std::string(data.begin(), data.end()), tag});
  }
  void didWrite(net::AsyncTcpSocket&, int64_t tag) override {
    events.push_back({TcpEvent::Write, {}, tag});
  }
  void didDisconnect(net::AsyncTcpSocket&, const std::optional<foundation::Error>& error) override {
    events.push_back({TcpEvent::Disconnect, {}, 0, error});
  }

  size_t count(TcpEvent::Kind kind) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  bool has(TcpEvent::Kind kind) const { return count(kind) > 0; }
  // Returns copies in the order of arrival, so the result stays valid when more events come in.
  std::vector<TcpEvent> of(TcpEvent::Kind kind) const {
    std::vector<TcpEvent> r;
    for (const auto& e : events)
      if (e.kind == kind) r.push_back(e);
    return r;
  }
};

struct UdpDatagram {
  std::string data;
  std::string host;
  uint16_t port = 0;
};

// Each callback has its own list, so the order between, say, a send and a receive is not kept.
class UdpRecorder : public net::AsyncUdpSocketDelegate {
 public:
  std::vector<int64_t> sent;
  std::vector<std::pair<int64_t, foundation::Error>> notSent;
  std::vector<UdpDatagram> received;
  // One entry per didClose call. An empty optional is a close without error, while an empty vector
  // means no close was reported.
  std::vector<std::optional<foundation::Error>> closed;

  void didSend(net::AsyncUdpSocket&, int64_t tag) override { sent.push_back(tag); }
  void didNotSend(net::AsyncUdpSocket&, int64_t tag, const foundation::Error& e) override {
    notSent.emplace_back(tag, e);
  }
  void didReceive(net::AsyncUdpSocket&, const std::vector<uint8_t>& data, const std::string& host,
                  uint16_t port) override {
    received.push_back({std::string(data.begin(), data.end()), host, port});
  }
  void didClose(net::AsyncUdpSocket&, const std::optional<foundation::Error>& e) override {
    closed.push_back(e);
  }
};

// A plain blocking socket descriptor, closed on destruction.
class PosixSocket {
 public:
  // Takes over the descriptor, with -1 standing for none. The move operations below rule out
  // implicit copies, so two objects cannot come to close the same descriptor.
  explicit PosixSocket(int fd = -1) : fd_(fd) {}
  PosixSocket(PosixSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PosixSocket& operator=(PosixSocket&& o) noexcept {
    // Closes the descriptor held so far, which would leak if it were simply overwritten.
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~PosixSocket() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number keeps a later reset or the destructor from closing it again, when the
    // system may have given it to another file.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

inline sockaddr_in loopback(const char* address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port is passed in host order and converted here.
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// Tells which port the system picked after a bind to port 0, in host order.
inline uint16_t boundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A TCP socket bound to address:0; listening unless `listen` is false (then connections to
// its port are refused).
inline PosixSocket boundTcp(const char* address, bool listen = true, int backlog = 16,
                            int receiveBuffer = 0) {
  PosixSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before listen, because accepted connections inherit the size and the TCP window scale is
  // settled during the handshake. Zero leaves the system's default.
  if (receiveBuffer > 0) {
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  auto sa = loopback(address, 0);
  // On failure the caller gets an empty PosixSocket, which tests as false, and the descriptor is
  // closed as s goes out of scope.
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return PosixSocket();
  if (listen && ::listen(s.fd(), backlog) != 0) return PosixSocket();
  return s;
}

// Accepts one connection, waiting at most a few seconds.
inline PosixSocket acceptOne(const PosixSocket& listener) {
  pollfd p{listener.fd(), POLLIN, 0};
  // Polling first bounds the wait to 5000 ms, as accept on this blocking socket would wait without
  // end.
  if (::poll(&p, 1, 5000) != 1) return PosixSocket();
  return PosixSocket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

inline bool sendAll(const PosixSocket& s, const std::string& text) {
  // True only if a single send took the whole text. MSG_NOSIGNAL makes a closed peer an error
  // return instead of a SIGPIPE that would end the test process.
  return ::send(s.fd(), text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

// Reads until `n` bytes arrived or the peer closed (at most a few seconds).
inline std::string receiveBytes(const PosixSocket& s, size_t n) {
  std::string out;
  char buffer[65536];
  while (out.size() < n) {
    pollfd p{s.fd(), POLLIN, 0};
    // The 5000 ms apply to each wait and start again after every piece that arrives.
    if (::poll(&p, 1, 5000) != 1) break;
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // call. For n = 70000 the first read takes at most 65536, and if it gets them all the next
    // asks for 4464.
    ssize_t got = ::recv(s.fd(), buffer, std::min(sizeof buffer, n - out.size()), 0);
    // Zero means the peer closed and a negative value is an error. Both return what has come so
    // far, so the caller has to compare the length or content.
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace nettest
