/*
 * Sends ICMP echo requests to one IPv4 host at a steady pace and times the replies. setUp()
 * resolves the host and opens the socket, startPinging() needs that socket and starts a worker,
 * and the worker loops over echoOnce() until stop() wakes and joins it. Results travel from the
 * worker to the main queue as tasks that hold copies, and a shared flag cleared by stop() makes
 * tasks still queued drop out. mutex_ and wake_ guard the stop request, which cuts short the wait
 * between echoes.
 */
#include "platform/net/IcmpEcho.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SignalStack.h"

namespace net {

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
}  // namespace

const char* icmpSocketKindName(IcmpSocketKind kind) {
  switch (kind) {
    case IcmpSocketKind::Datagram: return "datagram";
    case IcmpSocketKind::Raw: return "raw";
    case IcmpSocketKind::None: break;
  }
  return "none";
}

// kind is written on every path, because echoOnce() parses replies differently for the two kinds.
// On failure errno is the one left by the raw attempt.
int openIcmpSocket(IcmpSocketKind& kind) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    kind = IcmpSocketKind::Datagram;
    return fd;
  }
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    kind = IcmpSocketKind::Raw;
    return fd;
  }
  kind = IcmpSocketKind::None;
  return -1;
}

// Words are read big-endian and an odd last byte counts as the high half of a word. Carries above
// 16 bits are folded back in, so a sum of 0x1fffe becomes 0xffff. For the bytes 08 00 00 00 00 01
// 00 01 the sum is 0x0802 and the result 0xf7fd.
uint16_t icmpChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += uint32_t(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(~sum & 0xffff);
}

std::string icmpEchoRequest(uint16_t identifier, uint16_t sequence, size_t payloadBytes) {
  std::string packet(8 + payloadBytes, '\0');
  auto* p = reinterpret_cast<uint8_t*>(packet.data());
  p[0] = kEchoRequest;
  p[4] = uint8_t(identifier >> 8);
  p[5] = uint8_t(identifier);
  p[6] = uint8_t(sequence >> 8);
  p[7] = uint8_t(sequence);
  for (size_t i = 0; i < payloadBytes; ++i) p[8 + i] = uint8_t('a' + i % 26);
  // Bytes 2 and 3 are still zero here, as the checksum must be computed with its own field
  // cleared.
  uint16_t sum = icmpChecksum(p, packet.size());
  p[2] = uint8_t(sum >> 8);
  p[3] = uint8_t(sum);
  return packet;
}

IcmpPingClient::IcmpPingClient(PingClientOptions options,
                               std::weak_ptr<PingClientDelegate> delegate)
    : options_(std::move(options)), delegate_(std::move(delegate)) {
  std::random_device rd;
  identifier_ = uint16_t(rd());
}

IcmpPingClient::~IcmpPingClient() {
  // The worker uses fd_ without a lock, so it has to be joined before the descriptor is closed.
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void IcmpPingClient::setUp(std::function<void(bool, const std::string&)> completion) {
  std::string error;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // result is the one used.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (options_.host.empty() || ::getaddrinfo(options_.host.c_str(), nullptr, &hints, &found) != 0 ||
      !found) {
    error = "cannot resolve host " + options_.host;
  } else {
    address_ = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    // A repeated setUp() keeps the descriptor it already has.
    if (fd_ < 0) fd_ = openIcmpSocket(kind_);
    if (fd_ < 0) error = std::string("no ICMP socket: ") + std::strerror(errno);
  }
  // The task holds the flag itself, not this, so it can still run after the client is destroyed.
  auto alive = alive_;
  foundation::DispatchQueue::main().async([alive, completion, error] {
    if (*alive && completion) completion(error.empty(), error);
  });
}

void IcmpPingClient::startPinging() {
  std::lock_guard lock(mutex_);
  if (worker_.joinable() || fd_ < 0) return;
  stopping_ = false;
  worker_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
  });
}

void IcmpPingClient::stop() {
  // Cleared before the join, so reports already on the main queue are dropped even while the
  // worker is finishing. An echo in progress is not interrupted, so the join can last up to the
  // echo time-out.
  alive_->store(false);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, hence the identity check.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::optional<double> IcmpPingClient::echoOnce(uint16_t sequence, std::string& error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address_;
  std::string packet = icmpEchoRequest(identifier_, sequence);
  auto sent = Clock::now();
  if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // One deadline covers the whole wait, so unrelated packets that restart the loop do not extend
  // it.
  auto deadline = sent + std::chrono::duration<double>(options_.timeoutSeconds);
  uint8_t buffer[1500];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than one millisecond left truncates to zero and counts as a time-out.
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, int(left.count()));
    // Apart from an interrupted call, a poll failure ends like a time-out, with error left empty.
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    const uint8_t* icmp = buffer;
    size_t length = size_t(n);
    // The low four bits of the first byte give the IP header length in 32-bit words: 0x45 means 5
    // words, so the ICMP message starts at byte 20.
    if (kind_ == IcmpSocketKind::Raw) {
      // A raw socket hands over the IP header too, and every ICMP message of the host.
      size_t headerLength = size_t(buffer[0] & 0x0f) * 4;
      if (length < headerLength + 8) continue;
      icmp += headerLength;
      length -= headerLength;
    }
    // Drops anything too short for the 8-byte ICMP header, other message types and replies from
    // other hosts.
    if (length < 8 || icmp[0] != kEchoReply || from.sin_addr.s_addr != address_) continue;
    uint16_t id = uint16_t(icmp[4] << 8 | icmp[5]);
    uint16_t seq = uint16_t(icmp[6] << 8 | icmp[7]);
    // The kernel owns the identifier of a datagram socket; only the sequence is ours there.
    if (seq != sequence || (kind_ == IcmpSocketKind::Raw && id != identifier_)) continue;
    return std::chrono::duration<double>(Clock::now() - sent).count();
  }
}

void IcmpPingClient::run() {
  uint16_t sequence = 0;
  for (;;) {
    auto started = Clock::now();
    std::string error;
    // The sequence starts at 1 and wraps from 65535 to 0. A late reply to an earlier echo carries
    // an older number and is skipped by echoOnce().
    auto rtt = echoOnce(++sequence, error);
    auto alive = alive_;
    auto delegate = delegate_;
    foundation::DispatchQueue::main().async([alive, delegate, rtt, error] {
      auto d = delegate.lock();
      if (!*alive || !d) return;
      if (rtt)
        d->pingDidReceiveReply(*rtt);
      else if (!error.empty())
        d->pingDidFail(error);
      else
        d->pingDidTimeout();
    });
    std::unique_lock lock(mutex_);
    // The period runs from the start of the echo: with a period of 1 second, a reply after 0.2
    // seconds leaves 0.8 to wait. If the echo took longer than the period, the next one follows at
    // once.
    if (wake_.wait_until(lock, started + std::chrono::duration<double>(options_.periodSeconds),
                         [this] { return stopping_; }))
      return;
  }
}

}  // namespace net
