#include "platform/net/AsyncTcpSocket.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/DelegateBinding.h"
#include "platform/net/IoService.h"
#include "platform/net/PeerTaking.h"

namespace net {

using asio::ip::tcp;

namespace {
// Bytes taken from the kernel per receive.
constexpr size_t kReceiveChunk = 64 * 1024;
// Data nobody asked for yet is kept up to this size; beyond it the socket stops receiving
// until reads are queued (so a peer can't make us buffer without bound).
constexpr size_t kMaxUnrequestedBytes = 4 * 1024 * 1024;

void setNoDelayOn(int fd, bool on, std::optional<foundation::Error>* error = nullptr) {
  int value = on ? 1 : 0;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0 && error) {
    *error = posixError(errno, "TCP_NODELAY");
  }
}

}  // namespace

// All state is guarded by `mutex`; calls from any thread change it directly. The Asio objects
// (`socket`, `acceptor`) are touched only on the I/O thread. Every connection (or listener)
// has its own `epoch`, so completions from an earlier connection are recognised and ignored.
struct AsyncTcpSocket::Impl : std::enable_shared_from_this<AsyncTcpSocket::Impl>,
                              DelegateBinding<AsyncTcpSocketDelegate, AsyncTcpSocket> {
  enum class State { Idle, Connecting, Connected, Listening };
  enum class ReadKind { Length, Terminator, Available };
  struct ReadRequest {
    ReadKind kind;
    size_t length;  // Length: bytes wanted; Terminator: maximum length (0 = none)
    Bytes terminator;
    double timeout;
    int64_t tag;
  };
  struct WriteRequest {
    std::shared_ptr<const Bytes> data;
    double timeout;
    int64_t tag;
    double requestedMs;  // wall clock, when the owner asked for it
    size_t sent = 0;     // bytes already written from the caller's thread
  };

  Impl() : socket(IoService::shared().context()), acceptor(IoService::shared().context()) {}

  State state = State::Idle;
  uint64_t epoch = 0;
  int fd = -1;  // descriptor of the current connection/listener, for synchronous options
  std::string host;
  uint16_t port = 0;
  std::string localHost;
  uint16_t localPort = 0;
  int64_t userData = 0;
  bool closeAfterWrites = false;
  bool eof = false;
  std::shared_ptr<foundation::Timer> connectTimer;

  std::deque<ReadRequest> reads;
  Bytes inbox;             // received, not yet handed to a read
  bool receiving = false;  // a receive is outstanding on the I/O thread
  bool readTimerArmed = false;
  uint64_t readSerial = 0;
  std::shared_ptr<foundation::Timer> readTimer;

  std::deque<WriteRequest> writes;  // waiting behind the write in progress
  bool writing = false;
  // The send queue's backlog: bytes not written yet (the write in progress included) and when
  // the write in progress was asked for.
  uint64_t unwrittenBytes = 0;
  uint64_t inFlightBytes = 0;
  double inFlightRequestedMs = 0;
  // The watch on the peer while what was written with a time-out waits for it: a write here
  // that waits for room on the I/O thread, or bytes the system holds unsent because the peer
  // has no room for them. The time-out runs from when the peer was last seen taking bytes, not
  // from when a write began, so a peer that reads slowly is never taken for one that reads
  // nothing (PeerTaking.h). Bytes sent and not yet acknowledged do not count: they are on
  // their way, not waiting for the peer's room.
  std::shared_ptr<foundation::Timer> writeTimer;  // the next look
  std::optional<PeerTakingWatch> watch;           // on the scheduler's clock
  uint64_t watchSerial = 0;
  double inFlightTimeout = 0;  // of the write in progress
  uint64_t writeBacklogLimit = AsyncTcpSocket::kDefaultWriteBacklogLimit;
  double defaultWriteTimeout = AsyncTcpSocket::kNoTimeout;

  // I/O thread only.
  tcp::socket socket;
  tcp::acceptor acceptor;
  std::array<uint8_t, kReceiveChunk> chunk{};

  // --- delivery -------------------------------------------------------------------------

  template <typename F>
  void deliverLocked(F fn) {
    deliverToDelegate(*this, std::move(fn));
  }

  // --- teardown -------------------------------------------------------------------------

  static void invalidate(std::shared_ptr<foundation::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
  }

  void closeLocked(const std::optional<foundation::Error>& error) {
    if (state == State::Idle) return;
    state = State::Idle;
    ++epoch;
    fd = -1;
    reads.clear();
    writes.clear();
    unwrittenBytes = inFlightBytes = 0;
    inFlightRequestedMs = 0;
    inbox.clear();
    inbox.shrink_to_fit();
    receiving = writing = readTimerArmed = closeAfterWrites = eof = false;
    watch.reset();
    invalidate(connectTimer);
    invalidate(readTimer);
    invalidate(writeTimer);
    if (error) KLOG_DEBUG("net: tcp %s:%u closed: %s", host.c_str(), port, error->message.c_str());
    deliverLocked(
        [error](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.didDisconnect(s, error); });
    IoService::shared().post([self = shared_from_this()] {
      std::error_code ignored;
      self->socket.close(ignored);
      self->acceptor.close(ignored);
    });
  }

  // --- connecting -----------------------------------------------------------------------

  void startConnect(uint64_t e, int s, tcp::endpoint endpoint) {
    std::lock_guard lock(mutex);
    if (e != epoch) {
      ::close(s);
      return;
    }
    std::error_code ec;
    socket.assign(endpoint.protocol(), s, ec);
    if (ec) {
      ::close(s);
      closeLocked(errorFromAsio(ec, "connect"));
      return;
    }
    socket.async_connect(endpoint, [self = shared_from_this(), e](const std::error_code& ec) {
      self->onConnected(e, ec);
    });
  }

  void onConnected(uint64_t e, const std::error_code& ec) {
    std::lock_guard lock(mutex);
    if (e != epoch || state != State::Connecting) return;
    if (ec) {
      closeLocked(errorFromAsio(ec, "connect"));
      return;
    }
    invalidate(connectTimer);
    becomeConnectedLocked();
    deliverLocked([h = host, p = port](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
      d.didConnect(s, h, p);
    });
    pumpLocked();
  }

  // Called on the I/O thread once `socket` holds a live connection.
  void becomeConnectedLocked() {
    state = State::Connected;
    fd = socket.native_handle();
    setNoDelayOn(fd, true);
    std::error_code ec;
    auto local = socket.local_endpoint(ec);
    if (!ec) {
      localHost = local.address().to_string();
      localPort = local.port();
    }
    auto remote = socket.remote_endpoint(ec);
    if (!ec) {
      host = remote.address().to_string();
      port = remote.port();
    }
  }

  // The kernel knows the local end as soon as it picked one (while connecting, too).
  void refreshLocalEndLocked() {
    if (fd < 0) return;
    tcp::endpoint local;
    socklen_t len = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd, local.data(), &len) != 0) return;
    local.resize(len);
    if (local.port() == 0) return;
    localHost = local.address().to_string();
    localPort = local.port();
  }

  void onConnectTimeout(uint64_t e) {
    std::lock_guard lock(mutex);
    if (e == epoch && state == State::Connecting) {
      closeLocked(socketError(kSocketConnectTimeoutError));
    }
  }

  // --- listening ------------------------------------------------------------------------

  void startAccepting(uint64_t e, int s, tcp protocol) {
    std::lock_guard lock(mutex);
    if (e != epoch) {
      ::close(s);
      return;
    }
    std::error_code ec;
    acceptor.assign(protocol, s, ec);
    if (ec) {
      ::close(s);
      closeLocked(errorFromAsio(ec, "accept"));
      return;
    }
    acceptNextLocked();
  }

  void acceptNextLocked() {
    acceptor.async_accept(
        [self = shared_from_this(), e = epoch](const std::error_code& ec, tcp::socket peer) {
          self->onAccepted(e, ec, std::move(peer));
        });
  }

  void onAccepted(uint64_t e, const std::error_code& ec, tcp::socket peer) {
    std::unique_lock lock(mutex);
    if (e != epoch || state != State::Listening) return;
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::try_again) {
        acceptNextLocked();
      } else {
        closeLocked(errorFromAsio(ec, "accept"));
      }
      return;
    }
    auto child = std::make_shared<Impl>();
    {
      std::lock_guard childLock(child->mutex);
      child->socket = std::move(peer);
      child->epoch = 1;
      child->becomeConnectedLocked();
      child->delegate = delegate;
      child->queue = queue;
      child->writeBacklogLimit = writeBacklogLimit;
      child->defaultWriteTimeout = defaultWriteTimeout;
      child->startReceiveLocked();
    }
    auto holder = std::make_shared<std::unique_ptr<AsyncTcpSocket>>(
        std::unique_ptr<AsyncTcpSocket>(new AsyncTcpSocket(child)));
    deliverLocked([holder](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
      d.didAccept(s, std::move(*holder));
    });
    acceptNextLocked();
    lock.unlock();
    holder.reset();  // closes the new socket here when nobody was there to take it
  }

  // --- reading --------------------------------------------------------------------------

  // I/O thread.
  void startReceiveLocked() {
    if (state != State::Connected || receiving || eof) return;
    if (reads.empty() && inbox.size() >= kMaxUnrequestedBytes) return;
    receiving = true;
    socket.async_read_some(asio::buffer(chunk), [self = shared_from_this(), e = epoch](
                                                    const std::error_code& ec, size_t n) {
      self->onReceived(e, ec, n);
    });
  }

  void onReceived(uint64_t e, const std::error_code& ec, size_t n) {
    std::lock_guard lock(mutex);
    if (e != epoch) return;
    receiving = false;
    if (ec == asio::error::eof) {
      eof = true;
    } else if (ec) {
      closeLocked(errorFromAsio(ec, "read"));
      return;
    } else {
      inbox.insert(inbox.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    serveReadsLocked();
    startReceiveLocked();
  }

  // Hands buffered data to the queued reads, front first.
  void serveReadsLocked() {
    while (state == State::Connected && !reads.empty()) {
      auto& r = reads.front();
      std::optional<size_t> take;
      switch (r.kind) {
        case ReadKind::Length:
          if (inbox.size() >= r.length) take = r.length;
          break;
        case ReadKind::Available:
          if (!inbox.empty()) take = inbox.size();
          break;
        case ReadKind::Terminator: {
          auto it =
              std::search(inbox.begin(), inbox.end(), r.terminator.begin(), r.terminator.end());
          if (it != inbox.end())
            take = static_cast<size_t>(it - inbox.begin()) + r.terminator.size();
          if (r.length > 0 && (take ? *take > r.length : inbox.size() >= r.length)) {
            closeLocked(socketError(kSocketReadMaxedOutError));
            return;
          }
          break;
        }
      }
      if (!take) {
        if (eof) {
          closeLocked(socketError(kSocketClosedError));
        } else {
          armReadTimerLocked();
        }
        return;
      }
      Bytes data(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(*take));
      inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(*take));
      int64_t tag = r.tag;
      reads.pop_front();
      readTimerArmed = false;
      ++readSerial;
      invalidate(readTimer);
      deliverLocked([data = std::move(data), tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
        d.didRead(s, data, tag);
      });
    }
    if (state == State::Connected && eof && reads.empty() && inbox.empty()) {
      closeLocked(socketError(kSocketClosedError));
    }
  }

  // The time-out of a read runs from the moment it is the one being served.
  void armReadTimerLocked() {
    if (readTimerArmed || reads.empty()) return;
    readTimerArmed = true;
    uint64_t serial = ++readSerial;
    readTimer = IoService::shared().scheduleTimeout(reads.front().timeout,
                                                    [weak = weak_from_this(), e = epoch, serial] {
                                                      if (auto self = weak.lock())
                                                        self->onReadTimeout(e, serial);
                                                    });
  }

  void onReadTimeout(uint64_t e, uint64_t serial) {
    std::lock_guard lock(mutex);
    if (e == epoch && readTimerArmed && serial == readSerial) {
      closeLocked(socketError(kSocketReadTimeoutError));
    }
  }

  // --- writing --------------------------------------------------------------------------

  // I/O thread.
  void pumpWritesLocked() {
    if (state != State::Connected || writing) return;
    if (writes.empty()) {
      if (closeAfterWrites) closeLocked(std::nullopt);
      return;
    }
    writing = true;
    WriteRequest w = std::move(writes.front());
    writes.pop_front();
    inFlightBytes = w.data->size() - w.sent;
    inFlightRequestedMs = w.requestedMs;
    inFlightTimeout = w.timeout;
    watchPeerLocked(w.timeout);
    asio::async_write(socket, asio::buffer(*w.data) + w.sent,
                      [self = shared_from_this(), e = epoch, data = w.data, tag = w.tag](
                          const std::error_code& ec, size_t) { self->onWritten(e, tag, ec); });
  }

  void reportWrittenLocked(int64_t tag) {
    if (tag == AsyncTcpSocket::kUnreportedTag) return;
    deliverLocked([tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.didWrite(s, tag); });
  }

  void onWritten(uint64_t e, int64_t tag, const std::error_code& ec) {
    std::lock_guard lock(mutex);
    if (e != epoch) return;
    writing = false;
    unwrittenBytes -= std::min(unwrittenBytes, inFlightBytes);
    inFlightBytes = 0;
    inFlightRequestedMs = 0;
    if (ec) {
      closeLocked(errorFromAsio(ec, "write"));
      return;
    }
    reportWrittenLocked(tag);
    const double timeout = inFlightTimeout;
    pumpWritesLocked();
    if (!writing) watchWhatTheSystemHoldsLocked(timeout);
  }

  // Bytes the system holds unsent for this connection: the peer has no room for them.
  bool systemHoldsUnsentLocked() const {
    int unsent = 0;
    return fd >= 0 && ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0;
  }

  // Nothing waits here any more after a write with `timeout`: the watch goes on while the
  // system holds bytes unsent for the peer, and ends once it holds none.
  void watchWhatTheSystemHoldsLocked(double timeout) {
    if (timeout > 0 && systemHoldsUnsentLocked()) {
      watchPeerLocked(timeout);
    } else {
      stopWatchLocked();
    }
  }

  // What was written with `timeout` waits for the peer. A watch already running for what was
  // written before goes on with the same clock and its next look where it was.
  void watchPeerLocked(double timeout) {
    if (!(timeout > 0)) {
      stopWatchLocked();
      return;
    }
    const auto now = foundation::now();
    const auto idle = foundation::seconds(timeout);
    if (watch && watch->idle() == idle) {
      // A write before it finished, most likely because the peer took bytes just now: seen
      // now, not at the next look, what it took counts from now.
      if (watch->systemTells()) {
        (void)watch->tookNothingForIdle(now);
      } else {
        // Where the system does not tell, a write that finished is the only sign of progress.
        watch->restart(now);
      }
      return;
    }
    stopWatchLocked();
    watch.emplace(fd, idle, now);
    scheduleLookLocked(now);
  }

  void stopWatchLocked() {
    watch.reset();
    ++watchSerial;
    invalidate(writeTimer);
  }

  void scheduleLookLocked(foundation::TimePoint now) {
    const double wait = std::chrono::duration<double>(watch->nextLook(now) - now).count();
    writeTimer = IoService::shared().scheduleTimeout(
        std::max(wait, 0.001), [weak = weak_from_this(), e = epoch, serial = watchSerial] {
          if (auto self = weak.lock()) self->onLook(e, serial);
        });
  }

  // I/O thread: the watch looks at what the peer took; the connection ends once it has taken
  // nothing for the waiting write's time-out.
  void onLook(uint64_t e, uint64_t serial) {
    std::lock_guard lock(mutex);
    if (e != epoch || serial != watchSerial || !watch) return;
    if (!writing && !systemHoldsUnsentLocked()) {
      stopWatchLocked();
      return;
    }
    const auto now = foundation::now();
    if (watch->tookNothingForIdle(now)) {
      closeLocked(socketError(kSocketWriteTimeoutError));
      return;
    }
    scheduleLookLocked(now);
  }

  // Any thread. Writes what the system takes at once straight from the calling thread, so a
  // write on an idle connection costs no I/O-thread wake-up. Only while no write is in progress
  // on the I/O thread (the order stays the queue's); a full send buffer, an interruption or a
  // failure leave the rest to the pump, which waits for room or reports the error as before.
  // The descriptor stays open while the mutex is held: a close clears `fd` first and lets the
  // I/O thread close it later. Returns whether the pump is needed: not while a write is in
  // progress, whose completion serves the queue (and a close after writing) anyway.
  bool sendDirectLocked() {
    while (state == State::Connected && !writing && !writes.empty()) {
      auto& w = writes.front();
      const size_t left = w.data->size() - w.sent;
      if (left == 0) return true;
      const ssize_t n = ::send(fd, w.data->data() + w.sent, left, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return true;
      w.sent += static_cast<size_t>(n);
      unwrittenBytes -= std::min<uint64_t>(unwrittenBytes, static_cast<uint64_t>(n));
      if (w.sent < w.data->size()) return true;
      const int64_t tag = w.tag;
      const double timeout = w.timeout;
      writes.pop_front();
      reportWrittenLocked(tag);
      if (writes.empty() && timeout > 0) watchWhatTheSystemHoldsLocked(timeout);
    }
    return !writing && (!writes.empty() || closeAfterWrites);
  }

  void sendDirectOrPumpLocked() {
    if (sendDirectLocked()) schedulePumpLocked();
  }

  // --- requests from any thread ---------------------------------------------------------

  void pumpLocked() {
    serveReadsLocked();
    startReceiveLocked();
    pumpWritesLocked();
  }

  void schedulePumpLocked() {
    if (state != State::Connected) return;  // connecting: the connection pumps once it is up
    IoService::shared().postPump(
        [self = shared_from_this(), e = epoch] { self->pumpIfCurrent(e); });
  }

  // I/O thread.
  void pumpIfCurrent(uint64_t e) {
    std::lock_guard lock(mutex);
    if (e == epoch) pumpLocked();
  }

  bool acceptsRequestsLocked() const {
    return (state == State::Connecting || state == State::Connected) && !closeAfterWrites;
  }

  void enqueueRead(ReadRequest request) {
    std::lock_guard lock(mutex);
    if (!acceptsRequestsLocked()) return;
    reads.push_back(std::move(request));
    schedulePumpLocked();
  }

  // What waits to be written, as counted against the limit.
  uint64_t backlogCostLocked() const {
    const uint64_t unfinished = writes.size() + (writing ? 1 : 0);
    return unwrittenBytes + unfinished * AsyncTcpSocket::kWriteRequestCost;
  }

  // A write of `size` bytes would take the backlog past the limit: the peer has stopped taking
  // what is sent, and the connection ends rather than hold more for it.
  bool overLimitLocked(size_t size) {
    const uint64_t waiting = backlogCostLocked();
    if (waiting == 0) return false;
    const uint64_t cost = size + AsyncTcpSocket::kWriteRequestCost;
    if (waiting + cost <= writeBacklogLimit) return false;
    KLOG_WARN(
        "net: tcp %s:%u: the peer is not keeping up with what is written: %llu bytes in %zu "
        "writes wait, past the limit of %llu; connection ended",
        host.c_str(), port, static_cast<unsigned long long>(unwrittenBytes),
        writes.size() + (writing ? 1 : 0), static_cast<unsigned long long>(writeBacklogLimit));
    closeLocked(socketError(kSocketWriteBacklogError));
    return true;
  }

  // Returns whether the write was taken.
  bool enqueueWrite(std::shared_ptr<const Bytes> bytes, double timeout, int64_t tag,
                    std::optional<uint64_t> behind = std::nullopt) {
    const double requestedMs = foundation::wallMs();
    std::lock_guard lock(mutex);
    if (!acceptsRequestsLocked()) return false;
    if (behind && unwrittenBytes >= *behind) return false;
    if (overLimitLocked(bytes->size())) return false;
    if (timeout <= 0) timeout = defaultWriteTimeout;
    unwrittenBytes += bytes->size();
    writes.push_back({std::move(bytes), timeout, tag, requestedMs});
    if (state != State::Connected) return true;  // connecting: pumped once the connection is up
    const bool held = IoService::shared().holdForBatch([self = shared_from_this(), e = epoch] {
      std::lock_guard lock(self->mutex);
      if (e == self->epoch) self->sendDirectOrPumpLocked();
    });
    if (!held) sendDirectOrPumpLocked();
    return true;
  }
};

// --- facade -------------------------------------------------------------------------------

AsyncTcpSocket::AsyncTcpSocket(AsyncTcpSocketDelegate* delegate, foundation::DispatchQueue& queue)
    : impl_(std::make_shared<Impl>()) {
  impl_->attach(delegate, queue, this);
}

AsyncTcpSocket::AsyncTcpSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  std::lock_guard lock(impl_->mutex);
  impl_->facade = this;
}

AsyncTcpSocket::~AsyncTcpSocket() {
  std::lock_guard lock(impl_->mutex);
  impl_->detachLocked();
  impl_->closeLocked(std::nullopt);
}

void AsyncTcpSocket::setDelegate(AsyncTcpSocketDelegate* delegate) { impl_->setDelegate(delegate); }

void AsyncTcpSocket::setDelegate(AsyncTcpSocketDelegate* delegate,
                                 foundation::DispatchQueue& queue) {
  impl_->setDelegate(delegate, queue);
}

AsyncTcpSocketDelegate* AsyncTcpSocket::delegate() const { return impl_->currentDelegate(); }

std::optional<foundation::Error> AsyncTcpSocket::connect(const std::string& host, uint16_t port,
                                                         double timeout,
                                                         const std::string& localAddress,
                                                         uint16_t localPort) {
  auto address = parseAddress(host);
  if (!address) return socketError(kSocketBadParamError, "not a numeric address: " + host);
  asio::ip::address local = address->is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                             : asio::ip::address(asio::ip::address_v6::any());
  if (!localAddress.empty()) {
    auto parsed = parseAddress(localAddress);
    if (!parsed) return socketError(kSocketBadParamError, "not a numeric address: " + localAddress);
    local = *parsed;
  }

  std::lock_guard lock(impl_->mutex);
  if (impl_->state != Impl::State::Idle) {
    return socketError(kSocketBadConfigError, "already connected, connecting or listening");
  }
  // Created here, on the caller's thread: the socket belongs to the caller's network namespace.
  int s = ::socket(address->is_v4() ? AF_INET : AF_INET6,
                   SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return posixError(errno, "socket");
  if (!localAddress.empty() || localPort != 0) {
    tcp::endpoint localEnd(local, localPort);
    if (::bind(s, localEnd.data(), static_cast<socklen_t>(localEnd.size())) < 0) {
      int err = errno;
      ::close(s);
      return posixError(err, "bind");
    }
  }
  auto& impl = *impl_;
  impl.state = Impl::State::Connecting;
  ++impl.epoch;
  impl.fd = s;
  impl.host = address->to_string();
  impl.port = port;
  impl.localHost.clear();
  impl.localPort = 0;
  impl.connectTimer = IoService::shared().scheduleTimeout(
      timeout, [weak = impl_->weak_from_this(), e = impl.epoch] {
        if (auto self = weak.lock()) self->onConnectTimeout(e);
      });
  IoService::shared().post(
      [self = impl_, e = impl.epoch, s, endpoint = tcp::endpoint(*address, port)] {
        self->startConnect(e, s, endpoint);
      });
  return std::nullopt;
}

std::optional<foundation::Error> AsyncTcpSocket::accept(const std::string& address, uint16_t port,
                                                        int backlog) {
  auto parsed = parseAddress(address);
  if (!parsed) return socketError(kSocketBadParamError, "not a numeric address: " + address);
  tcp::endpoint endpoint(*parsed, port);

  std::lock_guard lock(impl_->mutex);
  if (impl_->state != Impl::State::Idle) {
    return socketError(kSocketBadConfigError, "already connected, connecting or listening");
  }
  int s =
      ::socket(parsed->is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return posixError(errno, "socket");
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, endpoint.data(), static_cast<socklen_t>(endpoint.size())) < 0 ||
      ::listen(s, backlog) < 0) {
    int err = errno;
    ::close(s);
    return posixError(err, "listen");
  }
  tcp::endpoint bound;
  socklen_t len = static_cast<socklen_t>(bound.capacity());
  if (::getsockname(s, bound.data(), &len) == 0) {
    bound.resize(len);
    impl_->localHost = bound.address().to_string();
    impl_->localPort = bound.port();
  }
  auto& impl = *impl_;
  impl.state = Impl::State::Listening;
  ++impl.epoch;
  impl.fd = s;
  impl.host.clear();
  impl.port = 0;
  IoService::shared().post([self = impl_, e = impl.epoch, s, protocol = endpoint.protocol()] {
    self->startAccepting(e, s, protocol);
  });
  return std::nullopt;
}

void AsyncTcpSocket::readToLength(size_t length, double timeout, int64_t tag) {
  if (length == 0) return;
  impl_->enqueueRead({Impl::ReadKind::Length, length, {}, timeout, tag});
}

void AsyncTcpSocket::readToData(std::string_view terminator, double timeout, int64_t tag,
                                size_t maxLength) {
  if (terminator.empty()) return;
  impl_->enqueueRead({Impl::ReadKind::Terminator, maxLength,
                      Bytes(terminator.begin(), terminator.end()), timeout, tag});
}

void AsyncTcpSocket::readAvailable(double timeout, int64_t tag) {
  impl_->enqueueRead({Impl::ReadKind::Available, 0, {}, timeout, tag});
}

void AsyncTcpSocket::write(std::span<const uint8_t> bytes, double timeout, int64_t tag) {
  impl_->enqueueWrite(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), timeout, tag);
}

void AsyncTcpSocket::write(std::string_view text, double timeout, int64_t tag) {
  impl_->enqueueWrite(std::make_shared<const Bytes>(text.begin(), text.end()), timeout, tag);
}

void AsyncTcpSocket::write(Bytes&& bytes, double timeout, int64_t tag) {
  impl_->enqueueWrite(std::make_shared<const Bytes>(std::move(bytes)), timeout, tag);
}

void AsyncTcpSocket::write(std::shared_ptr<const Bytes> bytes, double timeout, int64_t tag) {
  if (!bytes) return;
  impl_->enqueueWrite(std::move(bytes), timeout, tag);
}

bool AsyncTcpSocket::writeWhilePeerReads(std::string_view text, uint64_t behind, double timeout,
                                         int64_t tag) {
  return impl_->enqueueWrite(std::make_shared<const Bytes>(text.begin(), text.end()), timeout, tag,
                             behind);
}

std::optional<uint64_t> AsyncTcpSocket::bytesTakenByPeer() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->state != Impl::State::Connected) return std::nullopt;
  return net::bytesTakenByPeer(impl_->fd);
}

uint64_t AsyncTcpSocket::bytesNotTakenByPeer() const {
  std::lock_guard lock(impl_->mutex);
  const auto& impl = *impl_;
  int inSystem = 0;  // unsent and unacknowledged bytes in the system's send queue
  if (impl.state == Impl::State::Connected && ::ioctl(impl.fd, SIOCOUTQ, &inSystem) != 0) {
    inSystem = 0;
  }
  return impl.unwrittenBytes + static_cast<uint64_t>(std::max(inSystem, 0));
}

void AsyncTcpSocket::setWriteBacklogLimit(uint64_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->writeBacklogLimit = bytes;
}

void AsyncTcpSocket::setDefaultWriteTimeout(double seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaultWriteTimeout = seconds;
}

void AsyncTcpSocket::disconnect() {
  std::lock_guard lock(impl_->mutex);
  impl_->closeLocked(std::nullopt);
}

void AsyncTcpSocket::disconnectAfterWriting() {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  if (impl.state == Impl::State::Idle) return;
  if (impl.state == Impl::State::Listening) {
    impl.closeLocked(std::nullopt);
    return;
  }
  impl.closeAfterWrites = true;
  impl.reads.clear();
  impl.readTimerArmed = false;
  Impl::invalidate(impl.readTimer);
  impl.schedulePumpLocked();
}

bool AsyncTcpSocket::isConnected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Connected;
}

bool AsyncTcpSocket::isConnecting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Connecting;
}

bool AsyncTcpSocket::isListening() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Listening;
}

bool AsyncTcpSocket::isDisconnected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state == Impl::State::Idle;
}

std::string AsyncTcpSocket::connectedHost() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->host;
}

uint16_t AsyncTcpSocket::connectedPort() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string AsyncTcpSocket::localHost() const {
  std::lock_guard lock(impl_->mutex);
  impl_->refreshLocalEndLocked();
  return impl_->localHost;
}

uint16_t AsyncTcpSocket::localPort() const {
  std::lock_guard lock(impl_->mutex);
  impl_->refreshLocalEndLocked();
  return impl_->localPort;
}

std::optional<foundation::Error> AsyncTcpSocket::setNoDelay(bool on) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd < 0 || impl_->state == Impl::State::Listening) {
    return socketError(kSocketBadConfigError, "no connection");
  }
  std::optional<foundation::Error> error;
  setNoDelayOn(impl_->fd, on, &error);
  return error;
}

int64_t AsyncTcpSocket::userData() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->userData;
}

void AsyncTcpSocket::setUserData(int64_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->userData = value;
}

size_t AsyncTcpSocket::queneCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes.size();
}

AsyncTcpSocket::WriteBacklog AsyncTcpSocket::writeBacklog() const {
  std::lock_guard lock(impl_->mutex);
  const auto& impl = *impl_;
  WriteBacklog b;
  b.queuedWrites = impl.writes.size();
  b.unfinishedWrites = b.queuedWrites + (impl.writing ? 1 : 0);
  b.unwrittenBytes = impl.unwrittenBytes;
  if (impl.writing) {
    b.oldestRequestedMs = impl.inFlightRequestedMs;
  } else if (!impl.writes.empty()) {
    b.oldestRequestedMs = impl.writes.front().requestedMs;
  }
  return b;
}

}  // namespace net
