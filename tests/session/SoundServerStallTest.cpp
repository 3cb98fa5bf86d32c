// A sound server that stops answering as Start is pressed (a private PulseAudio stopped by
// SIGSTOP), through the real connected screen and sharing to the fake receiver on loopback (its
// text and direct-cast channels), on virtual time. The window answers while the server is
// stopped; the share goes on, and its page says that its sound waits instead of "Share Audio:
// On"; once the server answers again the share's sound is set up (the virtual device, the
// default output on it) and what plays reaches the receiver.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "session/SharePanelFixture.h"
#include "session/TopFloatingBarController.h"
#include "support/PrivatePulseServer.h"
#include "support/audiofake/FakeAudioReceiver.h"

extern char** environ;

namespace soundstall {

using foundation::RunLoop;
using namespace std::chrono_literals;

constexpr const char* kDevice = "VozeZuvur";
constexpr const char* kChoiceKey = "KorviaMacShareAudioEnabled";

class SoundServerStall : public sessiontest::SharePanelFixture {
 protected:
  SoundServerStall() : SharePanelFixture("127.0.52.2", "127.0.52.1") {}

  void TearDown() override {
    held_.reset();  // the server answers again, wherever the test stopped
    SharePanelFixture::TearDown();
    pulse_.reset();
  }

  std::string audioButton() { return panel().castActiveShareAudioButton()->text().toStdString(); }
  std::string barAudioButton() {
    return panel().bar().audioButton()->titleLabel()->text().toStdString();
  }
  int virtualDevices() {
    int n = 0;
    for (const auto& d : look_.devices().value_or(std::vector<sys::AudioDevice>{}))
      n += d.name == kDevice;
    return n;
  }
  // The user's choice of sharing audio as stored: on unless the user turned it off.
  bool choiceStored() {
    return !defaults_->hasKey(kChoiceKey) || defaults_->boolForKey(kChoiceKey);
  }

  std::unique_ptr<testsupport::PrivatePulseServer> pulse_;
  std::unique_ptr<testsupport::HeldPulseServer> held_;
  sys::PulseAudioOutputBackend look_;  // the test's own look at the server, once it answers
};

// Stopped as Start is pressed, the server answers again while the share's set-up still waits for
// it (no limit of the program's own: the client library's 30 s, well past the steps before the
// server answers), or only after the set-up gave up on it (the program's own limit), in which
// case the set-up is tried again.
TEST_F(SoundServerStall, TheWindowAnswersTheShareGoesOnWithoutSoundAndTheSoundComesBack) {
  pulse_ = std::make_unique<testsupport::PrivatePulseServer>(std::vector<std::string>{"Speakers"});
  KORVIA_REQUIRE_PULSE(*pulse_);
  std::atomic<int> gaveUp{0};
  const uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    gaveUp += r.message.find("did not answer within") != std::string::npos;
  });
  struct Row {
    const char* name;
    std::chrono::milliseconds replyLimit;
    bool untilGivenUp;  // the server stays stopped until the set-up has given up on it
  };
  const Row rows[] = {
      {"answering again while the set-up waits", 5min, false},
      {"answering again after the set-up gave up", sys::PulseAudioOutputBackend::kReplyLimit, true},
  };
  const auto tone = std::filesystem::temp_directory_path() /
                    ("korvia-stall-tone-" + std::to_string(::getpid()) + ".wav");
  fakeaudio::writeToneFile(tone, 1000, 8);
  const std::string toneFile = tone.string();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>(row.replyLimit));
    gaveUp = 0;
    krlink::KorviaGlobal::setTovyAtvVersion(0);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
    direct_->setAnswerHeartbeats(true);
    ASSERT_TRUE(direct_->start());
    connect(false);
    if (HasFatalFailure()) break;
    saidNotAnswering = false;
    const size_t packetsBefore = rx_->rtpPacketCount();

    // Start, the server stopped as it is pressed; the window's next turn is queued with it.
    held_ = std::make_unique<testsupport::HeldPulseServer>(*pulse_);
    std::atomic<bool> answered{false};
    bool answeredWhileStopped = false;
    foundation::DispatchQueue::main().async([&] {
      answeredWhileStopped = held_->stopped();
      answered = true;
    });
    sharing_->startSharing();
    ASSERT_TRUE(RunLoop::runUntil([&] { return answered.load(); }, 2 * held_->kHoldLimit));
    EXPECT_TRUE(answeredWhileStopped)
        << "the window did not answer while the sound server was stopped"
        << (held_->resumedByGuard() ? " (it answered once the hang guard let the server go)" : "");
    if (row.untilGivenUp) {
      ASSERT_TRUE(RunLoop::runUntil([&] { return gaveUp.load() > 0; }, 2 * held_->kHoldLimit))
          << "the set-up never gave up on the stopped server";
    }

    // The share goes on: its panel opens and its pictures reach the receiver. Its page says
    // that no sound goes, and none does; the user's choice stays as it was.
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return panel().connectSucceed_isCastActiveUIVisible(); }, 30s));
    EXPECT_LT(runFor(10, watching([&] { return badge() == sharing(); })), 10) << badge();
    EXPECT_TRUE(held_->stopped()) << "the test's own steps outlasted the hang guard";
    EXPECT_EQ(audioButton(), ui::L("CastActive_ShareAudioWaiting"));
    EXPECT_EQ(barAudioButton(), ui::L("flotAudioWaiting"));
    EXPECT_FALSE(panel().bar().audioButton()->isActive());
    EXPECT_EQ(rx_->rtpPacketCount(), packetsBefore)
        << "sound went out while the page said it waits";
    EXPECT_TRUE(choiceStored());

    // The server answers: the device is made and the default output is on it, a virtual second
    // at a time (the set-up's retries) and the work each starts on the sound server's queue.
    held_->resume();
    auto setUp = [&] {
      return virtualDevices() == 1 && look_.defaultSinkName() == kDevice &&
             audioButton() == ui::L("CastActive_ShareAudioOn");
    };
    bool soundSetUp = false;
    for (int second = 0; second < 60 && !(soundSetUp = setUp()); ++second) {
      time.advanceSeconds(1);
      picture();
      sys::soundServerQueue().sync([] {});
      foundation::DispatchQueue::main().drain();
    }
    EXPECT_TRUE(soundSetUp) << virtualDevices() << " virtual device(s), default output "
                            << look_.defaultSinkName().value_or("(none)") << ", the page says "
                            << audioButton();
    EXPECT_EQ(barAudioButton(), ui::L("flotAudioOn"));
    EXPECT_TRUE(choiceStored());

    // What any program plays now reaches the receiver.
    if (soundSetUp) {
      const size_t from = rx_->rtpPacketCount();
      const char* args[] = {"paplay", toneFile.c_str(), nullptr};
      pid_t player = 0;
      ASSERT_EQ(
          ::posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(args), environ),
          0);
      // The sound server plays in real time, and the stream takes its input at the clock's pace:
      // the virtual clock follows the real one while the tone plays.
      auto followedTo = std::chrono::steady_clock::now();
      auto followRealTime = [&] {
        const auto now = std::chrono::steady_clock::now();
        time.advance(std::chrono::duration_cast<foundation::Duration>(now - followedTo));
        followedTo = now;
      };
      double heard = 0, level = 0;
      size_t checkedAt = from;
      const bool gotTone = RunLoop::runUntil(
          [&] {
            followRealTime();
            if (rx_->rtpPacketCount() < checkedAt + 25) return false;
            checkedAt = rx_->rtpPacketCount();
            auto left = fakeaudio::decodeLeft(rx_->rtpPacketsFrom(from));
            if (!left || left->size() < 22050) return false;
            const std::vector<float> tail(left->end() - 22050, left->end());
            heard = fakeaudio::FakeAudioReceiver::dominantFrequency(tail);
            level = fakeaudio::FakeAudioReceiver::rms(tail);
            return std::abs(heard - 1000) < 10 && level > 0.1;
          },
          20s);
      ::kill(player, SIGTERM);
      ::waitpid(player, nullptr, 0);
      EXPECT_TRUE(gotTone) << "the receiver heard " << heard << " Hz at " << level << " in "
                           << rx_->rtpPacketCount() - from << " packets";
    }
    EXPECT_FALSE(saidNotAnswering) << "the receiver was said not to answer";

    // Stop: the output is the user's again and the device is gone.
    sharing_->stopSharing();
    sys::soundServerQueue().sync([] {});
    EXPECT_EQ(virtualDevices(), 0);
    EXPECT_EQ(look_.defaultSinkName(), "Speakers");
    held_.reset();
    disconnect();
    direct_->stop();
  }
  foundation::removeLogSink(sink);
  std::filesystem::remove(tone);
}

}  // namespace soundstall
