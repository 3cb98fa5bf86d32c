/*
 * Turns the bytes of TCP connections into packets and decoded pictures that a test can read back.
 * One thread accepts connections and starts a reader thread for each; readers pass their chunks to
 * feed(), which cuts whole packets out of a per-connection buffer and hands them to handlePacket()
 * for unscrambling, decoding and storing. mutex_ guards the buffers, decoders and stored results,
 * while the stop and pause flags are atomics. cv_ is notified after a packet is handled and when a
 * connection opens or ends, so waitFor() can look again early.
 */
#include "fakevideo/VideoSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace fakevideo {

// One H.264 decoder per connection, fed with whole Annex-B packets.
struct VideoSink::Decoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx = avcodec_alloc_context3(codec);
    // Frame threading would hold pictures back for several packets. With one thread and the
    // low-delay flag, a picture can come out right after the packet that completes it.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  // Returns the pictures this packet completes; false on a decoding error.
  bool decode(const std::vector<uint8_t>& annexB, std::vector<DecodedPicture>& out) {
    // libavcodec may read past the end of its input, so the copy ends in zeroed padding, while
    // pkt->size stays the true length.
    std::vector<uint8_t> padded(annexB);
    padded.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = int(annexB.size());
    bool ok = avcodec_send_packet(ctx, pkt) >= 0;
    // padded is gone once this call returns but pkt is used again, so the pointer must not stay
    // behind.
    pkt->data = nullptr;
    pkt->size = 0;
    while (avcodec_receive_frame(ctx, frame) >= 0) {
      DecodedPicture p;
      p.width = frame->width;
      p.height = frame->height;
      p.luma.resize(size_t(p.width) * p.height);
      for (int y = 0; y < p.height; ++y) {
        // A decoder row can be longer than the picture is wide (linesize). Copying row by row
        // drops the excess and leaves exactly width * height bytes.
        std::memcpy(p.luma.data() + size_t(y) * p.width, frame->data[0] + y * frame->linesize[0],
                    size_t(p.width));
      }
      // 4:2:0: a chroma sample for each 2 x 2 pixels.
      const int cw = (p.width + 1) / 2, chh = (p.height + 1) / 2;
      // Odd sizes round up: a 5 x 3 picture has 3 x 2 = 6 samples in each chroma plane.
      p.cb.resize(size_t(cw) * chh);
      p.cr.resize(size_t(cw) * chh);
      for (int y = 0; y < chh; ++y) {
        std::memcpy(p.cb.data() + size_t(y) * cw, frame->data[1] + y * frame->linesize[1],
                    size_t(cw));
        std::memcpy(p.cr.data() + size_t(y) * cw, frame->data[2] + y * frame->linesize[2],
                    size_t(cw));
      }
      out.push_back(std::move(p));
      av_frame_unref(frame);
    }
    return ok;
  }
};

// Reassembles packets from a byte stream:
//   [0..3] payload length (LE u32) [4..5] type (LE u16) [6..7] 0 [8..15] timestamp (LE u64)
//   [16..127] zero, then the payload.
struct VideoSink::Connection {
  // Bytes not yet cut into packets; the first one is always the start of a header.
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> config;
  Decoder decoder;
};

VideoSink::VideoSink() = default;

std::unique_ptr<VideoSink> VideoSink::listen(const std::string& addr, uint16_t port) {
  auto sink = std::make_unique<VideoSink>();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
    close(fd);
    return nullptr;
  }
  socklen_t len = sizeof sa;
  // With port 0 the system picks the port at bind, so the real number is read back here for
  // port().
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  sink->listenFd_ = fd;
  sink->port_ = ntohs(sa.sin_port);
  sink->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because the loop reads both descriptors without a lock. The raw pointer stays
  // good when the unique_ptr moves, and the destructor joins the thread.
  sink->acceptThread_ = std::thread([s = sink.get()] { s->acceptLoop(); });
  return sink;
}

// The accept thread is joined first, as it alone adds to readers_ and fds_. Shutting the sockets
// down then wakes readers waiting in poll. They are joined without mutex_, which feed() may need
// to finish, and descriptors are closed last so that no reader uses a reused number.
VideoSink::~VideoSink() {
  stopping_ = true;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : readers_) t.join();
  for (int fd : fds_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void VideoSink::acceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(p, 2, 200) <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A small receive buffer makes back-pressure show up quickly when reading stops.
    int rcv = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    int index;
    {
      std::lock_guard lock(mutex_);
      // The index is the connection's place in fds_ and, as long as connections_ has grown only
      // here, in connections_ too.
      index = int(fds_.size());
      fds_.push_back(fd);
      connections_.push_back(std::make_unique<Connection>());
    }
    ++accepted_;
    readers_.emplace_back([this, fd, index] { readLoop(fd, index); });
    cv_.notify_all();
  }
}

void VideoSink::readLoop(int fd, int index) {
  std::vector<uint8_t> chunk(64 * 1024);
  while (!stopping_) {
    // While paused, bytes stay in the kernel's buffer until the sender is held up. The flag is
    // looked at once per round, so a reader already in poll may still take one more chunk.
    if (!reading_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
    // Zero is the peer's orderly end, a negative value an error. The descriptor stays open, since
    // closeConnections() and the destructor still go through fds_.
    if (n <= 0) break;
    bytesRead_ += uint64_t(n);
    feed(chunk.data(), size_t(n), index);
  }
  ++closed_;
  cv_.notify_all();
}

void VideoSink::feed(const uint8_t* data, size_t size, int connection) {
  std::vector<ReceivedPacket> complete;
  {
    std::lock_guard lock(mutex_);
    while (int(connections_.size()) <= connection)
      connections_.push_back(std::make_unique<Connection>());
    auto& buf = connections_[size_t(connection)]->buffer;
    buf.insert(buf.end(), data, data + size);
    size_t o = 0;
    // A chunk may hold part of a packet or several. With 300 bytes and a first length of 100, one
    // packet takes 228; the other 72 are less than a header and wait for the next call.
    while (buf.size() - o >= 128) {
      const uint8_t* h = buf.data() + o;
      uint32_t length =
          uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
      if (buf.size() - o - 128 < length) break;
      ReceivedPacket p;
      p.type = uint16_t(h[4] | h[5] << 8);
      for (int i = 0; i < 8; ++i) p.timestamp |= uint64_t(h[8 + i]) << (8 * i);
      p.payload.assign(h + 128, h + 128 + length);
      p.connection = connection;
      complete.push_back(std::move(p));
      o += 128 + length;
    }
    buf.erase(buf.begin(), buf.begin() + long(o));
  }
  // Done after the lock is released, because handlePacket() takes the same non-recursive mutex.
  for (auto& p : complete) handlePacket(std::move(p));
}

void VideoSink::handlePacket(ReceivedPacket packet) {
  std::vector<DecodedPicture> decoded;
  {
    std::lock_guard lock(mutex_);
    // Unscrambling works on a copy, so packets() returns the payload as it arrived.
    std::vector<uint8_t> stream = packet.payload;
    if (packet.type == 0x103 && scramble_ && stream.size() >= 16) {
      // Undo: scrambled[i] = added[P[i]], added[j] = original[j] + V[j].
      uint8_t added[16];
      // If P[0] is 5, byte 0 goes back to place 5 and then loses V[5], modulo 256: 3 - 10 gives
      // 249. P must name each place once for added to be filled. Bytes after the first 16 are left
      // as they are.
      for (int i = 0; i < 16; ++i) added[scramble_->second[i] & 15] = stream[size_t(i)];
      for (int j = 0; j < 16; ++j) stream[size_t(j)] = uint8_t(added[j] - scramble_->first[j]);
    }
    auto& conn = *connections_[size_t(packet.connection)];
    if (packet.type == 0x100) {
      // Parameter sets are kept and go to the decoder with the next picture.
      conn.config = stream;
    } else if (packet.type == 0x101 || packet.type == 0x103) {
      std::vector<uint8_t> unit = conn.config;
      conn.config.clear();
      unit.insert(unit.end(), stream.begin(), stream.end());
      if (!conn.decoder.decode(unit, decoded)) ++decodeErrors_;
    }
    for (auto& d : decoded) {
      d.connection = packet.connection;
      // The copy into newest_ has to come before the move below, which takes the pixels out of d.
      if (!newest_ || newest_->connection <= d.connection) newest_ = d;
      shapes_.push_back({d.width, d.height, d.connection});
      pictures_.push_back(std::move(d));
      ++picturesSeen_;
    }
    packets_.push_back(std::move(packet));
    ++packetsSeen_;
    // With a limit of 3 and 5 pictures, the oldest 2 go. A limit set later takes effect at the
    // next packet.
    if (keepLimit_ > 0) {
      if (pictures_.size() > keepLimit_)
        pictures_.erase(pictures_.begin(), pictures_.end() - long(keepLimit_));
      if (packets_.size() > keepLimit_)
        packets_.erase(packets_.begin(), packets_.end() - long(keepLimit_));
    }
  }
  cv_.notify_all();
}

void VideoSink::setReading(bool reading) { reading_ = reading; }

void VideoSink::setKeepLimit(size_t n) {
  std::lock_guard lock(mutex_);
  keepLimit_ = n;
}

void VideoSink::setScrambleValues(std::array<uint8_t, 16> vector,
                                  std::array<uint32_t, 16> permutation) {
  std::lock_guard lock(mutex_);
  scramble_ = std::make_pair(vector, permutation);
}

void VideoSink::closeConnections() {
  std::lock_guard lock(mutex_);
  for (int fd : fds_) shutdown(fd, SHUT_RDWR);
}

// The condition runs without mutex_, so it may call packets() and the other locking getters. The
// 20 ms cap covers changes whose notification fell between the check and the wait, and the last
// check catches one made right at the deadline.
bool VideoSink::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return condition();
}

std::vector<ReceivedPacket> VideoSink::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::vector<DecodedPicture> VideoSink::pictures() const {
  std::lock_guard lock(mutex_);
  return pictures_;
}

std::vector<PictureShape> VideoSink::pictureShapes(size_t from) const {
  std::lock_guard lock(mutex_);
  if (from >= shapes_.size()) return {};
  return {shapes_.begin() + long(from), shapes_.end()};
}

std::optional<DecodedPicture> VideoSink::newestPicture() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

size_t VideoSink::packetCount() const {
  std::lock_guard lock(mutex_);
  return packetsSeen_;
}

size_t VideoSink::pictureCount() const {
  std::lock_guard lock(mutex_);
  return picturesSeen_;
}

}  // namespace fakevideo
