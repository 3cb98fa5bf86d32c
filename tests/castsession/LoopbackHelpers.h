#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

// Helpers of the cast tests that talk to fakes on loopback.
namespace sessiontest {

inline bool waitFor(const std::function<bool()>& done) {
  return foundation::RunLoop::runUntil(done, std::chrono::seconds(5));
}

// A listener whose accept queue is full: further connection attempts get no answer, so they
// end with the connect time-out.
class Blackhole {
 public:
  explicit Blackhole(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 0);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers_.push_back(c);
    }
    // The queue (of one) is full once a filler's connection is up: it becomes writable.
    std::vector<pollfd> fds;
    for (int c : fillers_) fds.push_back({c, POLLOUT, 0});
    ::poll(fds.data(), fds.size(), 5000);
  }
  ~Blackhole() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace sessiontest
