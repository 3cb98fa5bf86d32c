#pragma once

// A peer that sends and never reads: the receiver that stops taking what this computer writes,
// or reads only when told to (readWhatWaits: a receiver that reads slowly).
// Plain POSIX sockets on loopback, in the test's process, sharing no code with the application.
// Its receive buffer is as small as the system allows, and so is the send buffer of the other end
// of each connection when that end lives in this process too (the application's socket under
// test), so that what the application writes piles up after a few kilobytes instead of the
// megabytes the system would otherwise hold for it. Given a size, that send buffer gets it instead
// (what a connection over a network holds), and it can be resized later, as the system does.

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"

namespace testsupport {

class NonReadingPeer {
 public:
  // Listens on `address` (a loopback address), any free port. `otherEndSendBuffer`: the
  // send buffer of the program's end of each connection, in bytes (0: as small as the system
  // allows).
  explicit NonReadingPeer(const std::string& address, int otherEndSendBuffer = 0)
      : otherEndSendBuffer_(otherEndSendBuffer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Before listen: accepted connections take it, and their window starts small.
    shrink(listener_, SO_RCVBUF);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~NonReadingPeer() {
    stopSending();
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  NonReadingPeer(const NonReadingPeer&) = delete;
  NonReadingPeer& operator=(const NonReadingPeer&) = delete;

  bool listening() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }

  // Waits (at most `limit`, a guard against a hang) for the next connection, and shrinks the
  // send buffer of its other end. False when none came.
  bool acceptNext(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Taken from the connection's far end before its owner writes much.
    if (auto other = otherEndInProcess(fd)) {
      if (otherEndSendBuffer_ > 0) {
        ::setsockopt(*other, SOL_SOCKET, SO_SNDBUF, &otherEndSendBuffer_,
                     sizeof otherEndSendBuffer_);
      } else {
        shrink(*other, SO_SNDBUF);
      }
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    return true;
  }
  // Connections accepted so far.
  size_t accepted() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

  // Sends `message` `count` times on the newest connection, from a thread of its own, in
  // batches, blocking while the other end does not read (the application reads what it is sent).
  void flood(const std::string& message, size_t count) {
    stopSending();
    const int fd = newest();
    stop_ = false;
    sender_ = std::thread([this, fd, message, count] {
      std::string batch;
      const size_t perBatch = std::max<size_t>(1, 16384 / std::max<size_t>(1, message.size()));
      size_t left = count;
      while (left > 0 && !stop_) {
        batch.clear();
        const size_t n = std::min(perBatch, left);
        for (size_t i = 0; i < n; ++i) batch += message;
        if (!sendAll(fd, batch, &stop_)) break;
        left -= n;
        sent_ += n;
      }
    });
  }
  // Messages of the flood handed to the system so far.
  size_t floodSent() const { return sent_.load(); }
  void stopSending() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
  }

  // Sends bytes on the newest connection (blocking).
  bool send(const std::string& bytes) { return sendAll(newest(), bytes, nullptr); }

  // Reads what waits on the newest connection, once: a peer that catches up.
  std::string readEverything() {
    const int fd = newest();
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // Reads a little of what waits on the newest connection (at most `most` bytes, adding the
  // count to `read`), as a receiver that reads slowly does, and waits until the other end has
  // seen it taken (see readWhatWaitsAndSeeItTaken in LoopbackPeer.h).
  bool readWhatWaits(size_t most, size_t* read = nullptr) {
    return readWhatWaitsAndSeeItTaken(newest(), most, read);
  }

  // Gives the other end of the newest connection a send buffer of `bytes`, as the system grows
  // one while what is sent is acknowledged; false when that end is gone.
  bool setOtherEndSendBuffer(int bytes) {
    const auto other = otherEndInProcess(newest());
    return other && ::setsockopt(*other, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
  }

  // How much of what the other end of the newest connection sent this end's system has taken,
  // as that end sees it (bytesAcknowledged); none once that end is gone.
  std::optional<uint64_t> takenAsTheOtherEndSees() const {
    const auto other = otherEndInProcess(newest());
    return other ? bytesAcknowledged(*other) : std::nullopt;
  }

  // Everything the other end of the newest connection wrote has been read here: nothing waits in
  // its send queue or in this end's receive queue (the other end must live in this process).
  bool caughtUp() const {
    const int fd = newest();
    const auto other = otherEndInProcess(fd);
    int unsent = 0, unread = 0;
    return other && ::ioctl(*other, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
           ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  }

  // What was sent on the newest connection has been taken by the other end's owner (it waits
  // neither in this end's send queue nor in the other end's receive queue), or that end is gone.
  bool sentTaken() const {
    const int fd = newest();
    int unsent = 0, unread = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent > 0) return false;
    const auto other = otherEndInProcess(fd);
    return !other || (::ioctl(*other, FIONREAD, &unread) == 0 && unread == 0);
  }

  // The other end of the newest connection is still open in this process (its close is not
  // always seen from here: with data unsent its end of the connection waits for the window).
  bool otherEndOpen() const { return otherEndInProcess(newest()).has_value(); }

  // The other end of the newest connection has closed it (seen without reading).
  bool newestClosedByOtherEnd() const {
    pollfd p{newest(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

 private:
  static void shrink(int fd, int option) {
    int smallest = 1;  // the system raises it to its minimum
    ::setsockopt(fd, SOL_SOCKET, option, &smallest, sizeof smallest);
  }
  int newest() const {
    std::lock_guard lock(mutex_);
    return connections_.empty() ? -1 : connections_.back();
  }
  // Gives up when `stop` is raised or the connection fails.
  static bool sendAll(int fd, const std::string& bytes, const std::atomic<bool>* stop) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (stop && *stop) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 0) continue;
      const ssize_t n =
          ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int otherEndSendBuffer_ = 0;
  int listener_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::thread sender_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
};

}  // namespace testsupport
