#include "preview/KRCAudioStreamPlayer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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

}  // namespace
