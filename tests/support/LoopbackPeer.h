#pragma once

// For connections whose two ends both live in this process (a fake and the app on loopback):
// whether the bytes one end sent have been taken from the system by the other.

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace testsupport {

// Bytes waiting unread in the receive queue of the socket in this process that is the other
// end of `fd`'s TCP connection; none when no such socket is found here.
inline std::optional<int> unreadAtLocalPeer(int fd) {
  auto same = [](const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
  };
  sockaddr_in mine{}, theirs{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return std::nullopt;
  len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return std::nullopt;
  std::optional<int> unread;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  while (dirent* entry = ::readdir(dir)) {
    int other = std::atoi(entry->d_name);
    struct stat st {};
    if (other <= 2 || other == fd || ::fstat(other, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{}, peer{};
    len = sizeof local;
    if (::getsockname(other, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (::getpeername(other, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (!same(local, theirs) || !same(peer, mine)) continue;
    int n = 0;
    if (::ioctl(other, FIONREAD, &n) == 0) unread = n;
    break;
  }
  ::closedir(dir);
  return unread;
}

// Everything written on `fd` has arrived at the other end (on loopback a byte is acknowledged
// once it is in the peer's receive queue) and has been read from there.
inline bool peerHasReadEverything(int fd) {
  int unacknowledged = 0;
  if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged > 0) return false;
  auto unread = unreadAtLocalPeer(fd);
  return unread && *unread == 0;
}

}  // namespace testsupport
