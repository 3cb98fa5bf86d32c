#pragma once

#include <cstddef>
#include <cstdint>

// Blocking-style socket helpers of the room-device clients. Every wait is a poll on the socket
// and on a wake descriptor (an eventfd the client's stop writes to), so a stop ends a connect,
// send or receive in progress at once; a wake reads as an error (errno ECANCELED). Failures are
// printed to standard error with the name of the call that failed.
namespace roomdev {

// A non-blocking connect to address:port that waits at most timeoutMs (0: no limit) for the
// connection, then switches the socket back to blocking mode. The socket or -1.
int byom_socket_connect_timeout(const char* address, uint16_t port, int timeoutMs, int wakeFd,
                                bool options = true);
// Waits for the socket (mode 0 read, 1 write, 2 error) at most timeoutMs (0: no limit):
// positive when ready, 0 on time-out, -1 on error or wake-up.
int byom_socket_check_fd(int fd, int mode, int timeoutMs, int wakeFd);
// One receive or send after waiting at most timeoutMs: its result, 0 on time-out, negative on
// error or wake-up.
long byom_socket_recv(int fd, void* buffer, size_t size, int timeoutMs, int wakeFd);
long byom_socket_send(int fd, const void* bytes, size_t length, int timeoutMs, int wakeFd);
int byom_socket_close(int fd);

// An eventfd that a stop raises; stays raised.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void raise();
  void clear();
  // Sleeps up to ms, returning early (false) when raised.
  bool sleep(int ms);

 private:
  int fd_;
};

}  // namespace roomdev
