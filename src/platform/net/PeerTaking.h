#pragma once

// Whether a TCP peer is taking what is sent to it, for a writer that gives up on a peer that
// stopped reading.
//
// A write that waits long is no sign of a peer that reads nothing: once the system's send buffer
// is full, it reports room again only after a large part of it has drained (tens of kilobytes
// on a network, megabytes on a bulk transfer), which at a slow reader's pace takes far longer
// than any time-out. What the peer's system has acknowledged is: it acknowledges only what it
// has room for, and once its receive buffer is full it has room only as the peer's program
// reads, so the count grows exactly while the peer takes what is sent, however slowly, and
// stands still while it takes nothing. (What waits in the system's send queue is no such
// measure: it grows with our own writes too; nor is what left it, which went out but may not
// have arrived.)

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace net {

namespace peertaking {
// The system's TCP_INFO answer as far as the count of bytes the peer acknowledged. The C
// library declares only its older start; the kernel's layout only ever grows at its end.
struct TcpInfoToBytesAcked {
  tcp_info start;
  uint64_t pacingRate;
  uint64_t maxPacingRate;
  uint64_t bytesAcked;
};
static_assert(offsetof(TcpInfoToBytesAcked, bytesAcked) == 120, "the kernel's tcp_info layout");
}  // namespace peertaking

// How many bytes of the TCP connection on `fd` the peer's system has acknowledged so far, or
// none where the system does not tell.
inline std::optional<uint64_t> bytesTakenByPeer(int fd) {
  using peertaking::TcpInfoToBytesAcked;
  if (fd < 0) return std::nullopt;
  TcpInfoToBytesAcked info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(TcpInfoToBytesAcked, bytesAcked) + sizeof info.bytesAcked) {
    return std::nullopt;
  }
  return info.bytesAcked;
}

// The rule: a peer counts as not reading only once it has taken nothing for `idle` while
// something waited for it. Looked at now and then (nextLook), it says when that is so.
class PeerTakingWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // How often it looks, in parts of `idle`: a peer is given up between `idle` and this part
  // more after it last took a byte.
  static constexpr int kLooksPerIdle = 4;

  PeerTakingWatch(int fd, Clock::duration idle, Clock::time_point now)
      : fd_(fd), idle_(idle), lastTaken_(now), taken_(bytesTakenByPeer(fd)) {}

  // Looks at what the peer took by `now`: true once it has taken nothing for `idle`. Where the
  // system does not tell, the time runs from the start (the caller's progress, a write that
  // finished, restarts it).
  bool tookNothingForIdle(Clock::time_point now) {
    const auto taken = bytesTakenByPeer(fd_);
    if (taken && taken != taken_) {
      taken_ = taken;
      lastTaken_ = now;
    }
    return now - lastTaken_ >= idle_;
  }
  // The caller saw progress of its own (a write finished where the system does not tell).
  void restart(Clock::time_point now) {
    lastTaken_ = now;
    taken_ = bytesTakenByPeer(fd_);
  }
  // When to look next: a part of `idle` from now, or when it runs out, whichever is sooner.
  Clock::time_point nextLook(Clock::time_point now) const {
    return std::min(lastTaken_ + idle_, now + idle_ / kLooksPerIdle);
  }
  bool systemTells() const { return taken_.has_value(); }
  Clock::duration idle() const { return idle_; }

 private:
  int fd_;
  Clock::duration idle_;
  Clock::time_point lastTaken_;
  std::optional<uint64_t> taken_;
};

}  // namespace net
