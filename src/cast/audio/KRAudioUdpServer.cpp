/*
 * Takes float stereo audio from a loopback UDP socket and hands it to a handler, with one thread
 * reading and another delivering. A datagram passes a content check, then a rate allowance, then a
 * bounded queue, and is counted at the point where it leaves that path. Locally recorded PCM joins
 * at the same check and queue. Both threads hold the shared state themselves, so it outlives a
 * stop made from inside the handler. Starting builds a new state and stopping ends the threads
 * before the socket is closed.
 */
#include "cast/audio/KRAudioUdpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/SignalStack.h"

namespace cast {
namespace {

constexpr foundation::Duration kOverRateLogInterval = std::chrono::seconds(10);

bool isLoopback(const std::string& host) { return host.rfind("127.", 0) == 0; }

void console(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

foundation::Error posixError(const char* what) {
  // errno is saved first because building the strings may change it.
  const int code = errno;
  return {"posix", code, std::string(what) + ": " + std::strerror(code)};
}

struct Datagram {
  std::vector<uint8_t> data;
  std::string fromHost;
};

}  // namespace

// One run of the server. The mutex guards the credit, the log time, the queue with its byte count,
// stopping and the handler; the counters are atomic so they can be read without it.
struct KRAudioUdpServer::State {
  int fd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  // Frames the input may still take now: the stream's rate since creditAt, capped at the burst.
  double creditFrames = kRateBurstFrames;
  foundation::TimePoint creditAt = foundation::now();
  foundation::TimePoint overRateLoggedAt{};
  std::deque<Datagram> queue;  // never over kQueueDatagrams, nor over kQueueBytes in all
  size_t queuedBytes = 0;
  bool stopping = false;
  DataHandler handler;

  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> overRate{0};
  // Any process here decides how fast datagrams come, not how much is logged.
  foundation::PeerWarningLimiter warnings;

  ~State() {
    // Descriptors still at -1 were never opened or are already closed. A start that fails halfway
    // relies on this to release what it had opened.
    for (int f : {fd, wakeRead, wakeWrite}) {
      if (f >= 0) ::close(f);
    }
  }

  void receive() {
    std::vector<uint8_t> buffer(kMaxDatagramBytes);
    for (;;) {
      // The wait has no timeout, so the wake pipe is what gets this thread out of poll when the
      // server stops.
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        KLOG_ERROR("[AudioStream] audio input stopped: poll failed (%d)", errno);
        return;
      }
      // Checked before the socket, so a steady stream of datagrams can't delay the stop. The byte
      // is left unread because the pipe is not used again.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      // MSG_TRUNC: the datagram's real length, so one too long for the buffer is seen as such.
      const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) continue;  // nothing after all, or an error the next read reports again
      char host[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
      const size_t length = size_t(n);
      // The length test must come first: with MSG_TRUNC the length can exceed the buffer, and a
      // span of that length would be read past its end.
      if (length > buffer.size() ||
          !acceptsDatagram(std::span<const uint8_t>(buffer.data(), length), host)) {
        ++refused;
        if (auto v = warnings.admit(host, "refused")) {
          KLOG_WARN("[AudioStream] refused an audio datagram of %zu bytes from %s%s", length, host,
                    foundation::PeerWarningLimiter::suffix(v).c_str());
        }
        continue;
      }
      if (push({std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), host})) ++accepted;
    }
  }

  // Queues the datagram unless it would run the input ahead of the stream's rate.
  bool push(Datagram datagram) {
    {
      std::lock_guard lock(mutex);
      const foundation::TimePoint now = foundation::now();
      // Credit grows with elapsed time. A full 22050 frames less a 4410-frame datagram leaves
      // 17640, and 100 ms later 4410 have come back. If the clock has not moved forward, nothing
      // is added.
      if (now > creditAt) {
        const double elapsed = std::chrono::duration<double>(now - creditAt).count();
        creditFrames = std::min(kRateBurstFrames, creditFrames + elapsed * kFramesPerSecond);
        creditAt = now;
      }
      const double frames = double(datagram.data.size() / kBytesPerFrame);
      if (frames > creditFrames) {
        const uint64_t refusedSoFar = ++overRate;
        // One line at the first and then at most one per interval, however hard the flood.
        if (refusedSoFar == 1 || now - overRateLoggedAt >= kOverRateLogInterval) {
          overRateLoggedAt = now;
          KLOG_WARN("[AudioStream] audio input faster than it plays: %llu datagrams refused",
                    static_cast<unsigned long long>(refusedSoFar));
        }
        return false;
      }
      creditFrames -= frames;
      // The loop ends with room for the new datagram, since one of at most 35280 bytes fits an
      // empty queue of 176400. Five of that size fill it exactly, and a sixth pushes out the
      // oldest.
      while (!queue.empty() && (queue.size() >= kQueueDatagrams ||
                                queuedBytes + datagram.data.size() > kQueueBytes)) {
        queuedBytes -= queue.front().data.size();
        queue.pop_front();
        ++dropped;
        if (auto v = warnings.admit("audio input", "behind")) {
          KLOG_WARN("[AudioStream] audio input behind: dropped the oldest datagram%s",
                    foundation::PeerWarningLimiter::suffix(v).c_str());
        }
      }
      queuedBytes += datagram.data.size();
      queue.push_back(std::move(datagram));
    }
    // Notified after the lock is released, so the delivery thread does not wake just to wait for
    // the mutex.
    changed.notify_one();
    return true;
  }

  void deliver() {
    for (;;) {
      Datagram next;
      DataHandler call;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !queue.empty(); });
        // Stopping wins over waiting datagrams, so nothing more is handed on after a stop.
        if (stopping) return;
        next = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= next.data.size();
        // The handler is copied under the lock and called without it. It may therefore replace
        // itself or stop the server, both of which take this mutex, and a slow one does not hold
        // up the receiving thread.
        call = handler;
      }
      if (call) call(next.data, next.fromHost);
      // Counted once the handler is done with it, so a count that has caught up with what was
      // kept means the handler's work is over, not under way.
      ++delivered;
    }
  }
};

// The state exists before the first start, so a handler can be set and counts read at that point.
KRAudioUdpServer::KRAudioUdpServer() : state_(std::make_shared<State>()) {}

KRAudioUdpServer::~KRAudioUdpServer() {
  if (running_) stopAudioUdpServer();
}

bool KRAudioUdpServer::acceptsDatagram(std::span<const uint8_t> data, const std::string& fromHost) {
  if (!isLoopback(fromHost)) return false;
  // Whole 8-byte frames also mean that the 4-byte reads below end exactly at the data's end.
  if (data.empty() || data.size() % kBytesPerFrame != 0 || data.size() > kMaxDatagramBytes) {
    return false;
  }
  for (size_t at = 0; at < data.size(); at += sizeof(float)) {
    float sample;
    // Copied rather than read through a float pointer, as the bytes need not be aligned for a
    // float.
    std::memcpy(&sample, data.data() + at, sizeof sample);
    if (!std::isfinite(sample)) return false;
  }
  return true;
}

void KRAudioUdpServer::enqueueLocal(std::span<const uint8_t> pcm) {
  if (!running_) return;
  while (!pcm.empty()) {
    // 80000 bytes become pieces of 35280, 35280 and 9440. The cuts fall between frames because the
    // limit is a multiple of the frame size, and a piece with a bad sample is refused without the
    // others.
    const auto piece = pcm.first(std::min(pcm.size(), kMaxDatagramBytes));
    pcm = pcm.subspan(piece.size());
    if (!acceptsDatagram(piece, kDefaultAddress)) {
      ++state_->refused;
      continue;
    }
    if (state_->push({std::vector<uint8_t>(piece.begin(), piece.end()), kDefaultAddress})) {
      ++state_->accepted;
    }
  }
}

bool KRAudioUdpServer::start(uint16_t port, foundation::Error* error, const std::string& address) {
  auto fail = [&](foundation::Error e) {
    if (error) *error = std::move(e);
    return false;
  };
  if (!isLoopback(address)) {
    return fail({"com.korvia.audioUdpServer", 1, "not a loopback address: " + address});
  }
  // Stopping first also leaves both thread members joined or detached; assigning to a joinable
  // std::thread would end the process.
  if (running_) stopAudioUdpServer();
  auto state = std::make_shared<State>();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    return fail({"com.korvia.audioUdpServer", 1, "not a loopback address: " + address});
  }
  state->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->fd < 0) return fail(posixError("socket"));
  const int on = 1;
  ::setsockopt(state->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(state->fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (::bind(state->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(posixError("bind"));
  }
  socklen_t length = sizeof sa;
  ::getsockname(state->fd, reinterpret_cast<sockaddr*>(&sa), &length);
  // Read back from the socket, because port 0 lets the system choose one.
  state->port = ntohs(sa.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(posixError("pipe"));
  state->wakeRead = wake[0];
  state->wakeWrite = wake[1];
  {
    // The handler set before this start lives in the previous state and must move along. Queue,
    // credit and counts begin anew.
    std::lock_guard lock(state_->mutex);
    state->handler = state_->handler;
  }
  state_ = state;
  // The threads capture the state and not the server, so a detached delivery thread needs nothing
  // from the server object.
  receiver_ = std::thread([state] {
    foundation::useSignalStackOnThisThread();
    state->receive();
  });
  delivery_ = std::thread([state] {
    foundation::useSignalStackOnThisThread();
    state->deliver();
  });
  running_ = true;
  return true;
}

void KRAudioUdpServer::stopAudioUdpServer() {
  if (!running_) {
    console("KRAudioUdpServer is not running.");
    return;
  }
  running_ = false;
  {
    // The flag is set under the mutex, so the delivery thread can't miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->queuedBytes = 0;
  }
  state_->changed.notify_all();
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wakeWrite, &byte, 1);
  // Joined before the socket is closed, so the receiver never polls a descriptor number that has
  // been given to something else.
  receiver_.join();
  if (delivery_.get_id() == std::this_thread::get_id()) {
    delivery_.detach();  // the handler stopped its own server; its thread ends after it
  } else {
    delivery_.join();
  }
  ::close(state_->fd);  // unbound now; only the delivery thread may still hold the state
  // Keeps the state's destructor from closing the same number a second time.
  state_->fd = -1;
  console("KRAudioUdpServer has been stopped and unbound.");
}

void KRAudioUdpServer::setOnDataReceived(DataHandler handler) {
  // Takes effect from the next datagram taken off the queue; a call under way keeps its own copy.
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

uint16_t KRAudioUdpServer::localPort() const { return running_ ? state_->port : 0; }

KRAudioUdpServer::Counts KRAudioUdpServer::counts() const {
  // Each counter is loaded separately, so the figures may be moments apart. They stay readable
  // after a stop, until the next successful start.
  return {state_->accepted.load(), state_->delivered.load(), state_->refused.load(),
          state_->dropped.load(), state_->overRate.load()};
}

}  // namespace cast
