/*
 * Receives one audio stream over UDP on a dedicated thread and passes it to the host's callbacks.
 * Setters called from other threads only store a pending value under the mutex and signal an
 * eventfd; the receiving thread collects those values in processEvents and delivers them between
 * datagrams. Audio packets go through castrx_buffer, which the thread alone touches while it runs,
 * so the buffer needs no lock. Start and stop form a pair: stop joins the thread before sockets
 * and buffer are cleaned up.
 */
#include "castrx/castrx_rtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "castrx/castrx_buffer.h"
#include "castrx/castrx_require.h"
#include "castrx/netutils.h"
#include "platform/foundation/SignalStack.h"

namespace {
// Marks "no flush pending" in the flush slot. It has to differ from -1, which castrx_buffer_flush
// is also given, so a caller cannot request a flush with -42 itself.
constexpr int kNoFlush = -42;
// Size of the one receive buffer; recvfrom cuts off whatever a datagram holds beyond it.
constexpr int kRecvBuffer = 32768;
}  // namespace

struct castrx_rtp_s {
  logger_t* logger = nullptr;
  castrx_callbacks_t callbacks{};
  castrx_buffer_t* buffer = nullptr;
  int codec = 0;
  bool has_peer = false;
  in_addr peer{};

  // Guards running, joined and the pending slots down to flush. Each slot holds one value, so a
  // second set before delivery replaces the first.
  std::mutex mutex;
  bool running = false;
  // True while no thread waits to be joined. It turns true later than running turns false, which
  // keeps castrx_rtp_start out until a stop has closed the old sockets.
  bool joined = true;
  float volume = 0;
  bool volume_changed = false;
  std::vector<char> metadata;
  bool has_metadata = false;
  std::vector<char> coverart;
  bool has_coverart = false;
  unsigned int progress_start = 0, progress_curr = 0, progress_end = 0;
  bool progress_changed = false;
  int flush = kNoFlush;

  std::thread thread;
  int csock = -1, tsock = -1, dsock = -1;
  unsigned short cport = 0, tport = 0, dport = 0;
  // The thread polls without a timeout, so this eventfd is what gets it out of poll when no
  // datagram arrives.
  int wake_fd = -1;

  // Neither joins the thread nor closes the sockets: castrx_rtp_stop must have run, because
  // destroying a joinable std::thread terminates the process.
  ~castrx_rtp_s() {
    castrx_buffer_destroy(buffer);
    if (wake_fd >= 0) close(wake_fd);
  }

  // Adds 1 to the eventfd counter. Several calls before the thread reads it merge into one
  // wake-up, which is enough because one processEvents pass collects every pending slot.
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof(one));
  }
  // Resets each descriptor to -1, so a second call closes nothing. The thread must have ended,
  // since it polls these descriptors.
  void closeSockets() {
    for (int* s : {&csock, &tsock, &dsock}) {
      if (*s >= 0) close(*s);
      *s = -1;
    }
  }
};

namespace {

// Takes the pending events under the lock and delivers them without it. False when the
// thread is to end.
bool processEvents(castrx_rtp_t* rtp, void* session) {
  float volume = 0;
  bool volume_changed, has_metadata, has_coverart, progress_changed;
  std::vector<char> metadata, coverart;
  unsigned int pstart, pcurr, pend;
  int flush;
  {
    // The callbacks run after this lock is released, so a slow host does not block the setters and
    // a callback may call a setter without deadlock.
    std::lock_guard lock(rtp->mutex);
    // Stopping wins over delivery: events still pending at this point are not handed out.
    if (!rtp->running) return false;
    volume = rtp->volume;
    volume_changed = rtp->volume_changed;
    rtp->volume_changed = false;
    flush = rtp->flush;
    rtp->flush = kNoFlush;
    has_metadata = rtp->has_metadata;
    // Swapping takes the bytes without copying them and leaves the slot empty for the next set.
    metadata.swap(rtp->metadata);
    rtp->has_metadata = false;
    has_coverart = rtp->has_coverart;
    coverart.swap(rtp->coverart);
    rtp->has_coverart = false;
    pstart = rtp->progress_start;
    pcurr = rtp->progress_curr;
    pend = rtp->progress_end;
    progress_changed = rtp->progress_changed;
    rtp->progress_changed = false;
  }
  const castrx_callbacks_t& cb = rtp->callbacks;
  if (volume_changed && cb.audio_set_volume) cb.audio_set_volume(cb.opaque, session, volume);
  if (flush != kNoFlush) {
    // The flush is done here rather than in castrx_rtp_flush because this thread also queues and
    // dequeues packets.
    castrx_buffer_flush(rtp->buffer, flush);
    if (cb.audio_flush) cb.audio_flush(cb.opaque, session);
  }
  if (has_metadata && cb.audio_set_metadata) {
    cb.audio_set_metadata(cb.opaque, session, metadata.data(), static_cast<int>(metadata.size()));
  }
  if (has_coverart && cb.audio_set_coverart) {
    cb.audio_set_coverart(cb.opaque, session, coverart.data(), static_cast<int>(coverart.size()));
  }
  if (progress_changed && cb.audio_set_progress) {
    cb.audio_set_progress(cb.opaque, session, pstart, pcurr, pend);
  }
  return true;
}

// Receives one datagram; -1 when there is none or it comes from someone other than the peer.
ssize_t receiveFromPeer(castrx_rtp_t* rtp, int sock, unsigned char* buf, sockaddr_in* from) {
  sockaddr_storage src{};
  socklen_t srclen = sizeof(src);
  ssize_t n =
      recvfrom(sock, buf, kRecvBuffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&src), &srclen);
  if (n < 0) return -1;
  if (src.ss_family != AF_INET) return -1;
  std::memcpy(from, &src, sizeof(*from));
  // Compares the address only, not the port, so the peer may send from any port.
  if (rtp->has_peer && from->sin_addr.s_addr != rtp->peer.s_addr) {
    logger_log(rtp->logger, LOGGER_DEBUG, "Dropping audio datagram from a stranger");
    return -1;
  }
  return n;
}

}  // namespace

void castrx_rtp_take_datagram(castrx_rtp_t* rtp, void* session, int control,
                              const unsigned char* packet, int length, const char* remote) {
  // 12 bytes is the fixed RTP header; the check also keeps the reads of packet[1] and packet + 4
  // below within the datagram.
  if (length < 12) return;
  if (control) {
    // Clears the top bit, the RTP marker, so that 0xD6 and 0x56 both give type 0x56.
    int type = packet[1] & ~0x80;
    logger_log(rtp->logger, LOGGER_DEBUG, "Got control packet of type 0x%02x", type);
    // 0x56: a retransmitted audio packet behind a 4-byte header; it is handed out with the
    // next data datagram.
    if (type == 0x56) castrx_buffer_queue(rtp->buffer, packet + 4, length - 4);
    return;
  }
  const castrx_callbacks_t& cb = rtp->callbacks;
  castrx_buffer_queue(rtp->buffer, packet, length);
  int slot_length = 0;
  // One arriving packet can release none, one or several slots: when it fills a gap, the packets
  // waiting behind it may come out in the same loop.
  while (const void* slot = castrx_buffer_dequeue(rtp->buffer, &slot_length)) {
    if (cb.audio_process) {
      cb.audio_process(cb.cls, cb.opaque, session, remote, static_cast<const unsigned char*>(slot),
                       slot_length, rtp->codec);
    }
  }
}

namespace {

void rtpThread(castrx_rtp_t* rtp) {
  foundation::useSignalStackOnThisThread();
  const castrx_callbacks_t& cb = rtp->callbacks;
  char remote[16] = "";
  void* session = nullptr;
  // The session returned here goes to each later callback and finally to audio_destroy; it stays
  // null without an audio_init.
  if (cb.audio_init) session = cb.audio_init(cb.cls, cb.opaque, 16, 2, 44100, remote, rtp->codec);

  std::vector<unsigned char> storage(kRecvBuffer);
  unsigned char* packet = storage.data();
  for (;;) {
    // Runs before the first poll too, so values set before the thread started are delivered
    // without a wake-up.
    if (!processEvents(rtp, session)) break;
    pollfd fds[4] = {{rtp->wake_fd, POLLIN, 0},
                     {rtp->csock, POLLIN, 0},
                     {rtp->tsock, POLLIN, 0},
                     {rtp->dsock, POLLIN, 0}};
    int ret = poll(fds, 4, -1);
    if (ret < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(rtp->wake_fd, &v, sizeof(v));
      // The read resets the counter, otherwise poll would return at once each time. Datagrams that
      // are ready as well stay queued in their sockets and are reported by the next poll.
      continue;
    }
    sockaddr_in from{};
    // Handles at most one datagram per pass, control first, so a waiting retransmission is queued
    // before the next data packet triggers dequeuing.
    if (fds[1].revents & POLLIN) {
      ssize_t n = receiveFromPeer(rtp, rtp->csock, packet, &from);
      if (n >= 0) castrx_rtp_take_datagram(rtp, session, 1, packet, static_cast<int>(n), remote);
    } else if (fds[2].revents & POLLIN) {
      // Timing datagrams are read only to empty the socket; left there, they would keep poll
      // returning immediately.
      char discard[512];
      [[maybe_unused]] ssize_t n = recv(rtp->tsock, discard, sizeof(discard), MSG_DONTWAIT);
      logger_log(rtp->logger, LOGGER_INFO, "Would have timing packet in queue");
    } else if (fds[3].revents & POLLIN) {
      ssize_t n = receiveFromPeer(rtp, rtp->dsock, packet, &from);
      // Only here does remote get its text, and only for a datagram long enough to be processed; a
      // rejected one gives -1 and leaves it unchanged.
      if (n >= 12) inet_ntop(AF_INET, &from.sin_addr, remote, sizeof(remote));
      if (n >= 0) castrx_rtp_take_datagram(rtp, session, 0, packet, static_cast<int>(n), remote);
    }
  }
  logger_log(rtp->logger, LOGGER_INFO, "Exiting UDP CASTRX thread");
  if (cb.audio_destroy) cb.audio_destroy(cb.cls, cb.opaque, session, remote, rtp->codec);
}

}  // namespace

castrx_rtp_t* castrx_rtp_init(logger_t* logger, const castrx_callbacks_t* callbacks, int codec) {
  CASTRX_REQUIRE(logger && callbacks);
  auto* rtp = new (std::nothrow) castrx_rtp_s();
  if (!rtp) return nullptr;
  rtp->logger = logger;
  // Copies the table, so the caller's struct need not outlive this call; what opaque and cls point
  // to must.
  rtp->callbacks = *callbacks;
  rtp->codec = codec;
  rtp->buffer = castrx_buffer_init(codec);
  rtp->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!rtp->buffer || rtp->wake_fd < 0) {
    delete rtp;
    return nullptr;
  }
  return rtp;
}

void castrx_rtp_destroy(castrx_rtp_t* rtp) {
  if (!rtp) return;
  castrx_rtp_stop(rtp);
  delete rtp;
}

void castrx_rtp_set_peer(castrx_rtp_t* rtp, const char* remote_ip) {
  CASTRX_REQUIRE(rtp);
  std::lock_guard lock(rtp->mutex);
  rtp->has_peer = remote_ip && inet_pton(AF_INET, remote_ip, &rtp->peer) == 1;
  if (remote_ip && !rtp->has_peer) {
    // An address we cannot read must not open the stream to everyone.
    rtp->has_peer = true;
    // The all-ones address is no ordinary sender's address, so receiveFromPeer drops the traffic.
    rtp->peer.s_addr = htonl(INADDR_NONE);
  }
}

void castrx_rtp_start(castrx_rtp_t* rtp, int use_udp, unsigned short control_rport,
                      unsigned short timing_rport, unsigned short* control_lport,
                      unsigned short* timing_lport, unsigned short* data_lport,
                      const char* bind_address) {
  CASTRX_REQUIRE(rtp);
  std::lock_guard lock(rtp->mutex);
  // Returning here leaves the out variables untouched, as do the failure paths below.
  if (rtp->running || !rtp->joined) return;
  uint16_t ports[3] = {0, 0, 0};
  int socks[3] = {-1, -1, -1};
  for (int i = 0; i < 3; i++) {
    socks[i] = netutils_init_socket(&ports[i], 0, 1, bind_address);
    if (socks[i] < 0) {
      // Closes just the sockets opened so far: a failure at i = 2 closes socks[0] and socks[1].
      for (int j = 0; j < i; j++) close(socks[j]);
      logger_log(rtp->logger, LOGGER_INFO, "Initializing sockets failed");
      return;
    }
  }
  rtp->csock = socks[0];
  rtp->tsock = socks[1];
  rtp->dsock = socks[2];
  rtp->cport = ports[0];
  rtp->tport = ports[1];
  rtp->dport = ports[2];
  // Drain a wake-up left from an earlier stop.
  uint64_t v;
  // Discarding the count loses no event, because the slots keep their values and the thread checks
  // them before polling.
  [[maybe_unused]] ssize_t n = read(rtp->wake_fd, &v, sizeof(v));
  // Must be set before the thread exists: its first processEvents would otherwise see false and
  // end it.
  rtp->running = true;
  rtp->joined = false;
  try {
    rtp->thread = std::thread(rtpThread, rtp);
  } catch (...) {
    rtp->closeSockets();
    rtp->running = false;
    rtp->joined = true;
    logger_log(rtp->logger, LOGGER_ERR, "Initializing sockets failed");
    return;
  }
  if (control_lport) *control_lport = rtp->cport;
  if (timing_lport) *timing_lport = rtp->tport;
  if (data_lport) *data_lport = rtp->dport;
}

// Must not be called from one of the audio callbacks: they run on the thread that is joined here.
void castrx_rtp_stop(castrx_rtp_t* rtp) {
  CASTRX_REQUIRE(rtp);
  {
    std::lock_guard lock(rtp->mutex);
    if (rtp->joined) return;
    rtp->running = false;
  }
  // The lock is already released, since the thread needs it in processEvents to see that running
  // is false.
  rtp->wake();
  if (rtp->thread.joinable()) rtp->thread.join();
  rtp->closeSockets();
  // Touching the buffer from this thread is allowed only after the join.
  castrx_buffer_flush(rtp->buffer, -1);
  std::lock_guard lock(rtp->mutex);
  rtp->joined = true;
}

// Reports 0 as soon as a stop begins, even while the thread is still finishing.
int castrx_rtp_is_running(castrx_rtp_t* rtp) {
  std::lock_guard lock(rtp->mutex);
  return rtp->running ? 1 : 0;
}

void castrx_rtp_set_volume(castrx_rtp_t* rtp, float volume) {
  CASTRX_REQUIRE(rtp);
  // Limits the volume to -144 through 0: 3 becomes 0 and -200 becomes -144.
  if (volume > 0.0f) volume = 0.0f;
  if (volume < -144.0f) volume = -144.0f;
  {
    std::lock_guard lock(rtp->mutex);
    rtp->volume = volume;
    rtp->volume_changed = true;
  }
  rtp->wake();
}

void castrx_rtp_set_metadata(castrx_rtp_t* rtp, const char* data, int datalen) {
  CASTRX_REQUIRE(rtp);
  if (!data || datalen <= 0) return;
  {
    std::lock_guard lock(rtp->mutex);
    // Copies the bytes, so the caller may free data on return; metadata not yet delivered is
    // replaced.
    rtp->metadata.assign(data, data + datalen);
    rtp->has_metadata = true;
  }
  rtp->wake();
}

void castrx_rtp_set_coverart(castrx_rtp_t* rtp, const char* data, int datalen) {
  CASTRX_REQUIRE(rtp);
  // Empty input is ignored, so it does not clear a cover already waiting.
  if (!data || datalen <= 0) return;
  {
    std::lock_guard lock(rtp->mutex);
    rtp->coverart.assign(data, data + datalen);
    rtp->has_coverart = true;
  }
  rtp->wake();
}

void castrx_rtp_set_progress(castrx_rtp_t* rtp, unsigned int start, unsigned int curr,
                             unsigned int end) {
  CASTRX_REQUIRE(rtp);
  {
    // The three values change under one lock, so the host never gets a start from one call with an
    // end from another.
    std::lock_guard lock(rtp->mutex);
    rtp->progress_start = start;
    rtp->progress_curr = curr;
    rtp->progress_end = end;
    rtp->progress_changed = true;
  }
  rtp->wake();
}

void castrx_rtp_flush(castrx_rtp_t* rtp, int next_seq) {
  CASTRX_REQUIRE(rtp);
  {
    std::lock_guard lock(rtp->mutex);
    // Only records the request; of two flushes before the thread wakes, the later one counts.
    rtp->flush = next_seq;
  }
  rtp->wake();
}
