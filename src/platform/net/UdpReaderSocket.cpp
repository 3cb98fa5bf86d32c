/*
 * Receives and sends IPv4 datagrams over one non-blocking descriptor, with a reader thread that
 * sleeps in poll until data or a stop arrives. The owner opens the socket, may bind and size it,
 * then starts receiving; each step refuses to run without a descriptor. The reader drains the
 * socket in batches and calls the handler for each datagram it keeps. Closing wakes and joins that
 * thread before any descriptor it uses is released, after which the object can be opened again.
 */
#include "platform/net/UdpReaderSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/foundation/SignalStack.h"
#include "platform/net/SocketError.h"

namespace net {

namespace {
// A numeric IPv4 address and a port as a socket address; nothing for any other text.
std::optional<sockaddr_in> socketAddress(const std::string& host, uint16_t port) {
  // inet_pton accepts dotted numbers only, so "localhost" gives nothing and no name lookup can
  // hold up the caller.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}
}  // namespace

UdpReaderSocket::~UdpReaderSocket() { close(); }

std::optional<foundation::Error> UdpReaderSocket::open(bool broadcast) {
  // A second open would overwrite the descriptor and leak the first one.
  if (fd_ >= 0) return socketError(kSocketBadConfigError, "already open");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return posixError(errno, "socket");
  int on = broadcast ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    // The error is built before the descriptor is closed, because close may change errno.
    auto error = posixError(errno, "broadcast");
    ::close(fd);
    return error;
  }
  // Stored only once every step has succeeded, so a failed open leaves the object closed and
  // open() can be tried again.
  fd_ = fd;
  truncated_ = 0;
  return std::nullopt;
}

std::optional<foundation::Error> UdpReaderSocket::bind(const std::string& address, uint16_t port) {
  if (fd_ < 0) return socketError(kSocketBadConfigError, "not open");
  auto a = socketAddress(address, port);
  if (!a) return socketError(kSocketBadParamError, "not a numeric IPv4 address: " + address);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&*a), sizeof *a) < 0) {
    return posixError(errno, "bind");
  }
  return std::nullopt;
}

int UdpReaderSocket::setReceiveBufferSize(int bytes) {
  if (fd_ < 0) return 0;
  // The forced form passes the system's limit, and needs the network administration right.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // The size is read back, because the system may grant another amount than was asked for; 0 means
  // there is no socket or it could not be asked.
  return receiveBufferSize();
}

int UdpReaderSocket::receiveBufferSize() const {
  int size = 0;
  socklen_t length = sizeof size;
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) < 0) return 0;
  return size;
}

std::optional<foundation::Error> UdpReaderSocket::startReceiving(Handler handler,
                                                                 FailureHandler failed,
                                                                 const std::string& threadName) {
  if (fd_ < 0) return socketError(kSocketBadConfigError, "not open");
  // A thread that ended on a failure is still joinable, so close() has to come before another
  // start.
  if (thread_.joinable()) return socketError(kSocketBadConfigError, "already receiving");
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return posixError(errno, "eventfd");
  // The handlers and the cleared stop flag must be in place before the thread exists, since it
  // uses them without a lock. The flag may still be true from an earlier close().
  handler_ = std::move(handler);
  failed_ = std::move(failed);
  stopping_ = false;
  thread_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    receive();
  });
  ::pthread_setname_np(thread_.native_handle(), threadName.substr(0, 15).c_str());
  return std::nullopt;
}

// Runs on the reader thread until a stop or an error. The outer loop waits, the inner one empties
// the socket. Errors are told to the failure handler; a stop ends the thread silently.
void UdpReaderSocket::receive() {
  // One batch's buffers, reused for every read.
  std::vector<std::array<uint8_t, kMaxDatagramBytes>> buffers(kBatch);
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_in, kBatch> sources{};
  for (;;) {
    // The wait has no time-out, so the eventfd beside the socket is what lets close() end it on a
    // quiet network.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (failed_) failed_(posixError(errno, "poll"));
      return;
    }
    // The stop is looked at before the socket, so waiting datagrams do not delay it. The eventfd
    // is never read here and therefore stays readable once written.
    if (fds[1].revents != 0 || stopping_) return;
    // A pending ICMP error (POLLERR: an earlier send refused) is read and dropped below.
    if (fds[0].revents & POLLNVAL) {
      if (failed_) failed_(posixError(EBADF, "receive"));
      return;
    }
    // Read until the buffer is empty, a batch at a time.
    for (;;) {
      // The headers are filled in again for every batch, because the system overwrites the address
      // length and flags with its results.
      for (size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers[i].data(), kMaxDatagramBytes};
        messages[i].msg_hdr = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
      }
      int n = ::recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // An ICMP "port unreachable" for an earlier send is not a failure of this socket.
        if (errno == EINTR || errno == ECONNREFUSED) continue;
        if (failed_) failed_(posixError(errno, "receive"));
        return;
      }
      for (int i = 0; i < n; ++i) {
        const msghdr& h = messages[i].msg_hdr;
        // A 2049-byte datagram does not fit the 2048-byte buffer and arrives cut short. It is
        // counted, and the handler never sees the partial data.
        if (h.msg_flags & MSG_TRUNC) {
          ++truncated_;
          continue;
        }
        if (h.msg_namelen < sizeof(sockaddr_in) || sources[i].sin_family != AF_INET) continue;
        handler_({buffers[i].data(), messages[i].msg_len}, ntohl(sources[i].sin_addr.s_addr),
                 ntohs(sources[i].sin_port));
      }
      // A short batch means the buffer was empty at that moment. With 150 datagrams waiting, the
      // reads return 64, 64 and 22, and the last goes back to poll.
      if (static_cast<size_t>(n) < kBatch) break;
      // A stop asked for while a flood keeps the buffer full is seen between batches.
      if (stopping_) return;
    }
  }
}

std::optional<foundation::Error> UdpReaderSocket::send(std::span<const uint8_t> data,
                                                       const std::string& host, uint16_t port) {
  if (fd_ < 0) return socketError(kSocketBadConfigError, "not open");
  auto to = socketAddress(host, port);
  if (!to) return socketError(kSocketBadParamError, "not a numeric IPv4 address: " + host);
  ssize_t sent = ::sendto(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&*to), sizeof *to);
  // A datagram is taken whole or not at all, so the count needs no check. A full send buffer comes
  // back as EAGAIN, and the datagram is not queued for later.
  if (sent < 0) return posixError(errno, "send");
  return std::nullopt;
}

// Harmless on a closed socket, so the destructor can call it whatever the state. From inside the
// handler the thread would be joining itself.
void UdpReaderSocket::close() {
  if (thread_.joinable()) {
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  // Only after the join: the thread polls both descriptors, and a number closed earlier could be
  // reused for something else while it still does.
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Dropped once the thread can no longer call them, which also releases whatever they captured.
  handler_ = nullptr;
  failed_ = nullptr;
}

// Tells which port the system chose after a bind to port 0. Gives 0 when the socket is closed or
// has no port yet.
uint16_t UdpReaderSocket::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace net
