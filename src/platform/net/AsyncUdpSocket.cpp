/*
 * Sends and receives IPv4 datagrams asynchronously and reports every outcome to a delegate. Public
 * calls lock the shared state, create the descriptor on first need and post to the I/O thread,
 * where one receive and one send at most are in flight. Completions come back through onReceived
 * and onSent, which queue the delegate's callback and start the next operation. A limit on
 * undelivered datagrams can pause receiving until the delegate queue catches up. Closing is not
 * final: a later bind, send, enableBroadcast or beginReceiving opens a new descriptor, with no
 * options, binding or receiving carried over.
 */
#include "platform/net/AsyncUdpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/net/DelegateBinding.h"
#include "platform/net/IoService.h"

namespace net {

using asio::ip::udp;

// Same arrangement as the TCP socket: state under `mutex`, Asio objects on the I/O thread
// only, an `epoch` per opened descriptor so completions of a closed one are ignored.
struct AsyncUdpSocket::Impl : std::enable_shared_from_this<AsyncUdpSocket::Impl>,
                              DelegateBinding<AsyncUdpSocketDelegate, AsyncUdpSocket> {
  struct SendRequest {
    std::shared_ptr<const std::vector<uint8_t>> data;
    udp::endpoint to;
    double timeout;
    int64_t tag;
  };

  Impl() : socket(IoService::shared().context()) {}

  // -1 means closed. Public calls use this number directly for bind, setsockopt and getsockname,
  // so it is cleared under the mutex before the I/O thread closes the descriptor.
  int fd = -1;
  // Raised on open and on close: the first open makes it 1, its close 2, the next open 3. A
  // handler that captured 1 then matches neither the closed state nor the new descriptor.
  uint64_t epoch = 0;
  bool bound = false;
  bool receiving = false;
  // Keeps a second receive from starting while one is in flight, since both would fill the same
  // `chunk` and `sender`.
  bool receiveOutstanding = false;
  // Datagrams handed to the delegate queue and not yet taken (or dropped) there; read and
  // written from both sides without the mutex.
  std::atomic<size_t> maxPendingReceives{0};
  std::atomic<size_t> pendingReceives{0};
  // Set by onReceived when the limit is reached. Whoever clears it uses exchange, so that just one
  // side sees true and restarts the receive.
  std::atomic<bool> receivePaused{false};
  std::deque<SendRequest> sends;
  bool sending = false;
  bool sendReported = false;  // the send in progress was already reported (time-out)
  int64_t sendTag = 0;
  // Numbers the sends, so that a timer firing late can't be taken for the timer of the following
  // send.
  uint64_t sendSerial = 0;
  std::shared_ptr<foundation::Timer> sendTimer;

  // I/O thread only.
  udp::socket socket;
  udp::endpoint sender;
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::array<uint8_t, 65536> chunk{};

  template <typename F>
  void deliverLocked(F fn) {
    deliverToDelegate(*this, std::move(fn));
  }

  // Creates the descriptor on the calling thread (network namespace) when there is none.
  std::optional<foundation::Error> ensureOpenLocked() {
    if (fd >= 0) return std::nullopt;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return posixError(errno, "socket");
    fd = s;
    ++epoch;
    bound = false;
    // The Asio socket belongs to the I/O thread, so it adopts the descriptor there. The handler
    // needs the mutex and so waits until the opening call, such as bind, has finished with the
    // descriptor.
    IoService::shared().post([self = shared_from_this(), e = epoch, s] {
      std::lock_guard lock(self->mutex);
      // Closed before the socket adopted the descriptor: nothing else owns `s` by now, so it has
      // to be closed here or it leaks.
      if (e != self->epoch) {
        ::close(s);
        return;
      }
      std::error_code ec;
      self->socket.assign(udp::v4(), s, ec);
      if (ec) {
        ::close(s);
        self->closeLocked(errorFromAsio(ec, "udp"));
        return;
      }
      // Serves whatever was asked for while the socket wasn't open yet; both calls return at once
      // when there is nothing to do.
      self->startReceiveLocked();
      self->pumpSendsLocked();
    });
    return std::nullopt;
  }

  // Caller holds the mutex. A second close does nothing, so didClose is queued once per
  // descriptor. Sends still queued or in flight are dropped without didSend or didNotSend;
  // didClose is the sign that they are gone.
  void closeLocked(const std::optional<foundation::Error>& error) {
    if (fd < 0) return;
    fd = -1;
    ++epoch;
    bound = receiving = receiveOutstanding = sending = sendReported = false;
    receivePaused = false;
    sends.clear();
    if (sendTimer) sendTimer->invalidate();
    sendTimer.reset();
    if (error) KLOG_DEBUG("net: udp socket closed: %s", error->message.c_str());
    deliverLocked([error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.didClose(s, error); });
    // Closing the Asio socket cancels its outstanding operations. Their handlers still run, but
    // carry the old epoch and return without touching the state.
    IoService::shared().post([self = shared_from_this()] {
      std::error_code ignored;
      self->socket.close(ignored);
    });
  }

  // I/O thread, once the descriptor is assigned (socket.is_open()).
  void startReceiveLocked() {
    if (!receiving || receiveOutstanding || !socket.is_open()) return;
    receiveOutstanding = true;
    socket.async_receive_from(
        asio::buffer(chunk), sender,
        [self = shared_from_this(), e = epoch](const std::error_code& ec, size_t n) {
          self->onReceived(e, ec, n);
        });
  }

  void onReceived(uint64_t e, const std::error_code& ec, size_t n) {
    std::lock_guard lock(mutex);
    // Checked before any flag is touched: `receiveOutstanding` may by now describe a receive on a
    // newer descriptor.
    if (e != epoch) return;
    receiveOutstanding = false;
    if (ec) {
      // An ICMP "port unreachable" for an earlier datagram is not a failure of this socket.
      if (ec != asio::error::connection_refused && ec != asio::error::operation_aborted) {
        closeLocked(errorFromAsio(ec, "receive"));
        return;
      }
    } else {
      // Copied out because the next receive overwrites `chunk`, possibly before the delegate has
      // run.
      std::vector<uint8_t> data(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      deliverLocked([data = std::move(data), host = sender.address().to_string(),
                     port = sender.port(),
                     pending = pendingToken()](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
        (void)pending;  // held until the delivery is done with
        d.didReceive(s, data, host, port);
      });
      // With a limit of 2, the second undelivered datagram sets the pause and the count is read
      // again. Still 2: return, and a later release restarts. Down to 1 with the flag still set:
      // clear it and go on reading here. Flag already cleared by a release: return, since that
      // release has posted the restart.
      size_t max = maxPendingReceives;
      if (max > 0 && pendingReceives >= max) {
        receivePaused = true;
        // A delivery may have finished since the count was read, and seen no pause to lift.
        if (pendingReceives >= max || !receivePaused.exchange(false)) return;
      }
    }
    startReceiveLocked();
  }

  // Counts a datagram handed to the delegate queue until the task carrying it is gone (run or
  // dropped); the last one out of a full queue lets the socket read again. Null without a limit.
  // The release may happen with the mutex held (a task dropped at once), so it only posts.
  std::shared_ptr<void> pendingToken() {
    if (maxPendingReceives == 0) return nullptr;
    ++pendingReceives;
    // A shared_ptr runs its deleter even for a null pointer, so this one serves purely as a
    // counter released with its last copy. The weak reference keeps an undelivered datagram from
    // prolonging the life of the state.
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this(), e = epoch](void*) {
      auto self = weak.lock();
      if (!self) return;
      size_t left = --self->pendingReceives;
      if (left < self->maxPendingReceives && self->receivePaused.exchange(false)) {
        IoService::shared().post([self, e] {
          std::lock_guard lock(self->mutex);
          if (e == self->epoch) self->startReceiveLocked();
        });
      }
    });
  }

  // One send at a time keeps the datagrams in the order they were queued; onSent calls this again
  // for the next.
  void pumpSendsLocked() {
    if (sending || sends.empty() || !socket.is_open()) return;
    sending = true;
    sendReported = false;
    SendRequest r = std::move(sends.front());
    sends.pop_front();
    sendTag = r.tag;
    uint64_t serial = ++sendSerial;
    sendTimer = IoService::shared().scheduleTimeout(r.timeout,
                                                    [weak = weak_from_this(), e = epoch, serial] {
                                                      if (auto self = weak.lock())
                                                        self->onSendTimeout(e, serial);
                                                    });
    // The handler holds `data` because Asio doesn't copy the buffer, and `r` ends with this
    // function while the send may still be pending.
    socket.async_send_to(asio::buffer(*r.data), r.to,
                         [self = shared_from_this(), e = epoch, data = r.data, tag = r.tag](
                             const std::error_code& ec, size_t) { self->onSent(e, tag, ec); });
  }

  void onSent(uint64_t e, int64_t tag, const std::error_code& ec) {
    std::lock_guard lock(mutex);
    if (e != epoch) return;
    sending = false;
    if (sendTimer) sendTimer->invalidate();
    sendTimer.reset();
    // After a time-out the delegate has already had didNotSend for this tag, so the late result is
    // swallowed, even a success.
    if (!sendReported) {
      if (ec) {
        deliverLocked(
            [tag, error = errorFromAsio(ec, "send")](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
              d.didNotSend(s, tag, error);
            });
      } else {
        deliverLocked([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.didSend(s, tag); });
      }
    }
    sendReported = false;
    pumpSendsLocked();
  }

  // A datagram that could not leave in time is reported as not sent; the socket carries on.
  void onSendTimeout(uint64_t e, uint64_t serial) {
    std::lock_guard lock(mutex);
    // If send 5 is in progress when the timer of send 4 fires, the serials differ and nothing is
    // reported. `sending` stays true after a report, because Asio still has the operation; the
    // next datagram waits for onSent.
    if (e != epoch || !sending || serial != sendSerial || sendReported) return;
    sendReported = true;
    deliverLocked([tag = sendTag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
      d.didNotSend(s, tag, socketError(kSocketWriteTimeoutError));
    });
  }

  // Lets any thread start work that must touch the Asio socket on the I/O thread. If the socket
  // isn't open there, both calls do nothing.
  void schedulePumpLocked() {
    IoService::shared().postPump([self = shared_from_this(), e = epoch] {
      std::lock_guard lock(self->mutex);
      if (e != self->epoch) return;
      self->startReceiveLocked();
      self->pumpSendsLocked();
    });
  }

  std::optional<std::pair<std::string, uint16_t>> localEndpointLocked() const {
    if (fd < 0) return std::nullopt;
    udp::endpoint local;
    // Offers room for any address family, then shrinks the endpoint to the length the system
    // filled in.
    socklen_t len = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd, local.data(), &len) != 0) return std::nullopt;
    local.resize(len);
    return std::make_pair(local.address().to_string(), local.port());
  }
};

namespace {
// IPv6 addresses are refused because the descriptor is opened as AF_INET.
std::optional<asio::ip::address_v4> parseV4(const std::string& host) {
  auto address = parseAddress(host);
  if (!address || !address->is_v4()) return std::nullopt;
  return address->to_v4();
}
}  // namespace

AsyncUdpSocket::AsyncUdpSocket(AsyncUdpSocketDelegate* delegate, foundation::DispatchQueue& queue)
    : impl_(std::make_shared<Impl>()) {
  impl_->attach(delegate, queue, this);
}

AsyncUdpSocket::~AsyncUdpSocket() {
  // Detaching comes before closing, as closeLocked delivers didClose. The lock is released before
  // `impl_` is destroyed, and handlers still pending on the I/O thread keep the state alive
  // through their own references.
  std::lock_guard lock(impl_->mutex);
  impl_->detachLocked();
  impl_->closeLocked(std::nullopt);
}

void AsyncUdpSocket::setDelegate(AsyncUdpSocketDelegate* delegate) { impl_->setDelegate(delegate); }

void AsyncUdpSocket::setDelegate(AsyncUdpSocketDelegate* delegate,
                                 foundation::DispatchQueue& queue) {
  impl_->setDelegate(delegate, queue);
}

AsyncUdpSocketDelegate* AsyncUdpSocket::delegate() const { return impl_->currentDelegate(); }

std::optional<foundation::Error> AsyncUdpSocket::bind(const std::string& address, uint16_t port,
                                                      bool reuse) {
  auto parsed = parseV4(address);
  if (!parsed) return socketError(kSocketBadParamError, "not a numeric IPv4 address: " + address);
  std::lock_guard lock(impl_->mutex);
  if (auto error = impl_->ensureOpenLocked()) return error;
  if (impl_->bound) return socketError(kSocketBadConfigError, "already bound");
  // The reuse options have to be set before the bind to affect it. A failure here or in the bind
  // leaves the descriptor open and `bound` false, so the call can be repeated.
  if (reuse) {
    int one = 1;
    if (::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) < 0) {
      return posixError(errno, "reuse port");
    }
  }
  udp::endpoint endpoint(*parsed, port);
  if (::bind(impl_->fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) < 0) {
    return posixError(errno, "bind");
  }
  impl_->bound = true;
  return std::nullopt;
}

std::optional<foundation::Error> AsyncUdpSocket::enableBroadcast(bool on) {
  std::lock_guard lock(impl_->mutex);
  if (auto error = impl_->ensureOpenLocked()) return error;
  int value = on ? 1 : 0;
  if (::setsockopt(impl_->fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0) {
    return posixError(errno, "broadcast");
  }
  return std::nullopt;
}

std::optional<foundation::Error> AsyncUdpSocket::beginReceiving() {
  std::lock_guard lock(impl_->mutex);
  if (auto error = impl_->ensureOpenLocked()) return error;
  // Repeated calls post nothing more. The flag is lost on close, so receiving has to be asked for
  // again after a reopen.
  if (!impl_->receiving) {
    impl_->receiving = true;
    impl_->schedulePumpLocked();
  }
  return std::nullopt;
}

void AsyncUdpSocket::setMaxPendingReceives(size_t count) {
  impl_->maxPendingReceives = count;
  // A paused socket resumes whatever the new limit is; onReceived applies that limit after the
  // next datagram.
  if (impl_->receivePaused.exchange(false)) {
    std::lock_guard lock(impl_->mutex);
    impl_->schedulePumpLocked();
  }
}

void AsyncUdpSocket::send(std::span<const uint8_t> data, const std::string& host, uint16_t port,
                          double timeout, int64_t tag) {
  std::lock_guard lock(impl_->mutex);
  // Failures to start are reported through didNotSend with the caller's tag, like later ones,
  // since send returns nothing.
  auto fail = [&](foundation::Error error) {
    impl_->deliverLocked([tag, error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
      d.didNotSend(s, tag, error);
    });
  };
  auto to = parseV4(host);
  if (!to) return fail(socketError(kSocketBadParamError, "not a numeric IPv4 address: " + host));
  if (auto error = impl_->ensureOpenLocked()) return fail(*error);
  // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
  impl_->sends.push_back({std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()),
                          udp::endpoint(*to, port), timeout, tag});
  impl_->schedulePumpLocked();
}

void AsyncUdpSocket::close() {
  std::lock_guard lock(impl_->mutex);
  impl_->closeLocked(std::nullopt);
}

bool AsyncUdpSocket::isClosed() const {
  std::lock_guard lock(impl_->mutex);
  // Also true before the first call that opens a descriptor.
  return impl_->fd < 0;
}

std::string AsyncUdpSocket::localHost() const {
  std::lock_guard lock(impl_->mutex);
  auto local = impl_->localEndpointLocked();
  return local ? local->first : std::string();
}

uint16_t AsyncUdpSocket::localPort() const {
  std::lock_guard lock(impl_->mutex);
  auto local = impl_->localEndpointLocked();
  return local ? local->second : 0;
}

}  // namespace net
