/*
 * Takes RTP datagrams on a background thread and turns their payloads into samples a test can
 * measure. The thread waits on the socket and a wake pipe, parses each datagram and appends it to
 * the packet list under the mutex. Readers copy that list under the same lock, so decoding does
 * not hold up reception. Decoding starts afresh on each call, from the first packet on. The tone
 * writer makes a known signal to play, and the frequency and level measures tell whether it came
 * through.
 */
#include "support/audiofake/FakeAudioReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace fakeaudio {

// RTP fixed header: V/P/X/CC, M/PT, sequence (16, BE), timestamp (32, BE), SSRC (32, BE), then
// CC contributing sources of 32 bits each.
std::optional<RtpPacket> parseRtp(const uint8_t* p, size_t n) {
  if (n < 12) return std::nullopt;
  RtpPacket packet;
  packet.byte0 = p[0];
  packet.byte1 = p[1];
  packet.sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
  // The bytes are widened before the shift: a top byte of 0x80 or more shifted by 24 would not fit
  // an int.
  packet.timestamp = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
  packet.ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
  // The low four bits count the contributing sources: a first byte of 0x82 gives 12 + 4 * 2 = 20
  // header bytes.
  const size_t headerBytes = 12 + 4 * size_t(p[0] & 0x0F);
  if (n < headerBytes) return std::nullopt;
  packet.payload.assign(p + headerBytes, p + n);
  packet.raw.assign(p, p + n);
  return packet;
}

// ctx_ is set only after the codec has opened, so a failure on the way leaves ready() false and
// decode() refusing.
EldDecoder::EldDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) return;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  static const uint8_t kConfig[] = {0xF8, 0xE8, 0x50, 0x00};
  // The context frees its extradata with libavutil's allocator, so it must come from there; the
  // zeroed padding is for the bit reader, which may read past the end.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(sizeof kConfig + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(std::begin(kConfig), std::end(kConfig), ctx->extradata);
  ctx->extradata_size = sizeof kConfig;
  ctx->sample_rate = 44100;
  av_channel_layout_default(&ctx->ch_layout, 2);
  if (avcodec_open2(ctx, codec, nullptr) != 0) {
    avcodec_free_context(&ctx);
    return;
  }
  ctx_ = ctx;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
}

// The libav free functions accept null pointers, so this also holds after a constructor that
// returned early.
EldDecoder::~EldDecoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

// The codec context carries state from one access unit to the next, so units must be passed in
// stream order.
bool EldDecoder::decode(const std::vector<uint8_t>& accessUnit, std::vector<float>& left) {
  if (!ctx_) return false;
  if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) != 0) return false;
  std::copy(accessUnit.begin(), accessUnit.end(), packet_->data);
  const int sent = avcodec_send_packet(ctx_, packet_);
  // The decoder holds its own reference to what it needs, so the packet is released whether or not
  // it was accepted.
  av_packet_unref(packet_);
  if (sent < 0) return false;
  while (avcodec_receive_frame(ctx_, frame_) == 0) {
    const bool planarFloat = frame_->format == AV_SAMPLE_FMT_FLTP;
    // In planar float, data[0] holds the left channel alone; another layout would need different
    // reading and is refused, after the frame is released.
    if (planarFloat) {
      const auto* samples = reinterpret_cast<const float*>(frame_->data[0]);
      left.insert(left.end(), samples, samples + frame_->nb_samples);
    }
    av_frame_unref(frame_);
    if (!planarFloat) return false;
  }
  return true;
}

FakeAudioReceiver::FakeAudioReceiver(const std::string& address) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Tests push seconds of sound at once, so the sender's datagrams arrive in bursts; on a loaded
  // machine (or under a sanitizer) this thread can fall behind, and the system's default buffer
  // would drop what a receiver over a real network never sees in a burst. Beyond the system's
  // cap where allowed.
  const int buffer = 4 * 1024 * 1024;
  // SO_RCVBUFFORCE needs a network administration privilege; without it the plain option still
  // asks for the size, up to the system's cap.
  if (fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake audio receiver: cannot open its port");
  }
  // The bind left the port at 0, so the kernel chose a free one; it is read back here for port().
  socklen_t len = sizeof sa;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Started last, because run() uses the socket and the pipe without a lock.
  thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends a poll that has no time-out. The descriptors are closed only after the
// join, so the thread cannot poll a closed or reused number.
FakeAudioReceiver::~FakeAudioReceiver() {
  const char b = 0;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeAudioReceiver::run() {
  // Larger than the largest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the socket, so shutdown does not wait for queued datagrams to be read.
    if (fds[1].revents) return;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    auto packet = parseRtp(buffer.data(), size_t(n));
    if (!packet) continue;
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(*packet));
  }
}

size_t FakeAudioReceiver::packetCount() const {
  std::lock_guard lock(mutex_);
  return packets_.size();
}

std::vector<RtpPacket> FakeAudioReceiver::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::optional<std::vector<float>> decodeLeft(const std::vector<std::vector<uint8_t>>& datagrams) {
  EldDecoder decoder;
  if (!decoder.ready()) return std::nullopt;
  std::vector<float> out;
  for (const auto& datagram : datagrams) {
    auto packet = parseRtp(datagram.data(), datagram.size());
    if (!packet || !decoder.decode(packet->payload, out)) return std::nullopt;
  }
  return out;
}

void writeToneFile(const std::filesystem::path& path, double hz, double seconds) {
  const auto frames = static_cast<uint32_t>(seconds * 44100);
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * i / 44100));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk, 8 of data header,
  // then the samples. One second has 44100 * 4 = 176400 data bytes, so 176436 is written.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

std::optional<std::vector<float>> FakeAudioReceiver::decodeLeft() const {
  EldDecoder decoder;
  if (!decoder.ready()) return std::nullopt;
  std::vector<float> out;
  // Works on a snapshot: packets that arrive while this loop decodes are left for the next call.
  for (const RtpPacket& packet : packets()) {
    if (!decoder.decode(packet.payload, out)) return std::nullopt;
  }
  return out;
}

double FakeAudioReceiver::dominantFrequency(const std::vector<float>& signal, double sampleRate) {
  double best = 0;
  // Below any real power, so the first step is always taken; an empty or silent signal therefore
  // gives 50, and a tie keeps the lower frequency.
  double bestPower = -1;
  for (double f = 50; f <= 10000; f += 5) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * f / sampleRate);
    double s1 = 0, s2 = 0;
    for (float x : signal) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The filter's last two states give the squared magnitude at f, with no need for the phase.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

double FakeAudioReceiver::rms(const std::vector<float>& signal) {
  // Avoids dividing zero by zero.
  if (signal.empty()) return 0;
  double sum = 0;
  for (float x : signal) sum += double(x) * x;
  return std::sqrt(sum / double(signal.size()));
}

}  // namespace fakeaudio
