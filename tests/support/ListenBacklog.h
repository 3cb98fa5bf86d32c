#pragma once

// Reads the accept-queue length a server of this process listens with, from its socket.

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace testsupport {

// The backlog of this process's listening TCP socket on `port`, as the kernel keeps it (already
// capped by net.core.somaxconn); none when no such socket is found.
inline std::optional<int> listenBacklogOfPort(uint16_t port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::optional<int> found;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    int listening = 0;
    socklen_t len = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in local{};
    len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    // For a listening socket the kernel reports its maximum backlog in tcpi_sacked.
    tcp_info info{};
    len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
      found = static_cast<int>(info.tcpi_sacked);
    }
    break;
  }
  ::closedir(dir);
  return found;
}

// What a server asking for the system's limit (SOMAXCONN) gets here.
inline int systemListenBacklog() {
  int limit = SOMAXCONN;
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int configured = 0;
  if (in >> configured && configured < limit) limit = configured;
  return limit;
}

}  // namespace testsupport
