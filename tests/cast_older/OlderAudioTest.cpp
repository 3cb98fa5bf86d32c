/*
 * Drives the older audio path from captured PCM to decoded sound. A scripted device, a loopback
 * datagram device or a sound server monitor feeds an audio session, whose RTP packets a fake
 * receiver collects and decodes. Further tests use the RTP sender and the AAC encoder on their
 * own, the latter with a delegate that collects results and a libavcodec decoder that turns them
 * back into samples. Receiving is asynchronous, so the tests wait on a condition before they look
 * at packets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "cast/older/AACEncoder.h"
#include "cast/older/AudioSession.h"
#include "cast/older/RtpAudioSender.h"
#include "platform/foundation/RunLoop.h"
#include "support/PrivatePulseServer.h"
#include "support/audiofake/FakeAudioReceiver.h"

namespace {

// Runs the run loop until the condition holds, or gives up after 15 seconds and returns false, so
// a missing packet ends in a failed check and not a hang.
bool waitForAudio(const std::function<bool()>& done) {
  return foundation::RunLoop::runUntil(done, std::chrono::seconds(15));
}

// `frames` frames of a 16-bit stereo sine at `hz`, continuing from frame `start`.
std::vector<uint8_t> tone16(size_t start, size_t frames, double hz) {
  std::vector<int16_t> s(frames * 2);
  // The phase comes from the absolute frame number `start + i`, so consecutive chunks join without
  // a jump: a chunk starting at 441 continues where frames 0 to 440 ended. A click at chunk edges
  // would blur the dominant frequency measured later.
  for (size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = int16_t(9000 * std::sin(2 * M_PI * hz * double(start + i) / 44100.0));
  std::vector<uint8_t> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// A capture device the test feeds by hand, through the queue the session gave it.
class ScriptedDevice final : public cast::AudioCaptureDevice {
 public:
  std::string uniqueID() const override { return id; }
  bool start(std::shared_ptr<foundation::DispatchQueue> queue, Delivery delivery) override {
    queue_ = std::move(queue);
    delivery_ = std::move(delivery);
    return true;
  }
  // Clearing the callback makes later pushes return early, and it also releases whatever the
  // callback captured.
  void stop() override { delivery_ = nullptr; }
  // Delivers and waits until the session has taken the chunk.
  void push(std::vector<uint8_t> pcm) {
    auto d = delivery_;
    if (!d) return;
    // Running synchronously on the session's own queue means the callback has returned before the
    // next push, so the test can check counters right afterwards. The early return above also
    // covers a push before `start`, when there is no queue yet.
    queue_->sync([d, pcm = std::move(pcm)]() mutable { d(std::move(pcm)); });
  }
  // The default is the identifier the session looks for; a test can overwrite it to pose as a
  // different device.
  std::string id = cast::kKorviaAudioCaptureDeviceID;

 private:
  std::shared_ptr<foundation::DispatchQueue> queue_;
  Delivery delivery_;
};

krlink::DevicePtr loopbackDevice() {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = "127.0.0.1";
  return d;
}

TEST(OlderAudioTest, AudioSessionSendsRtpTheReceiverDecodes) {
  fakeaudio::FakeAudioReceiver rx;
  auto device = std::make_shared<ScriptedDevice>();
  // The session gets its device list from this callback, so the test decides which devices exist
  // without touching the machine's real ones.
  cast::AudioSession session(loopbackDevice(), rx.port(), [device] {
    return std::vector<std::shared_ptr<cast::AudioCaptureDevice>>{device};
  });
  session.start();
  ASSERT_TRUE(session.isCapturing());
  EXPECT_EQ(session.getRecordingAudioDevice(), device);

  // Paused: captured audio is dropped before the encoder.
  session.setPauseCast(true);
  for (int i = 0; i < 10; ++i) device->push(tone16(size_t(i) * 441, 441, 1000));
  EXPECT_EQ(session.rtpSender().seqno(), 0);
  session.setPauseCast(false);

  size_t at = 0;
  // 200 chunks of 441 frames are two seconds of sound at 44100 Hz. Waiting for 150 packets leaves
  // room for chunks that yield nothing, such as those taken up by encoder delay.
  for (int i = 0; i < 200; ++i, at += 441) device->push(tone16(at, 441, 1000));
  ASSERT_TRUE(waitForAudio([&] { return rx.packetCount() >= 150; }));
  auto packets = rx.packets();
  // Numbering starts at 0 because the ten chunks pushed while paused never reached the sender.
  EXPECT_EQ(packets[0].sequence, 0);
  // The cast to 16 bits keeps the difference right across a wrap: 0 - 65535 becomes 1.
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_EQ(uint16_t(packets[i].sequence - packets[i - 1].sequence), 1);
  // In an RTP header, 0x80 is version 2 with no padding, extension or contributing sources, and
  // 0x60 is payload type 96 with the marker bit clear.
  EXPECT_EQ(packets[0].byte0, 0x80);
  EXPECT_EQ(packets[0].byte1, 0x60);
  EXPECT_EQ(packets[0].ssrc, 0x01000000u);
  auto left = rx.decodeLeft();
  ASSERT_TRUE(left);
  // The first 4096 samples, four AAC frames of 1024, are left out so that the codec's start-up
  // does not disturb the frequency estimate. The decoded signal must be at least that long for the
  // iterator to be valid.
  std::vector<float> tail(left->begin() + 4096, left->end());
  EXPECT_NEAR(fakeaudio::FakeAudioReceiver::dominantFrequency(tail), 1000, 10);
  session.stop();
  EXPECT_FALSE(session.isCapturing());
}

TEST(OlderAudioTest, AudioSessionWithoutTheDriversDeviceStaysIdle) {
  auto other = std::make_shared<ScriptedDevice>();
  // An identifier other than the expected one must be passed over: the session stays idle instead
  // of falling back to whatever device is present.
  other->id = "BuiltInMicrophone";
  cast::AudioSession session(loopbackDevice(), 5000, [other] {
    return std::vector<std::shared_ptr<cast::AudioCaptureDevice>>{other};
  });
  session.start();
  EXPECT_FALSE(session.isCapturing());
  EXPECT_EQ(session.getRecordingAudioDevice(), nullptr);
}

// The stand-in capture device: the virtual device's float datagrams on loopback.
TEST(OlderAudioTest, LoopbackCaptureFeedsTheSession) {
  fakeaudio::FakeAudioReceiver rx;
  auto loop = cast::makeLoopbackAudioCaptureDevice(0);
  cast::AudioSession session(loopbackDevice(), rx.port(), [loop] {
    return std::vector<std::shared_ptr<cast::AudioCaptureDevice>>{loop};
  });
  session.start();
  ASSERT_TRUE(session.isCapturing());
  // The device was made with port 0 and picks a real one when started, so the port can be read
  // after `start` and must be known before anything is sent.
  ASSERT_NE(loop->localPort(), 0);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(loop->localPort());
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // 960 floats are 480 stereo frames, or 3840 bytes per datagram.
  std::vector<float> samples(960, 0.25f);
  for (int i = 0; i < 8; ++i)
    ::sendto(fd, samples.data(), samples.size() * 4, 0, reinterpret_cast<sockaddr*>(&sa),
             sizeof sa);
  ::close(fd);
  EXPECT_TRUE(waitForAudio([&] { return rx.packetCount() >= 4; }));
  session.stop();
}

// Where a sound server runs, the virtual device's sink monitor is the capture device.
TEST(OlderAudioTest, PulseMonitorOfTheVirtualSinkFeedsTheSession) {
  testsupport::PrivatePulseServer server({"Speakers", "VozeZuvur"});
  KORVIA_REQUIRE_PULSE(server);
  auto devices = cast::systemAudioCaptureDevices();
  // Two sinks exist but one device is expected. The check is fatal because the next line indexes
  // the list.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->localPort(), 0) << "the monitor, not the loopback datagrams";
  fakeaudio::FakeAudioReceiver rx;
  // No device list is passed here, so the session uses its default source of devices.
  cast::AudioSession session(loopbackDevice(), rx.port());
  session.start();
  ASSERT_TRUE(session.isCapturing());
  // Nothing plays into the sink: the receiver gets encoded silence.
  ASSERT_TRUE(waitForAudio([&] { return rx.packetCount() >= 10; }));
  session.stop();
  auto left = rx.decodeLeft();
  ASSERT_TRUE(left);
  EXPECT_LT(fakeaudio::FakeAudioReceiver::rms(*left), 0.001);
}

TEST(OlderAudioTest, RtpSequenceNumbersWrap) {
  fakeaudio::FakeAudioReceiver rx;
  cast::RtpAudioSender sender("127.0.0.1", rx.port());
  const std::vector<uint8_t> frame(40, 0x21);
  sender.gotAACEncodedData(frame);
  // Setting the counter to 65535 reaches the wrap at once: the next two frames go out as 65535 and
  // 0. The oversized one uses no number, so the last frame is 1.
  sender.setSeqno(65535);
  sender.gotAACEncodedData(frame);
  sender.gotAACEncodedData(frame);
  // Too long for a packet: dropped, and no number is used.
  sender.gotAACEncodedData(std::vector<uint8_t>(2037, 0));
  sender.gotAACEncodedData(frame);
  ASSERT_TRUE(waitForAudio([&] { return rx.packetCount() == 4; }));
  std::vector<uint16_t> seqs;
  for (const auto& p : rx.packets()) seqs.push_back(p.sequence);
  EXPECT_EQ(seqs, (std::vector<uint16_t>{0, 65535, 0, 1}));
  EXPECT_EQ(rx.packets()[0].payload, frame);
}

// Collects the encoder's results; decodes the packets as the plain AAC-LC stream they are.
struct Collector final : cast::AACEncoderDelegate {
  void gotAACEncodedData(std::optional<std::vector<uint8_t>> data, media::MediaTime ts,
                         std::optional<foundation::Error> error) override {
    // The delay comes before the lock, so a slow delegate does not keep the mutex held while it
    // sleeps.
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    ++calls;
    if (data) packets.push_back(*data);
    if (error) errors.push_back(error->code);
    times.push_back(ts.value);
  }
  bool slow = false;  // a delegate that lags behind the encoder
  std::mutex mutex;
  int calls = 0;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> errors;
  std::vector<int64_t> times;
};

std::vector<float> decodeAacLc(const std::vector<std::vector<uint8_t>>& packets) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // AudioSpecificConfig: AAC LC, 44100 Hz, two channels.
  static const uint8_t asc[] = {0x12, 0x10};
  // libavcodec requires zeroed padding after the extradata, and the buffer must come from its own
  // allocator because `avcodec_free_context` frees it.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(sizeof asc + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(ctx->extradata, asc, sizeof asc);
  ctx->extradata_size = sizeof asc;
  std::vector<float> left;
  // If the decoder cannot be opened, the result stays empty and the context is still freed below.
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& p : packets) {
      av_new_packet(pkt, int(p.size()));
      std::memcpy(pkt->data, p.data(), p.size());
      if (avcodec_send_packet(ctx, pkt) == 0) {
        // One packet may yield no frame or several, so the decoder is drained until it has nothing
        // more. A packet it rejects is skipped.
        while (avcodec_receive_frame(ctx, frame) == 0) {
          // The decoder's float output is planar, so plane 0 holds the left channel alone and can
          // be copied without de-interleaving.
          const float* l = reinterpret_cast<const float*>(frame->data[0]);
          left.insert(left.end(), l, l + frame->nb_samples);
        }
      }
      // Releases the payload but keeps the packet structure for the next round.
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  return left;
}

TEST(OlderAudioTest, AacEncoderGivesAtMostOnePacketPerSample) {
  auto collector = std::make_shared<Collector>();
  collector->slow = true;
  {
    // The inner scope destroys the encoder before the results are read, which the count check
    // below depends on.
    cast::AACEncoder encoder;
    encoder.setDelegate(collector);
    for (int i = 0; i < 60; ++i) {
      cast::PcmSampleBuffer sample;
      sample.format = cast::AudioStreamDescription::make(44100, 2, 16, 1);
      // Each sample holds 1024 frames, the length of one AAC frame, so one input can match one
      // packet.
      sample.data = tone16(size_t(i) * 1024, 1024, 1500);
      sample.pts = media::MediaTime::make(i * 1024, 44100);
      encoder.encode(std::move(sample));
    }
    encoder.finish();
  }
  // Every sample's result has reached the delegate once the encoder is finished and gone,
  // even when the delegate is slower than the encoder.
  std::lock_guard lock(collector->mutex);
  ASSERT_EQ(collector->calls, 60);
  // The encoder's delay: the first calls have nothing to give and say so.
  EXPECT_GE(collector->packets.size(), 55u);
  // Packets and errors together must equal the calls, so a call that brings no packet has to carry
  // an error.
  EXPECT_EQ(collector->packets.size() + collector->errors.size(), 60u);
  EXPECT_EQ(collector->times[59], 59 * 1024);
  for (const auto& p : collector->packets) EXPECT_LE(p.size(), cast::AACEncoder::kOutputBufferSize);
  auto left = decodeAacLc(collector->packets);
  // Guards the 4096-sample offset below as well: 55 packets of 1024 samples would give 56320, well
  // above the limit.
  ASSERT_GT(left.size(), 40000u);
  std::vector<float> tail(left.begin() + 4096, left.end());
  EXPECT_NEAR(fakeaudio::FakeAudioReceiver::dominantFrequency(tail), 1500, 10);
}

}  // namespace
