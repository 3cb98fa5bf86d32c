#include "preview/KRCAudioStreamPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/PrivatePulseServer.h"
#include "support/PulseRecorder.h"

namespace {

// An output that records what is enqueued; the test hands buffers back.
struct FakeOutput : preview::PcmOutputQueue {
  struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    preview::PcmOutputQueue::Returned returned;
    void add(std::string e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    std::vector<std::string> take() {
      std::lock_guard lock(mutex);
      return std::exchange(events, {});
    }
  };
  explicit FakeOutput(Log& log) : log(log) {}
  bool start() override {
    log.add("start");
    return true;
  }
  bool enqueue(int buffer, std::vector<uint8_t> bytes) override {
    log.add("buffer" + std::to_string(buffer) + "=" + std::string(bytes.begin(), bytes.end()));
    return true;
  }
  void stop() override { log.add("stop"); }
  Log& log;
};

using Events = std::vector<std::string>;

class AudioPlayerTest : public ::testing::Test {
 protected:
  AudioPlayerTest()
      : player_({44100, 2, 16},
                [this](const preview::PcmFormat&, preview::PcmOutputQueue::Returned returned) {
                  log_.returned = std::move(returned);
                  return std::make_unique<FakeOutput>(log_);
                }) {}
  void play(const std::string& s) {
    player_.play(std::vector<uint8_t>(s.begin(), s.end()));
    player_.waitForQueue();
  }
  void giveBack(int buffer) {
    log_.returned(buffer);
    player_.waitForQueue();
  }

  FakeOutput::Log log_;
  preview::KRCAudioStreamPlayer player_;
};

TEST_F(AudioPlayerTest, ThreeBuffersInFlightAndAFourthChunkWaits) {
  play("a");
  play("b");
  play("c");
  EXPECT_EQ(log_.take(), (Events{"start", "buffer0=a", "buffer1=b", "buffer2=c"}));
  play("d");
  EXPECT_EQ(log_.take(), Events{});
  EXPECT_EQ(player_.waitingChunks(), 1u);
  giveBack(0);
  EXPECT_EQ(log_.take(), (Events{"buffer0=d"}));
}

TEST_F(AudioPlayerTest, AReturnedBufferWithNothingWaitingLowersTheCount) {
  play("a");
  play("b");
  play("c");
  giveBack(1);
  EXPECT_EQ(player_.enqueueDataCount(), 2);
  play("e");
  EXPECT_EQ(log_.take(), (Events{"start", "buffer0=a", "buffer1=b", "buffer2=c", "buffer1=e"}));
}

TEST_F(AudioPlayerTest, StopBeforeAnyChunkAndAfterIt) {
  player_.stop();
  EXPECT_EQ(log_.take(), (Events{"stop"}));
  EXPECT_FALSE(player_.hasOutput());
  play("a");  // a stopped player plays nothing more
  player_.stop();
  EXPECT_EQ(log_.take(), Events{});
}

TEST(AudioPlayerNullSinkTest, WithoutAnOutputNothingPlays) {
  preview::KRCAudioStreamPlayer player(
      {44100, 2, 16}, [](const preview::PcmFormat&, preview::PcmOutputQueue::Returned) {
        return std::unique_ptr<preview::PcmOutputQueue>();
      });
  player.play({1, 2, 3});
  player.waitForQueue();
  EXPECT_FALSE(player.hasOutput());
}

// The receiver's sound, as the host hands it to the preview's player (16-bit stereo, 10 ms a
// chunk, paced as it comes), comes out of the speakers another program records; the tone played
// continues from `sent` chunks on. False when it never does.
bool tonePlays(shell::KRPreviewAudioPlayer& player, double frequency, uint64_t& sent) {
  testsupport::PulseRecorder speakers("Speakers.monitor");
  if (!speakers.running()) return false;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t first = sent;
  // The bound only ends a run that never plays.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    while ((sent - first) * 10 < uint64_t(due.count()) + 50) {
      std::vector<int16_t> chunk(441 * 2);
      for (size_t i = 0; i < 441; ++i) {
        const double t = double(sent * 441 + i) / 44100;
        chunk[2 * i] = chunk[2 * i + 1] =
            int16_t(12000 * std::sin(2 * std::numbers::pi * frequency * t));
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
      player.play(std::vector<uint8_t>(bytes, bytes + chunk.size() * 2));
      ++sent;
    }
    speakers.listen(10);
    if (speakers.hearsTone(frequency)) return true;
  }
  ADD_FAILURE() << speakers.heard();
  return false;
}

// The sound server killed while the preview plays the receiver's sound, and a new one started on
// the same socket: the preview's sound comes out of the new server's speakers. A server that
// stops answering holds no one who plays or stops the preview.
TEST(PreviewSoundTest, ANewSoundServerPlaysThePreviewsSoundAgain) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
  preview::KRPreviewAudioPlayers players;  // the host's
  auto player = players.makePlayer(44100, 2, 16);
  uint64_t sent = 0;
  EXPECT_TRUE(tonePlays(*player, 440, sent)) << "no sound on the first server";
  server.kill();
  ASSERT_TRUE(server.start()) << server.startResult();
  EXPECT_TRUE(tonePlays(*player, 660, sent)) << "the preview stayed silent on the new server";
  {
    testsupport::HeldPulseServer held(server);
    // More than the server's buffer takes.
    for (int i = 0; i < 500; ++i) player->play(std::vector<uint8_t>(1764, 0));
    player->stop();
    EXPECT_TRUE(held.stopped()) << "stopping the preview waited for the stopped server";
  }
  player.reset();
  sys::setAudioOutputBackend(nullptr);
}

}  // namespace
