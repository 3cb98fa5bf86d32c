/*
 * Wraps the system's socket calls so that a wait can be ended from another thread. Connect,
 * receive and send all wait in byom_socket_check_fd(), which polls the socket together with a
 * WakeFd's eventfd and turns a wake into errno ECANCELED. Receive and send then make a single
 * non-blocking call. The waits do not clear a raised WakeFd, so later ones on it end at once too.
 */
#include "roomdev/ByomSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace roomdev {

namespace {

// Call this straight after the failing call, before anything else can overwrite errno.
void printError(const char* call) { std::fprintf(stderr, "%s: %s\n", call, std::strerror(errno)); }

void setOption(int fd, int level, int name, const void* value, socklen_t size, const char* call) {
  if (setsockopt(fd, level, name, value, size) != 0) printError(call);
}

bool woken(int wakeFd) {
  if (wakeFd < 0) return false;
  pollfd p{wakeFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

int byom_socket_check_fd(int fd, int mode, int timeoutMs, int wakeFd) {
  if (fd < 1) {
    std::fprintf(stderr, "ERROR: invalid fd in check_fd %d\n", fd);
    return -1;
  }
  if (mode > 2 || mode < 0) return -1;
  short events = mode == 0 ? POLLIN : mode == 1 ? POLLOUT : POLLPRI;
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    // A zero or negative time-out becomes -1, which makes poll() wait without limit; a negative
    // wakeFd leaves only the socket to wait on.
    int rc = ::poll(fds, count, timeoutMs > 0 ? timeoutMs : -1);
    if (rc < 0) {
      if (errno == EINTR) {
        std::fprintf(stderr, "%s: EINTR\n", "byom_socket_check_fd");
        continue;
      }
      if (errno == EAGAIN) {
        std::fprintf(stderr, "%s: EAGAIN\n", "byom_socket_check_fd");
        return -1;
      }
      std::fprintf(stderr, "%s: select failed: %s\n", "byom_socket_check_fd", std::strerror(errno));
      return -1;
    }
    if (rc == 0) {
      std::fprintf(stderr, "select timeout\n");
      return 0;
    }
    // Tested before the socket's own result, so a wake wins when both are ready. ECANCELED lets
    // the callers tell a stop from a real error and print nothing.
    if (count == 2 && (fds[1].revents & POLLIN)) {
      errno = ECANCELED;
      return -1;
    }
    // An error or hang-up on the socket also makes the next call return at once.
    return rc;
  }
}

int byom_socket_connect_timeout(const char* address, uint16_t port, int timeoutMs, int wakeFd,
                                bool options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printError("socket");
    return -1;
  }
  if (options) {
    int one = 1;
    setOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one), "setsockopt SO_REUSEADDR");
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one), "setsockopt SO_KEEPALIVE");
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one), "setsockopt TCP_NODELAY");
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setOption(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv), "setsockopt SO_SNDTIMEO");
    setOption(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv), "setsockopt SO_RCVTIMEO");
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Once socket() has succeeded, each error path must leave through this, or the descriptor leaks.
  auto fail = [fd] {
    ::close(fd);
    return -1;
  };
  // Only a dotted IPv4 address is accepted; a host name fails here, as no lookup is made.
  if (!address || inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    std::fprintf(stderr, "connect: bad address\n");
    return fail();
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    printError("fcntl F_GETFL");
    return fail();
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    printError("fcntl F_SETFL");
    return fail();
  }
  if (woken(wakeFd)) return fail();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    if (errno != EINPROGRESS) {
      printError("connect");
      return fail();
    }
    int ready = byom_socket_check_fd(fd, 1, timeoutMs, wakeFd);
    if (ready == 0) {
      std::fprintf(stderr, "connect timeout\n");
      return fail();
    }
    if (ready < 0) return fail();
    // Ready for writing does not mean connected: a refused connection ends the wait too, and
    // SO_ERROR tells the two apart.
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      printError("getsockopt");
      return fail();
    }
    if (error != 0) {
      errno = error;
      printError("connect");
      return fail();
    }
  }
  if (fcntl(fd, F_SETFL, flags) < 0) {
    printError("fcntl F_SETFL");
    return fail();
  }
  return fd;
}

long byom_socket_recv(int fd, void* buffer, size_t size, int timeoutMs, int wakeFd) {
  int ready = byom_socket_check_fd(fd, 0, timeoutMs, wakeFd);
  if (ready < 0) {
    if (errno != ECANCELED) printError("byom_socket_check_fd");
    return ready;
  }
  if (ready == 0) {
    std::fprintf(stderr, "Timeout on read\n");
    return 0;
  }
  // The data poll() saw can be gone by now; MSG_DONTWAIT then makes the call fail instead of
  // blocking where no wake reaches it. A result of 0 here means the peer closed the connection.
  ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
  if (n < 0) printError("recv");
  return n;
}

long byom_socket_send(int fd, const void* bytes, size_t length, int timeoutMs, int wakeFd) {
  int ready = byom_socket_check_fd(fd, 1, timeoutMs, wakeFd);
  if (ready < 0) {
    if (errno != ECANCELED) printError("byom_socket_check_fd");
    return ready;
  }
  if (ready == 0) {
    std::fprintf(stderr, "Timeout on write\n");
    return 0;
  }
  // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE,
  // which by default ends the process.
  ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) printError("send");
  return n;
}

int byom_socket_close(int fd) {
  if (::close(fd) != 0) {
    printError("close");
    return -1;
  }
  return 0;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::raise() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof(one));
}

// Reading resets the eventfd's counter to zero, so one call undoes several raises. The descriptor
// is non-blocking, so this returns at once when nothing was raised.
void WakeFd::clear() {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof(value));
}

bool WakeFd::sleep(int ms) {
  pollfd p{fd_, POLLIN, 0};
  // poll() gives 0 only when the full time has passed; a wait cut short by a signal gives -1 and
  // also reads as false.
  return ::poll(&p, 1, ms) == 0;
}

}  // namespace roomdev
