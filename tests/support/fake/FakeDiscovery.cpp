/*
 * Answers UDP search datagrams from a background thread and counts what it hears. start() opens
 * the sockets and an eventfd, then launches loop(), which polls the listening socket and the
 * eventfd without a timeout. Each recognised search has its origin recorded and, unless silenced,
 * is answered through the reply socket. stop() writes to the eventfd to end the loop, joins the
 * thread and only then closes the descriptors. The mutex guards the reply text and the sender
 * list, while the counters and the silent flag are atomics.
 */
#include "support/fake/FakeDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fake {

namespace {

// Returns a bound descriptor that the caller must close, or -1 with nothing left open; the reason
// is written only when error is non-null.
int boundSocket(const std::string& address, uint16_t port, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + address;
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (error)
      *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FakeDiscovery::FakeDiscovery(Options options) : options_(std::move(options)) {}

FakeDiscovery::~FakeDiscovery() { stop(); }

// The exact size test comes first, so both comparisons stay inside the buffer: the keyword ends at
// byte 20 + 14 = 34 of 50. Comparing 14 bytes leaves out the literal's terminating NUL.
bool FakeDiscovery::isSearchDatagram(const uint8_t* data, size_t size) {
  static const char kKeyword[] = "FindTolmarBox:";
  if (size != 50) return false;
  const uint8_t length[4] = {0, 0, 0, 14};
  return std::memcmp(data + 12, length, 4) == 0 && std::memcmp(data + 20, kKeyword, 14) == 0;
}

void FakeDiscovery::setReply(std::string reply) {
  std::lock_guard lock(mutex_);
  options_.reply = std::move(reply);
}

std::vector<std::string> FakeDiscovery::senders() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex_));
  return senders_;
}

uint16_t FakeDiscovery::localPort() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (listenFd_ < 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    return 0;
  }
  return ntohs(sa.sin_port);
}

bool FakeDiscovery::start(std::string* error) {
  // A repeated start() first ends the earlier run; counters and recorded senders carry over.
  stop();
  std::string listen =
      options_.listenAddress.empty() ? options_.ownAddress : options_.listenAddress;
  listenFd_ = boundSocket(listen, options_.port, error);
  if (listenFd_ < 0) return false;
  if (listen == options_.ownAddress) {
    replyFd_ = listenFd_;
  } else {
    replyFd_ = boundSocket(options_.ownAddress, options_.port, error);
    if (replyFd_ < 0) {
      stop();
      return false;
    }
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
  return true;
}

void FakeDiscovery::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  // With one shared socket both fields hold the same descriptor, which must be closed only once.
  if (replyFd_ >= 0 && replyFd_ != listenFd_) ::close(replyFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = replyFd_ = wakeFd_ = -1;
}

void FakeDiscovery::loop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the request socket, so a stop wins over searches still queued.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(listenFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (n < 0) continue;
    if (!isSearchDatagram(buffer, static_cast<size_t>(n))) {
      ++others_;
      continue;
    }
    // The answer is settled before the search is counted: a test that sees the count and then
    // silences the fake or changes its reply affects only later searches.
    const bool silent = silent_;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      senders_.push_back(std::string(host) + ":" + std::to_string(ntohs(from.sin_port)));
      // Copied under the lock, so setReply() can't change the text while it is being sent.
      reply = options_.reply;
    }
    // Raised after the sender is stored, so whoever sees the count also finds that entry in
    // senders().
    ++searches_;
    if (silent) continue;
    if (::sendto(replyFd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLength) == static_cast<ssize_t>(reply.size())) {
      ++replies_;
    }
  }
}

}  // namespace fake
