/*
 * Plays a device that streams video to a sender's receiver. On its own thread it connects to the
 * control port, sends an RTSP SETUP with a binary plist body, reads the data port from the reply,
 * then sends H.264 frames of one flat colour there, ten a second. The parameter sets go first in a
 * packet of their own, followed by one packet per encoded frame. stop() raises a flag that the
 * frame loop checks and joins the thread; a failure ends the thread and leaves its text for
 * error().
 */
#include "support/fake/FakeCastBack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/sessionfake/BplistWriter.h"

extern "C" {
#include <x264.h>
}

namespace fake {

namespace {

using namespace std::chrono_literals;

// Closes the socket on every way out of run(), early returns included.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Binds to `from` before connecting, so the other end sees the connection come from that address.
// The local port stays 0, which lets the system pick one.
int connectFrom(const std::string& from, const std::string& to, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small packets at once instead of holding them back to be merged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a closed peer shows up as an error here, not as a SIGPIPE that would end
    // the process. send() may also take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// One reply: "RTSP/1.0 200 OK\r\n" headers "\r\n" then Content-Length bytes of body.
std::optional<std::string> readReplyBody(int fd, std::chrono::milliseconds limit) {
  std::string buffer;
  // One deadline for the whole reply, so a peer that trickles bytes can't extend the wait with
  // each read.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      auto at = buffer.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". A match past the blank line is body, not a header;
      // without the header the body counts as empty.
      if (at != std::string::npos && at < end) length = std::stoul(buffer.substr(at + 16));
      if (buffer.rfind("RTSP/1.0 200", 0) != 0) return std::nullopt;
      // With the blank line at 60 and a length of 100, the reply is complete at 60 + 4 + 100 = 164
      // bytes; until then the loop reads on.
      if (buffer.size() >= end + 4 + length) return buffer.substr(end + 4, length);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, size_t(n));
  }
}

// Media header: length (32 LE), type (16 LE), 2 zero bytes, timestamp (64 LE), zeros to 128.
std::string mediaPacket(uint16_t type, const std::string& payload, uint64_t timestamp) {
  std::string header(128, '\0');
  auto length = uint32_t(payload.size());
  // Shifting fixes the byte order whatever the machine's own: a length of 300 (0x12C) becomes 2C
  // 01 00 00.
  for (int i = 0; i < 4; ++i) header[size_t(i)] = char(length >> (8 * i));
  header[4] = char(type & 0xFF);
  header[5] = char(type >> 8);
  for (int i = 0; i < 8; ++i) header[size_t(8 + i)] = char(timestamp >> (8 * i));
  return header + payload;
}

}  // namespace

void FakeCastBack::start() {
  // A thread that ended by itself is still joinable, so stop() must be called before a new start.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void FakeCastBack::stop() {
  // Only the frame loop looks at the flag, so a call during the SETUP exchange waits for that step
  // to finish or time out.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string FakeCastBack::error() const {
  // error_ is written on the streaming thread and read from others.
  std::lock_guard lock(mutex_);
  return error_;
}

void FakeCastBack::fail(const std::string& why) {
  std::lock_guard lock(mutex_);
  error_ = why;
}

void FakeCastBack::run() {
  Fd control{connectFrom(options_.from, options_.to, options_.controlPort)};
  if (control.fd < 0) return fail("cannot reach the sender's stream receiver");
  using fakecast::bArray;
  using fakecast::bDict;
  using fakecast::bInt;
  auto body = fakecast::writeBplist(bDict({{"streams", bArray({bDict({{"type", bInt(110)}})})}}));
  std::string request = "SETUP rtsp://" + options_.to + "/1 RTSP/1.0\r\nCSeq: 1\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        std::string(body.begin(), body.end());
  if (!sendAll(control.fd, request)) return fail("SETUP not sent");
  auto reply = readReplyBody(control.fd, 5s);
  if (!reply) return fail("no SETUP reply");
  auto plist = fakecast::readBplist(
      std::span(reinterpret_cast<const uint8_t*>(reply->data()), reply->size()));
  const fakecast::BValue* streams = plist ? plist->get("streams") : nullptr;
  // Only the first stream of the reply is looked at; a missing plist, list or key ends in a null
  // port.
  const fakecast::BValue* port =
      streams && !streams->items.empty() ? streams->items[0].get("dataPort") : nullptr;
  if (!port) return fail("SETUP reply names no data port");
  Fd data{connectFrom(options_.from, options_.to, uint16_t(port->i))};
  if (data.fd < 0) return fail("cannot reach the data port");

  x264_param_t param;
  // zerolatency turns off lookahead and B-frames, so a frame comes out of the call that put it in.
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = options_.width;
  param.i_height = options_.height;
  param.i_csp = X264_CSP_I420;
  param.i_threads = 1;
  // Parameter sets are not repeated in the stream, because they travel in their own packet ahead
  // of the first frame.
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  // A keyframe at least every 10 frames, which is about one second at 100 ms a frame.
  param.i_keyint_max = 10;
  x264_param_apply_profile(&param, "baseline");
  x264_t* encoder = x264_encoder_open(&param);
  if (!encoder) return fail("no encoder");
  x264_nal_t* nals = nullptr;
  int count = 0;
  std::string config;
  x264_encoder_headers(encoder, &nals, &count);
  for (int i = 0; i < count; ++i) {
    // The encoder's headers also include an SEI unit, which is left out.
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
      config.append(reinterpret_cast<const char*>(nals[i].p_payload), size_t(nals[i].i_payload));
  }
  x264_picture_t picture;
  x264_picture_alloc(&picture, X264_CSP_I420, options_.width, options_.height);
  bool ok = sendAll(data.fd, mediaPacket(0x100, config, 0));
  auto next = std::chrono::steady_clock::now();
  for (int64_t frame = 0; ok && !stop_; ++frame) {
    // Filling stride times height covers the row padding as well. In I420 the two chroma planes
    // have half the rows, so a height of 720 means 360 rows each.
    std::fill_n(picture.img.plane[0], picture.img.i_stride[0] * options_.height, options_.y);
    std::fill_n(picture.img.plane[1], picture.img.i_stride[1] * options_.height / 2, options_.u);
    std::fill_n(picture.img.plane[2], picture.img.i_stride[2] * options_.height / 2, options_.v);
    picture.i_pts = frame;
    x264_picture_t out;
    int bytes = x264_encoder_encode(encoder, &nals, &count, &picture, &out);
    // Zero means that no output came and a negative value an error; nothing is sent or counted for
    // that frame.
    if (bytes > 0) {
      std::string unit;
      for (int i = 0; i < count; ++i)
        unit.append(reinterpret_cast<const char*>(nals[i].p_payload), size_t(nals[i].i_payload));
      ok = sendAll(data.fd, mediaPacket(0x101, unit, uint64_t(frame)));
      if (ok) ++sent_;
    }
    // Advancing a fixed schedule keeps encoding time from adding up: after 30 ms of work the sleep
    // is about 70 ms.
    next += 100ms;
    std::this_thread::sleep_until(next);
  }
  // A send that fails while stopping is expected and isn't recorded as an error.
  if (!ok && !stop_) fail("the sender closed the stream");
  x264_picture_clean(&picture);
  x264_encoder_close(encoder);
}

}  // namespace fake
