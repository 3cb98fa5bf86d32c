#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/SocketError.h"

namespace net {

using Bytes = std::vector<uint8_t>;

class AsyncTcpSocket;

// Receives a socket's events on the queue the owner chose. Every method is optional.
// Errors follow the scheme of SocketError.h.
class AsyncTcpSocketDelegate {
 public:
  virtual ~AsyncTcpSocketDelegate() = default;
  // The connection asked for by connect() is up.
  virtual void didConnect(AsyncTcpSocket& socket, const std::string& host, uint16_t port) {}
  // A listening socket accepted a connection. The new socket is connected, has this delegate
  // and queue (and the listener's write limit and default write time-out), and buffers what
  // arrives until reads are queued on it. Dropping it closes it.
  virtual void didAccept(AsyncTcpSocket& listener, std::unique_ptr<AsyncTcpSocket> newSocket) {}
  virtual void didRead(AsyncTcpSocket& socket, const Bytes& data, int64_t tag) {}
  virtual void didWrite(AsyncTcpSocket& socket, int64_t tag) {}
  // The connection (or the attempt, or the listener) ended. No error: closed by this side.
  // "socket" 3: connect time-out; 4/5: read/write time-out; 7: the peer closed the connection;
  // "posix" errno: the system reported a failure (ECONNREFUSED, ECONNRESET, ENETUNREACH, ...).
  virtual void didDisconnect(AsyncTcpSocket& socket,
                             const std::optional<foundation::Error>& error) {}
};

// An asynchronous TCP socket. Its I/O runs on the library's one I/O thread; the delegate's
// callbacks arrive on the delegate queue (default: the main queue), in the order the events
// happened. Every call may be made from any thread.
//
// - connect() and accept() create (and bind) the socket descriptor synchronously on the
//   calling thread, so a thread that entered another network namespace gets its sockets there.
// - A write on an idle connection goes out from the calling thread when the system takes it at
//   once (at the end of the WriteBatch that holds it, if any); the rest, and every other write,
//   is served by the I/O thread. Its didWrite arrives on the delegate queue either way.
// - Reads and writes are queued and served strictly in the order they were queued. Those
//   queued while connecting are served once the connection is up; those made while no
//   connection exists or is being made are dropped silently.
// - A time-out of zero or less means none. Time-outs run on the scheduler's clock. A read
//   time-out ends the connection (code 4); a connect time-out ends the attempt (code 3),
//   reported as a disconnect. A write's time-out runs while what it wrote waits for the peer's
//   room (here, or unsent in the system's send buffer) and counts from when the peer last took
//   bytes (its system acknowledged them), not from when the write began: the connection ends
//   (code 5) only once the peer has taken nothing of what was sent for that long, so a peer that
//   reads slowly keeps it. It looks at the peer every quarter of the time-out, so the end comes
//   within a quarter more.
// - Data that arrives before a read asks for it is kept; when the peer closes, queued reads are
//   still served from what arrived, then the disconnect (code 7) follows.
// - setDelegate() (with null or another delegate) and destruction guarantee that the previous
//   delegate gets no further callback, not even one already queued, once the callback running
//   on the delegate queue (if any) has returned.
// - TCP_NODELAY is on for every connection.
// - What waits to be written is bounded, as what arrives unasked is: a peer that stops reading
//   ends its connection (code 9) once more would wait than setWriteBacklogLimit allows, instead
//   of making this process hold everything written to it.
class AsyncTcpSocket {
 public:
  static constexpr double kNoTimeout = -1;
  // What may wait to be written on one connection by default: far more than a control channel
  // ever has on its way to a peer that reads, and about what the system itself holds for a
  // connection whose peer does not (so a peer that stops reading costs this process no more).
  static constexpr uint64_t kDefaultWriteBacklogLimit = 4 * 1024 * 1024;
  // What each waiting write costs against that limit beside its bytes (its place in the queue
  // and its buffer's bookkeeping), so that a flood of tiny writes is bounded too.
  static constexpr uint64_t kWriteRequestCost = 128;

  explicit AsyncTcpSocket(AsyncTcpSocketDelegate* delegate = nullptr,
                          foundation::DispatchQueue& queue = foundation::DispatchQueue::main());
  // Closes the socket at once, without any further callback; queued writes are dropped. To let
  // them go out, call disconnectAfterWriting() and keep the socket until didDisconnect.
  ~AsyncTcpSocket();
  AsyncTcpSocket(const AsyncTcpSocket&) = delete;
  AsyncTcpSocket& operator=(const AsyncTcpSocket&) = delete;

  void setDelegate(AsyncTcpSocketDelegate* delegate);
  void setDelegate(AsyncTcpSocketDelegate* delegate, foundation::DispatchQueue& queue);
  AsyncTcpSocketDelegate* delegate() const;

  // Starts connecting to a numeric IPv4/IPv6 address. An error is returned when the attempt
  // cannot even start (socket already in use, bad address, socket or bind failure); every
  // later failure arrives as didDisconnect. A non-empty `localAddress` (or non-zero
  // `localPort`) binds the local end first.
  std::optional<foundation::Error> connect(const std::string& host, uint16_t port,
                                           double timeout = kNoTimeout,
                                           const std::string& localAddress = {},
                                           uint16_t localPort = 0);
  // Listens on `address`:`port` (port 0: any free port, see localPort()); each connection is
  // reported by didAccept.
  std::optional<foundation::Error> accept(const std::string& address, uint16_t port,
                                          int backlog = SOMAXCONN);

  // Reads exactly `length` bytes (a length of 0 is ignored).
  void readToLength(size_t length, double timeout, int64_t tag);
  // Reads up to and including the terminator ("\r\n\r\n", "\n", ...). A non-zero `maxLength`
  // ends the connection (code 6) when that many bytes arrive without the terminator.
  void readToData(std::string_view terminator, double timeout, int64_t tag, size_t maxLength = 0);
  // Reads whatever has arrived (at least one byte).
  void readAvailable(double timeout, int64_t tag);

  // A write given this tag completes without didWrite (a failure still ends the connection):
  // for a writer that waits for none of them, each report being a wake-up of the delegate queue.
  static constexpr int64_t kUnreportedTag = INT64_MIN;

  void write(std::span<const uint8_t> bytes, double timeout, int64_t tag);
  void write(std::string_view text, double timeout, int64_t tag);
  void write(Bytes&& bytes, double timeout, int64_t tag);
  // Writes a buffer shared with other owners without copying it (a picture fanned out to
  // several receivers): the socket holds a reference until the write is done. The bytes
  // must not change while it is queued.
  void write(std::shared_ptr<const Bytes> bytes, double timeout, int64_t tag);
  // Writes only while the peer keeps up: when `behind` bytes or more of earlier writes still
  // wait to be written, nothing is written and false is returned (false too when the write is
  // not taken at all: no connection, or one closing). For writes that only acknowledge the
  // peer's own messages, which a peer that sends and stops reading must not make pile up.
  bool writeWhilePeerReads(std::string_view text, uint64_t behind, double timeout, int64_t tag);
  // What the peer has taken so far: the bytes its system acknowledged (PeerTaking.h). None
  // without a connection, or where the system does not tell.
  std::optional<uint64_t> bytesTakenByPeer() const;
  // What was written and the peer has not taken yet: what waits here, and what the system's
  // send queue holds unsent or unacknowledged (nothing waiting here is no sign that the peer
  // took it: the send buffer takes what fits, and grows, while the peer reads nothing).
  uint64_t bytesNotTakenByPeer() const;

  // The bound on what waits to be written (unwritten bytes, and kWriteRequestCost for each
  // write not finished). A write that would take the backlog past it ends the connection at
  // once, with code 9 (kSocketWriteBacklogError), and is not queued; one write alone on a
  // connection with nothing waiting is always taken. Default kDefaultWriteBacklogLimit; a
  // writer whose peer may lag further by design (pictures) sets its own.
  void setWriteBacklogLimit(uint64_t bytes);
  // The time-out of writes asked for with none (a time-out of zero or less): none by default.
  // A connection whose peer must not stop reading unnoticed (a control channel) sets how long
  // the peer may take nothing while a write waits for it before the connection ends (code 5),
  // as its silence would.
  void setDefaultWriteTimeout(double seconds);

  // Closes now; queued reads and writes are dropped. The delegate gets didDisconnect with no
  // error when a connection existed or was being made.
  void disconnect();
  // Closes once every queued write has gone out; no new reads or writes are accepted.
  void disconnectAfterWriting();

  bool isConnected() const;
  bool isConnecting() const;
  bool isListening() const;
  bool isDisconnected() const;
  // The peer of the current or last connection.
  std::string connectedHost() const;
  uint16_t connectedPort() const;
  // The local end (listening port for a listener), empty/0 before one exists.
  std::string localHost() const;
  uint16_t localPort() const;

  // TCP_NODELAY on the current connection; it is already on by default. Returns an error when
  // there is no connection or the option cannot be set.
  std::optional<foundation::Error> setNoDelay(bool on);

  // A mark kept for the owner (0 running, 1 closed by this side, by convention).
  int64_t userData() const;
  void setUserData(int64_t value);
  // Write requests waiting behind the write in progress (all queued writes while connecting).
  size_t queneCount() const;
  // The send queue as it stands: what a writer that must not run ahead of the peer paces on.
  struct WriteBacklog {
    size_t queuedWrites = 0;       // waiting behind the write in progress (queneCount)
    size_t unfinishedWrites = 0;   // the same and the write in progress
    uint64_t unwrittenBytes = 0;   // of every write not finished, the one in progress included
    double oldestRequestedMs = 0;  // wall clock: when the oldest unfinished write was asked for;
                                   // 0 with none
  };
  WriteBacklog writeBacklog() const;

  struct Impl;

 private:
  friend struct Impl;
  explicit AsyncTcpSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
