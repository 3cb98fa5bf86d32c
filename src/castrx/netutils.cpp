#include "castrx/netutils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int netutils_init() { return 0; }

int netutils_init_socket(uint16_t* port, int use_ipv6, int use_udp, const char* bind_address) {
  if (!port) return -1;
  int family = use_ipv6 ? AF_INET6 : AF_INET;
  int fd = socket(family, (use_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;

  sockaddr_storage addr{};
  socklen_t addrlen = 0;
  if (use_ipv6) {
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&addr);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_any;
    sin6->sin6_port = htons(*port);
    if (bind_address && inet_pton(AF_INET6, bind_address, &sin6->sin6_addr) != 1) {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    addrlen = sizeof(sockaddr_in6);
  } else {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
      std::printf("set resume address failed...\n");
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(&addr);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_ANY);
    sin->sin_port = htons(*port);
    if (bind_address && inet_pton(AF_INET, bind_address, &sin->sin_addr) != 1) {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    addrlen = sizeof(sockaddr_in);
  }

  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), addrlen) < 0) {
    int err = errno;
    if (!use_ipv6) {
      std::printf("------error------here------port:%d--------server_fd:%d-------\n", *port, fd);
      std::printf("bind error reason:%s\n", std::strerror(err));
    }
    close(fd);
    errno = err;
    return -1;
  }

  addrlen = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrlen) < 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (addr.ss_family == AF_INET) {
    *port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  } else {
    *port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  return fd;
}

const unsigned char* netutils_get_address(const void* sockaddr_ptr, int* length) {
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const auto* sa = static_cast<const sockaddr*>(sockaddr_ptr);
  if (sa->sa_family == AF_INET) {
    const auto* sin = static_cast<const sockaddr_in*>(sockaddr_ptr);
    *length = 4;
    return reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = static_cast<const sockaddr_in6*>(sockaddr_ptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&sin6->sin6_addr);
    if (std::memcmp(bytes, kMappedPrefix, 12) == 0) {
      *length = 4;
      return bytes + 12;
    }
    *length = 16;
    return bytes;
  }
  *length = 0;
  return nullptr;
}
