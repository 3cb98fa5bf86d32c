#pragma once

// For connections whose two ends both live in this process (a fake and the app on loopback):
// whether the bytes one end sent have been taken from the system by the other.

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The descriptor in this process that is the other end of `fd`'s TCP connection over IPv4, or
// none. Only calls that leave a descriptor another thread may be closing alone (no fstat).
inline std::optional<int> otherEndInProcess(int fd) {
  auto same = [](const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
  };
  sockaddr_in mine{}, theirs{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return std::nullopt;
  len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return std::nullopt;
  std::optional<int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  while (dirent* entry = ::readdir(dir)) {
    const int other = std::atoi(entry->d_name);
    if (other <= 2 || other == fd || other == ::dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    len = sizeof local;
    if (::getsockname(other, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (::getpeername(other, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (!same(local, theirs) || !same(peer, mine)) continue;
    found = other;
    break;
  }
  ::closedir(dir);
  return found;
}

// How many bytes of what `fd`'s TCP connection sent the peer's system has acknowledged: taken
// into its receive buffer, which, once full, has room only as its owner reads. The kernel's
// tcp_info field tcpi_bytes_acked, at its fixed place past the part the C library declares.
inline std::optional<uint64_t> bytesAcknowledged(int fd) {
  constexpr size_t kBytesAckedAt = 120;
  unsigned char info[256] = {};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len) != 0 || len < kBytesAckedAt + 8) {
    return std::nullopt;
  }
  uint64_t acked = 0;
  std::memcpy(&acked, info + kBytesAckedAt, sizeof acked);
  return acked;
}

// A receiver that reads a little at a time: reads what waits on `fd` (at most `most` bytes) and,
// when it read something, waits until the other end of the connection (in this process) has
// seen bytes taken (their acknowledgement arrived there) or has nothing left to send. `limit`
// only keeps a fault from holding the run; false when it passed, or the other end is gone.
inline bool readWhatWaitsAndSeeItTaken(int fd, size_t most, size_t* read,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto other = otherEndInProcess(fd);
  if (!other) return false;
  const auto before = bytesAcknowledged(*other);
  if (!before) return false;
  size_t got = 0;
  char buffer[4096];
  while (got < most) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, most - got), MSG_DONTWAIT);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (read) *read += got;
  if (got == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = bytesAcknowledged(*other);
    int unacknowledged = 0;
    if (!now || ::ioctl(*other, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (*now > *before || unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Bytes waiting unread in the receive queue of the socket in this process that is the other
// end of `fd`'s TCP connection; none when no such socket is found here.
inline std::optional<int> unreadAtLocalPeer(int fd) {
  const auto other = otherEndInProcess(fd);
  int n = 0;
  if (!other || ::ioctl(*other, FIONREAD, &n) != 0) return std::nullopt;
  return n;
}

// Everything written on `fd` has arrived at the other end (on loopback a byte is acknowledged
// once it is in the peer's receive queue) and has been read from there.
inline bool peerHasReadEverything(int fd) {
  int unacknowledged = 0;
  if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged > 0) return false;
  auto unread = unreadAtLocalPeer(fd);
  return unread && *unread == 0;
}

// Nothing is on its way between the sockets of this process that have an end on one of
// `addresses` (loopback addresses the test's fakes and the app talk on; none: any loopback
// address): no connection waits to be accepted, no connected TCP socket holds a byte unread or
// unacknowledged, no datagram waits unread. Each socket is looked at alone, as it is now; one
// closed or opened meanwhile is skipped or looked at, so no pairing of two ends can keep the
// answer false. `busy` gets the first socket found with something on its way, for a message.
inline bool loopbackAtRest(const std::vector<std::string>& addresses, std::string* busy = nullptr) {
  std::vector<in_addr_t> ours;
  for (const auto& a : addresses) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, a.c_str(), &parsed) == 1) ours.push_back(parsed.s_addr);
  }
  auto isOurs = [&](const sockaddr_in& sa) {
    if (sa.sin_family != AF_INET) return false;
    if (addresses.empty()) return (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
    return std::find(ours.begin(), ours.end(), sa.sin_addr.s_addr) != ours.end();
  };
  auto name = [](const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
  };
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  bool atRest = true;
  while (dirent* entry = ::readdir(dir)) {
    // Only calls that leave a descriptor another thread may be closing alone as far as the
    // thread sanitizer is concerned (no fstat, no read): what is not a socket fails the first.
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    len = sizeof peer;
    const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    if (!isOurs(local) && !(connected && isOurs(peer))) continue;
    int type = 0, listening = 0;
    len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) continue;
    len = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
    std::string what;
    if (type == SOCK_STREAM && listening) {
      // For a listening socket the kernel reports its accept queue's length in tcpi_unacked.
      tcp_info info{};
      len = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_unacked > 0)
        what = std::to_string(info.tcpi_unacked) + " connection(s) not accepted";
    } else if (type == SOCK_STREAM && connected) {
      int unread = 0, unacknowledged = 0;
      ::ioctl(fd, FIONREAD, &unread);
      ::ioctl(fd, SIOCOUTQ, &unacknowledged);
      if (unread > 0) what = std::to_string(unread) + " bytes unread";
      if (unacknowledged > 0)
        what = std::to_string(unacknowledged) + " bytes not taken by the peer";
    } else if (type == SOCK_DGRAM) {
      int unread = 0;
      ::ioctl(fd, FIONREAD, &unread);
      if (unread > 0) what = "a datagram unread";
    }
    if (what.empty()) continue;
    atRest = false;
    if (busy) *busy = name(local) + (connected ? " -> " + name(peer) : "") + ": " + what;
    break;
  }
  ::closedir(dir);
  return atRest;
}

}  // namespace testsupport
