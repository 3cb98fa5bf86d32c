/*
 * Collects UDP datagrams on a background thread and decodes position packets on request. The
 * constructor binds a port chosen by the system and starts the thread; the destructor wakes it
 * through an eventfd and joins it before closing the sockets. The stored datagrams are shared
 * under mutex_, and readers get copies.
 */
#include "support/sessionfake/FakeCursorReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakecast {

FakeCursorReceiver::FakeCursorReceiver(const std::string& address) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  // On failure port() stays 0 and no thread runs, which the destructor allows for.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  wake_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

FakeCursorReceiver::~FakeCursorReceiver() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void FakeCursorReceiver::run() {
  std::vector<uint8_t> buffer(2048);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // An empty datagram (n == 0) is kept as an empty entry and counted.
    if (n < 0) continue;
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(buffer.begin(), buffer.begin() + n);
  }
}

std::vector<std::vector<uint8_t>> FakeCursorReceiver::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

size_t FakeCursorReceiver::count() const {
  std::lock_guard lock(mutex_);
  return datagrams_.size();
}

CursorPosition FakeCursorReceiver::parse(const std::vector<uint8_t>& d) {
  CursorPosition p;
  if (d.size() != 32) return p;
  // Widened to unsigned before shifting, so a high top byte cannot overflow int. 80 07 00 00 reads
  // as 1920, FF FF FF FF as -1.
  auto le32 = [&](size_t at) {
    return int32_t(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                   uint32_t(d[at + 3]) << 24);
  };
  p.visible = d[4] == 1;
  p.x = le32(8);
  p.y = le32(12);
  bool zeros = d[2] == 0 && d[3] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0 && d[4] <= 1;
  for (size_t i = 16; i < 32; ++i) zeros = zeros && d[i] == 0;
  // The position is filled in even when this is false, so check it before relying on x and y.
  p.wellFormed = d[0] == 0x29 && d[1] == 0x29 && zeros;
  return p;
}

}  // namespace fakecast
