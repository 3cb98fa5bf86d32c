#include "cast/audio/AudioStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "cast/audio/AudioConnection.h"
#include "link/KorviaGlobal.h"
#include "link/NetUtils.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/PrivatePulseServer.h"
#include "support/VirtualTime.h"
#include "support/audiofake/FakeAudioReceiver.h"

namespace cast {
namespace {

using fakeaudio::FakeAudioReceiver;
using fakeaudio::writeToneFile;

// The audio input's address: 127.0.0.1 at `port`.
sockaddr_in loopbackAt(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

// Plays the virtual audio device: interleaved float32 stereo datagrams to 127.0.0.1:port.
class VirtualAudioDevice {
 public:
  explicit VirtualAudioDevice(double hz = 1500) : hz_(hz) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~VirtualAudioDevice() { ::close(fd_); }
  // The next `bytes` of the sine (bytes need not be whole frames' worth... but are here).
  void send(uint16_t port, size_t bytes) {
    std::vector<float> samples(bytes / sizeof(float));
    for (size_t i = 0; i < samples.size(); i += 2) {
      const auto v =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz_ * double(frame_++) / 44100));
      samples[i] = v;
      samples[i + 1] = v;
    }
    const sockaddr_in to = loopbackAt(port);
    ASSERT_EQ(
        ::sendto(fd_, samples.data(), bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        ssize_t(bytes));
  }

 private:
  int fd_;
  double hz_;
  uint64_t frame_ = 0;
};

struct PacketCollector : AudioStreamOperator {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint16_t> sequences;
  bool keepBytes = true;
  void sendData(std::span<const uint8_t> packet, int64_t tag) override {
    EXPECT_EQ(tag, 0);
    sequences.push_back(static_cast<uint16_t>(packet[2] << 8 | packet[3]));
    if (keepBytes) packets.emplace_back(packet.begin(), packet.end());
  }
};

krlink::DevicePtr receiverAt(const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  return d;
}

class AudioStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override {
    stream_.reset();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // A running stream on a free loopback port, its forwarder as delegate.
  AudioStream& startStream(uint16_t port = 0) {
    stream_ = AudioStream::create(port);
    stream_->setDelegate(&stream_->multicastDelegate());
    // The share the sound belongs to: the test's own, not whichever is current.
    stream_->setConnection(sharing_);
    stream_->start();
    return *stream_;
  }
  std::shared_ptr<AudioConnection> connect(const FakeAudioReceiver& receiver) {
    auto c = AudioConnection::create(receiverAt("127.0.0.1"), receiver.port(), stream_);
    EXPECT_NE(c, nullptr);
    stream_->multicastDelegate().add(c);
    return c;
  }
  // The stream's time a datagram of `bytes` plays for: the device sends one per such span.
  static foundation::Duration playTime(size_t bytes) {
    return std::chrono::nanoseconds(
        (bytes / KRAudioUdpServer::kBytesPerFrame * 1'000'000'000 + 44099) / 44100);
  }
  // Sends one datagram at the device's own pace and waits until `receiver` holds `expected`
  // packets.
  bool sendAndWait(VirtualAudioDevice& device, size_t bytes, const FakeAudioReceiver& receiver,
                   size_t expected) {
    time_.advance(playTime(bytes));
    device.send(stream_->listeningPort(), bytes);
    return foundation::RunLoop::runUntil([&] { return receiver.packetCount() >= expected; },
                                         foundation::seconds(5));
  }
  // The stream handles datagrams on its input's thread, one after another, and packs a packet
  // as soon as a frame is encoded. These wait on what it has done so far: the PCM it holds for
  // the next frame, or the packets it has numbered (none while sharing audio is off).
  bool waitForBuffered(size_t bytes) {
    return foundation::RunLoop::runUntil([&] { return stream_->bufferedPcmBytes() == bytes; },
                                         foundation::seconds(5));
  }
  bool waitForPacked(uint16_t packets) {
    return foundation::RunLoop::runUntil([&] { return stream_->seqno() == packets; },
                                         foundation::seconds(5));
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<AudioStream> stream_;
  krlink::ReceiverConnectionPtr sharing_ =
      krlink::ReceiverConnection::make(std::make_shared<krlink::Device>());
};

TEST_F(AudioStreamTest, DatagramsComeOutAsRtpThatDecodesToTheSine) {
  FakeAudioReceiver receiver;
  startStream();
  ASSERT_NE(stream_->listeningPort(), 0);
  auto connection = connect(receiver);
  VirtualAudioDevice device(1500);
  const uint64_t before = krlink::monotonicMilliseconds();
  constexpr size_t kPackets = 120;
  for (size_t i = 0; i < kPackets; ++i) {
    // 480 float stereo frames: exactly one encoder frame, one packet.
    ASSERT_TRUE(sendAndWait(device, 3840, receiver, i + 1)) << "datagram " << i;
  }
  const uint64_t after = krlink::monotonicMilliseconds();
  const auto packets = receiver.packets();
  ASSERT_EQ(packets.size(), kPackets);
  uint32_t previous = static_cast<uint32_t>(before);
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    EXPECT_EQ(p.byte0, 0x80);
    EXPECT_EQ(p.byte1, 0x60);
    EXPECT_EQ(p.sequence, i);
    EXPECT_EQ(p.ssrc, 0x01000000u);
    EXPECT_GE(uint32_t(p.timestamp - previous), 0u);
    EXPECT_LE(uint32_t(p.timestamp - static_cast<uint32_t>(before)), after - before);
    previous = p.timestamp;
    EXPECT_GT(p.payload.size(), 0u);
    EXPECT_LE(p.payload.size(), 2036u);
  }
  auto decoded = receiver.decodeLeft();
  ASSERT_TRUE(decoded.has_value()) << "a packet failed to decode";
  ASSERT_GE(decoded->size(), kPackets * 480 - 480);
  const std::vector<float> steady(decoded->begin() + 4096, decoded->end());
  EXPECT_NEAR(FakeAudioReceiver::dominantFrequency(steady), 1500, 10);
  EXPECT_GT(FakeAudioReceiver::rms(steady), 0.2);
}

// Where a sound server runs and this program made the virtual device, whatever any program
// plays to the default output (switched to the device) reaches the receivers: a device made
// before the stream started, and one made while it runs (its sound server did not answer at the
// start), which the stream records once told. The recording opens and closes on the sound
// server's queue, which the checks wait for.
TEST_F(AudioStreamTest, ToneOnTheDefaultOutputReachesTheReceiverThroughTheVirtualDevice) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  // The sound server plays in real time, and the input's pace is measured against the clock:
  // the real one here.
  foundation::Scheduler::shared().useRealClock();
  sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
  auto queued = [] { sys::soundServerQueue().sync([] {}); };
  const auto tone = std::filesystem::temp_directory_path() /
                    ("korvia-tone-" + std::to_string(::getpid()) + ".wav");
  writeToneFile(tone, 1000, fakeaudio::kToneSeconds);
  const std::string file = tone.string();

  for (bool madeLater : {false, true}) {
    SCOPED_TRACE(madeLater ? "device made while the stream runs" : "device made first");
    auto makeDevice = [] {
      ASSERT_TRUE(sys::create_virtual_output_device(AudioStream::kVirtualDevice));
      sys::set_output_device_by_name(AudioStream::kVirtualDevice);
    };
    if (!madeLater) makeDevice();
    FakeAudioReceiver receiver;
    startStream();
    queued();
    EXPECT_EQ(stream_->recordsVirtualDevice(), !madeLater);
    if (madeLater) {
      makeDevice();
      stream_->recordVirtualDevice();
      queued();
      EXPECT_TRUE(stream_->recordsVirtualDevice());
    }
    if (HasFatalFailure()) break;
    auto connection = connect(receiver);
    const char* args[] = {"paplay", file.c_str(), nullptr};
    pid_t player = 0;
    ASSERT_EQ(
        ::posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(args), environ), 0);

    // Encoded silence comes first; the tone follows once the player runs. Half a second of it
    // is enough to tell its pitch.
    size_t checkedAt = 0;
    double heard = 0, level = 0;
    const bool gotTone = foundation::RunLoop::runUntil(
        [&] {
          if (receiver.packetCount() < checkedAt + 25) return false;
          checkedAt = receiver.packetCount();
          auto left = receiver.decodeLeft();
          if (!left || left->size() < 22050) return false;
          const std::vector<float> tail(left->end() - 22050, left->end());
          heard = FakeAudioReceiver::dominantFrequency(tail);
          level = FakeAudioReceiver::rms(tail);
          return std::abs(heard - 1000) < 10 && level > 0.1;
        },
        fakeaudio::kToneWait);
    ::kill(player, SIGTERM);
    int status = 0;
    ::waitpid(player, &status, 0);
    EXPECT_TRUE(gotTone) << "heard " << heard << " Hz at " << level << " after "
                         << receiver.packetCount() << " packets";

    stream_->stop();
    queued();
    EXPECT_FALSE(stream_->recordsVirtualDevice());
    sys::remove_virtual_output_device(AudioStream::kVirtualDevice);
  }
  std::filesystem::remove(tone);
  sys::setAudioOutputBackend(nullptr);
}

TEST_F(AudioStreamTest, SmallDatagramsAccumulateIntoWholeFrames) {
  FakeAudioReceiver receiver;
  startStream();
  auto connection = connect(receiver);
  VirtualAudioDevice device(1500);
  // 1000 float bytes become 500 bytes of 16-bit PCM; a frame needs 1920.
  for (int i = 0; i < 3; ++i) device.send(stream_->listeningPort(), 1000);
  ASSERT_TRUE(waitForBuffered(1500));
  EXPECT_EQ(stream_->seqno(), 0);
  EXPECT_EQ(receiver.packetCount(), 0u);
  ASSERT_TRUE(sendAndWait(device, 1000, receiver, 1));
  for (int i = 4; i < 40; ++i) device.send(stream_->listeningPort(), 1000);
  // 40 × 500 = 20000 bytes: ten frames, 800 bytes carried over (held after no earlier datagram).
  ASSERT_TRUE(waitForBuffered(800));
  EXPECT_EQ(stream_->seqno(), 10);
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return receiver.packetCount() >= 10; },
                                            foundation::seconds(5)));
  EXPECT_EQ(receiver.packetCount(), 10u);
  ASSERT_TRUE(receiver.decodeLeft().has_value());
}

TEST_F(AudioStreamTest, EveryReceiverGetsTheSamePacketsAndPortZeroGetsNone) {
  FakeAudioReceiver first, second;
  startStream();
  auto a = connect(first);
  EXPECT_EQ(AudioConnection::create(receiverAt("127.0.0.1"), 0, stream_), nullptr);
  EXPECT_EQ(AudioConnection::create(receiverAt("127.0.0.1"), 70000, stream_), nullptr);
  auto b = connect(second);
  VirtualAudioDevice device;
  for (size_t i = 0; i < 20; ++i) ASSERT_TRUE(sendAndWait(device, 3840, second, i + 1));
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return first.packetCount() >= 20; },
                                            foundation::seconds(5)));
  const auto p1 = first.packets();
  const auto p2 = second.packets();
  ASSERT_EQ(p1.size(), 20u);
  for (size_t i = 0; i < p1.size(); ++i) EXPECT_EQ(p1[i].raw, p2[i].raw) << "packet " << i;

  // A receiver whose session went away drops out; the other goes on.
  b.reset();
  EXPECT_EQ(stream_->multicastDelegate().count(), 1u);
  ASSERT_TRUE(sendAndWait(device, 3840, first, 21));
  EXPECT_EQ(first.packets().back().sequence, 20);
  EXPECT_EQ(second.packetCount(), 20u);
}

TEST_F(AudioStreamTest, EachReceiverNumbersItsPacketsFromZero) {
  FakeAudioReceiver first, late;
  startStream();
  VirtualAudioDevice device;
  // Encoded while nobody listens: these use up no receiver's numbers.
  for (int i = 0; i < 4; ++i) device.send(stream_->listeningPort(), 3840);
  ASSERT_TRUE(waitForPacked(4));
  auto a = connect(first);
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(sendAndWait(device, 3840, first, i + 1));
  auto b = connect(late);
  for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(sendAndWait(device, 3840, late, i + 1));
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return first.packetCount() >= 5; },
                                            foundation::seconds(5)));
  std::vector<int> sequences;
  for (const auto& p : first.packets()) sequences.push_back(p.sequence);
  EXPECT_EQ(sequences, (std::vector<int>{0, 1, 2, 3, 4}));
  sequences.clear();
  for (const auto& p : late.packets()) sequences.push_back(p.sequence);
  EXPECT_EQ(sequences, (std::vector<int>{0, 1}));
  // Apart from the number, both receivers get the same bytes.
  auto tail = first.packets()[3].raw;
  auto joined = late.packets()[0].raw;
  ASSERT_EQ(tail.size(), joined.size());
  EXPECT_TRUE(std::equal(tail.begin() + 4, tail.end(), joined.begin() + 4));
}

TEST_F(AudioStreamTest, PauseSendsEncodedSilenceAtTheNormalRate) {
  // Only a running share can be paused.
  krlink::KorviaGlobal::setIsCasting(*sharing_, true);
  FakeAudioReceiver receiver;
  startStream();
  auto connection = connect(receiver);
  krlink::KorviaGlobal::setIsPauseCast(*sharing_, true);
  VirtualAudioDevice device;
  for (size_t i = 0; i < 40; ++i) ASSERT_TRUE(sendAndWait(device, 3840, receiver, i + 1));
  auto decoded = receiver.decodeLeft();
  ASSERT_TRUE(decoded.has_value());
  EXPECT_LT(FakeAudioReceiver::rms(*decoded), 1e-3);

  krlink::KorviaGlobal::setIsPauseCast(*sharing_, false);
  for (size_t i = 40; i < 80; ++i) ASSERT_TRUE(sendAndWait(device, 3840, receiver, i + 1));
  decoded = receiver.decodeLeft();
  ASSERT_TRUE(decoded.has_value());
  const std::vector<float> resumed(decoded->begin() + 50 * 480, decoded->end());
  EXPECT_GT(FakeAudioReceiver::rms(resumed), 0.2);
}

TEST_F(AudioStreamTest, ShareAudioOffSendsNothingWhileEncodingGoesOn) {
  FakeAudioReceiver receiver;
  startStream();
  auto connection = connect(receiver);
  foundation::UserDefaults::standard().setBool("KorviaMacShareAudioEnabled", false);
  VirtualAudioDevice device;
  for (int i = 0; i < 10; ++i) device.send(stream_->listeningPort(), 3840);
  // Ten whole frames leave nothing buffered; half a frame behind them shows they were handled.
  device.send(stream_->listeningPort(), 1920);
  ASSERT_TRUE(waitForBuffered(960));
  EXPECT_EQ(stream_->seqno(), 0);
  EXPECT_EQ(receiver.packetCount(), 0u);
  // The frames were dropped without using up sequence numbers: the next is the first.
  foundation::UserDefaults::standard().setBool("KorviaMacShareAudioEnabled", true);
  ASSERT_TRUE(sendAndWait(device, 3840, receiver, 1));
  EXPECT_EQ(stream_->seqno(), 1);
  ASSERT_EQ(receiver.packetCount(), 1u);
  EXPECT_EQ(receiver.packets()[0].sequence, 0);
  // The encoder kept running: the first packet after the switch is a mid-stream frame.
  EXPECT_TRUE(receiver.decodeLeft().has_value());
}

TEST_F(AudioStreamTest, HeldPortIsRetriedEveryTwoSecondsUntilItIsFree) {
  // Something else holds the port (without port reuse).
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  const uint16_t port = ntohs(sa.sin_port);

  FakeAudioReceiver receiver;
  startStream(port);
  auto connection = connect(receiver);
  EXPECT_EQ(stream_->listeningPort(), 0);
  time_.advanceSeconds(2);
  EXPECT_EQ(stream_->listeningPort(), 0) << "still held";
  ::close(holder);
  time_.advanceSeconds(1.9);
  EXPECT_EQ(stream_->listeningPort(), 0) << "the next attempt is 2 s after the last";
  time_.advanceSeconds(0.1);
  ASSERT_EQ(stream_->listeningPort(), port);
  VirtualAudioDevice device;
  ASSERT_TRUE(sendAndWait(device, 3840, receiver, 1));
}

TEST_F(AudioStreamTest, StoppedStreamStopsRetrying) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  startStream(ntohs(sa.sin_port));
  stream_->stop();
  ::close(holder);
  time_.advanceSeconds(10);
  EXPECT_EQ(stream_->listeningPort(), 0);
  EXPECT_EQ(stream_->audioUdpServer(), nullptr);
}

TEST_F(AudioStreamTest, ServerListensOnLoopbackOnlyAndKeepsOnlyTheDevicesFormat) {
  KRAudioUdpServer server;
  foundation::Error error;
  EXPECT_FALSE(server.start(0, &error, "0.0.0.0"));
  EXPECT_FALSE(error.message.empty());

  auto floats = [](std::vector<float> samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
  };
  const std::vector<uint8_t> frame = floats({0.5f, -0.5f});
  const size_t max = KRAudioUdpServer::kMaxDatagramBytes;
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    const char* from;
    bool kept;
  } cases[] = {
      {"one frame from this machine", frame, "127.0.0.1", true},
      {"from another loopback address", frame, "127.0.0.9", true},
      {"from the network", frame, "192.168.1.20", false},
      {"from another network", frame, "10.0.0.5", false},
      {"from the any address", frame, "0.0.0.0", false},
      {"empty", {}, "127.0.0.1", false},
      {"half a frame", floats({0.5f}), "127.0.0.1", false},
      {"not whole frames", std::vector<uint8_t>(1001, 0), "127.0.0.1", false},
      {"the largest", std::vector<uint8_t>(max, 0), "127.0.0.1", true},
      {"one frame too many", std::vector<uint8_t>(max + 8, 0), "127.0.0.1", false},
      {"loud but finite", floats({1e30f, -1e30f}), "127.0.0.1", true},
      {"not a number", floats({0.5f, std::nanf("")}), "127.0.0.1", false},
      {"infinite", floats({INFINITY, 0.0f}), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KRAudioUdpServer::acceptsDatagram(c.data, c.from), c.kept) << c.what;
  }
}

// What arrives on the port is handled on the input's own thread: nothing of it waits for the
// main thread, which this test never runs.
TEST_F(AudioStreamTest, DatagramsBecomePacketsWithoutTheMainThread) {
  FakeAudioReceiver receiver;
  startStream();
  auto connection = connect(receiver);
  VirtualAudioDevice device;
  for (int i = 0; i < 20; ++i) device.send(stream_->listeningPort(), 3840);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (receiver.packetCount() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(receiver.packetCount(), 20u);
}

// Datagrams the device could not have sent never reach the encoder, whatever their number; the
// ones after them are handled as usual.
TEST_F(AudioStreamTest, OnlyTheDevicesFormatReachesTheEncoder) {
  startStream();
  const uint16_t port = stream_->listeningPort();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopbackAt(port);
  auto sendBytes = [&](const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              ssize_t(bytes.size()));
  };
  std::vector<uint8_t> nan(3840, 0);
  const float bad = std::nanf("");
  std::memcpy(nan.data() + 100 * sizeof(float), &bad, sizeof bad);
  sendBytes(std::vector<uint8_t>(1001, 0));
  sendBytes(std::vector<uint8_t>(KRAudioUdpServer::kMaxDatagramBytes + 8, 0));
  sendBytes(nan);
  ::close(fd);
  VirtualAudioDevice device;
  device.send(port, 1920);
  ASSERT_TRUE(waitForBuffered(960));
  const auto counts = stream_->audioUdpServer()->counts();
  EXPECT_EQ(counts.refused, 3u);
  EXPECT_EQ(counts.delivered, 1u);
}

// A flood while the handler is busy: the queue keeps the newest datagrams up to its limits (a
// number of datagrams, an amount of audio) and the oldest go; once the handler is free it gets
// exactly those, in order.
TEST_F(AudioStreamTest, FloodKeepsTheNewestDatagramsUpToTheQueuesLimits) {
  using Server = KRAudioUdpServer;
  const struct {
    size_t bytes;
    size_t kept;
  } cases[] = {
      {Server::kBytesPerFrame, Server::kQueueDatagrams},
      {Server::kMaxDatagramBytes, Server::kQueueBytes / Server::kMaxDatagramBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Server server;
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<int> handled;
    server.setOnDataReceived([&](const std::vector<uint8_t>& data, const std::string&) {
      float first;
      std::memcpy(&first, data.data(), sizeof first);
      std::unique_lock lock(mutex);
      handled.push_back(int(first));
      released.wait(lock, [&] { return go; });
    });
    foundation::Error error;
    ASSERT_TRUE(server.start(0, &error)) << error.message;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopbackAt(server.localPort());
    auto waitFor = [](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return done();
    };
    // The first is taken by the handler, which then waits; the flood comes behind it.
    const int flood = int(c.kept) + 100;
    std::vector<float> samples(c.bytes / sizeof(float), 0.0f);
    for (int i = 0; i <= flood; ++i) {
      samples[0] = float(i);
      time_.advance(playTime(c.bytes));  // at the device's pace: only the handler is behind
      ASSERT_EQ(::sendto(fd, samples.data(), c.bytes, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                ssize_t(c.bytes));
      // One at a time, so the socket's own buffer never overflows and drops some itself.
      ASSERT_TRUE(waitFor([&] { return server.counts().accepted == uint64_t(i) + 1; })) << i;
      if (i == 0) {
        // The handler holds the first before the flood comes: otherwise the first could still
        // be queued, and pushed out, when a loaded machine runs the handler's thread late.
        ASSERT_TRUE(waitFor([&] {
          std::lock_guard lock(mutex);
          return handled.size() == 1;
        }));
      }
    }
    ::close(fd);
    EXPECT_EQ(server.counts().dropped, uint64_t(flood) - c.kept);
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitFor([&] { return server.counts().delivered == c.kept + 1; }));
    server.stopAudioUdpServer();
    std::vector<int> expected = {0};
    for (int i = flood - int(c.kept) + 1; i <= flood; ++i) expected.push_back(i);
    EXPECT_EQ(handled, expected);
  }
}

// A local flood of the port (any process here can send to it): whatever arrives, the stream
// takes audio at its own rate, so the receiver gets one packet per 480 frames of the stream's
// time (and at most the burst allowance ahead of it), during the flood and once it stops, and
// the device's own audio goes through whole again after it.
TEST_F(AudioStreamTest, AFloodIsSentOnAtTheStreamsOwnRate) {
  FakeAudioReceiver receiver;
  startStream();
  auto connection = connect(receiver);
  const uint16_t port = stream_->listeningPort();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopbackAt(port);
  const std::vector<float> samples(960, 0.25f);  // 480 frames: one packet's worth
  uint64_t sent = 0;
  // As fast as the socket takes them, in batches the input's socket buffer holds, each waited
  // for until the input has taken or refused all of it.
  auto flood = [&](int datagrams) {
    for (int i = 0; i < datagrams; i += 16) {
      for (int k = 0; k < 16 && i + k < datagrams; ++k, ++sent) {
        ASSERT_EQ(::sendto(fd, samples.data(), samples.size() * sizeof(float), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(samples.size() * sizeof(float)));
      }
      ASSERT_TRUE(foundation::RunLoop::runUntil(
          [&] {
            const auto c = stream_->audioUdpServer()->counts();
            return c.accepted + c.refused + c.overRate == sent;
          },
          foundation::seconds(10)));
    }
  };
  // Every datagram taken is encoded and packed, and its packet has reached the receiver.
  auto packetsOnceSettled = [&] {
    EXPECT_TRUE(foundation::RunLoop::runUntil(
        [&] {
          const auto c = stream_->audioUdpServer()->counts();
          return c.delivered == c.accepted && stream_->seqno() == c.accepted &&
                 receiver.packetCount() == c.accepted;
        },
        foundation::seconds(10)));
    return receiver.packetCount();
  };
  const size_t burst = size_t(KRAudioUdpServer::kRateBurstFrames) / 480;

  // The stream's time stands still: only what the burst allowance holds goes through.
  flood(1000);
  const size_t atOnce = packetsOnceSettled();
  EXPECT_LE(atOnce, burst) << "of 1000 datagrams in no time";
  EXPECT_GE(atOnce, burst - 1);

  // One second of the stream's time, flooded all along: about 92 packets (44100 / 480).
  for (int step = 0; step < 100; ++step) {
    time_.advance(std::chrono::milliseconds(10));
    flood(10);
  }
  EXPECT_NEAR(double(packetsOnceSettled() - atOnce), 44100.0 / 480, 1.5) << "in one second";

  // The flood stops; after a pause the device's own datagrams all become packets again.
  time_.advanceSeconds(1);
  const size_t before = receiver.packetCount();
  VirtualAudioDevice device;
  for (size_t i = 1; i <= 100; ++i) ASSERT_TRUE(sendAndWait(device, 3840, receiver, before + i));
  EXPECT_EQ(packetsOnceSettled(), before + 100);
  ::close(fd);
}

TEST_F(AudioStreamTest, PacketsNeverOverrunTheBufferAndSequenceWraps) {
  auto stream = AudioStream::create();
  PacketCollector collector;
  stream->setDelegate(&collector);
  std::vector<uint8_t> frame(2100, 0x5A);

  testing::internal::CaptureStderr();
  stream->RTPPackAndSend(frame.data(), 2037);
  stream->RTPPackAndSend(frame.data(), -1);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(collector.sequences.empty());
  EXPECT_EQ(stream->seqno(), 0);
  EXPECT_NE(logged.find("dropped an encoded frame of 2037 bytes"), std::string::npos) << logged;

  stream->RTPPackAndSend(frame.data(), 2036);
  ASSERT_EQ(collector.packets.size(), 1u);
  EXPECT_EQ(collector.packets[0].size(), 12u + 2036u);
  EXPECT_EQ(collector.packets[0][12], 0x5A);

  collector.keepBytes = false;
  for (int i = 0; i < 65536; ++i) stream->RTPPackAndSend(frame.data(), 1);
  ASSERT_EQ(collector.sequences.size(), 65537u);
  for (size_t i = 1; i < collector.sequences.size(); ++i) {
    ASSERT_EQ(uint16_t(collector.sequences[i - 1] + 1), collector.sequences[i]);
  }
  EXPECT_EQ(collector.sequences[65535], 65535);
  EXPECT_EQ(collector.sequences[65536], 0);
}

}  // namespace
}  // namespace cast
