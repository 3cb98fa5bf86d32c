#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/SocketError.h"

namespace net {

class AsyncUdpSocket;

// Receives a UDP socket's events on the queue the owner chose. Every method is optional.
class AsyncUdpSocketDelegate {
 public:
  virtual ~AsyncUdpSocketDelegate() = default;
  virtual void didSend(AsyncUdpSocket& socket, int64_t tag) {}
  // The datagram was not sent: a bad address ("socket" 2), its time-out ("socket" 5) or the
  // system's refusal ("posix" errno, e.g. EACCES for a broadcast without enableBroadcast).
  virtual void didNotSend(AsyncUdpSocket& socket, int64_t tag, const foundation::Error& error) {}
  virtual void didReceive(AsyncUdpSocket& socket, const std::vector<uint8_t>& data,
                          const std::string& fromHost, uint16_t fromPort) {}
  // The socket was closed: by close() (no error) or by a receive failure.
  virtual void didClose(AsyncUdpSocket& socket, const std::optional<foundation::Error>& error) {}
};

// An asynchronous IPv4 UDP socket on the library's I/O thread; callbacks arrive on the
// delegate queue (default: the main queue). Every call may be made from any thread.
//
// The descriptor is created synchronously on the calling thread by the first bind(),
// enableBroadcast(), beginReceiving() or send(), so a thread inside another network namespace
// gets its socket there. Sends go out one at a time in the order they were made; an unbound
// socket gets an ephemeral port from its first send. setDelegate() and destruction guarantee
// that the previous delegate gets no further callback, not even one already queued. After
// close() the socket may be bound or used again.
class AsyncUdpSocket {
 public:
  static constexpr double kNoTimeout = -1;

  explicit AsyncUdpSocket(AsyncUdpSocketDelegate* delegate = nullptr,
                          foundation::DispatchQueue& queue = foundation::DispatchQueue::main());
  // Closes without any further callback.
  ~AsyncUdpSocket();
  AsyncUdpSocket(const AsyncUdpSocket&) = delete;
  AsyncUdpSocket& operator=(const AsyncUdpSocket&) = delete;

  void setDelegate(AsyncUdpSocketDelegate* delegate);
  void setDelegate(AsyncUdpSocketDelegate* delegate, foundation::DispatchQueue& queue);
  AsyncUdpSocketDelegate* delegate() const;

  // Binds to a numeric IPv4 address ("0.0.0.0" for all) and port (0: any free port, see
  // localPort()). `reuse` lets other sockets that also ask for it bind the same port.
  std::optional<foundation::Error> bind(const std::string& address = "0.0.0.0", uint16_t port = 0,
                                        bool reuse = false);
  std::optional<foundation::Error> enableBroadcast(bool on);
  // Starts delivering every datagram that arrives to didReceive until close().
  std::optional<foundation::Error> beginReceiving();
  // At most `count` received datagrams wait for the delegate at once: while that many wait, the
  // socket reads no more and the system's receive buffer drops what does not fit, so a peer that
  // sends faster than the delegate takes datagrams in cannot grow the delegate queue. 0 (the
  // default): no limit.
  void setMaxPendingReceives(size_t count);
  void send(std::span<const uint8_t> data, const std::string& host, uint16_t port, double timeout,
            int64_t tag);
  void send(std::span<const uint8_t> data, const std::string& host, uint16_t port, int64_t tag) {
    send(data, host, port, kNoTimeout, tag);
  }
  // Closes the socket; pending sends are dropped. The delegate gets didClose with no error
  // when a socket was open.
  void close();

  bool isClosed() const;
  std::string localHost() const;
  uint16_t localPort() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
