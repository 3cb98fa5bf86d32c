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
#include <functional>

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
  uint32_t idOf(const std::string& name) {
    for (const auto& d : look_.devices().value_or(std::vector<sys::AudioDevice>{}))
      if (d.name == name) return d.id;
    return 0;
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
  // Connected to a receiver that answers the direct-cast heartbeat, as the whole road's does.
  void connectWithHeartbeats() {
    krlink::KorviaGlobal::setTovyAtvVersion(0);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
    direct_->setAnswerHeartbeats(true);
    ASSERT_TRUE(direct_->start());
    connect(false);
    saidNotAnswering = false;
  }
  // The share's sound is set up on the server and the page says it goes.
  bool soundSetUp() {
    return virtualDevices() == 1 && look_.defaultSinkName() == kDevice &&
           audioButton() == ui::L("CastActive_ShareAudioOn");
  }
  // Virtual seconds (the retries), with the work each starts on the sound server's queue, until
  // `done` holds or `limit` seconds are used up; whether it holds.
  bool secondsUntil(int limit, const std::function<bool()>& done) {
    for (int second = 0; second < limit; ++second) {
      if (done()) return true;
      time.advanceSeconds(1);
      picture();
      sys::soundServerQueue().sync([] {});
      foundation::DispatchQueue::main().drain();
    }
    return done();
  }
  // What any program plays now reaches the receiver: the tone in `toneFile` (1000 Hz).
  void expectToneAtTheReceiver(const std::string& toneFile) {
    const size_t from = rx_->rtpPacketCount();
    const char* args[] = {"paplay", toneFile.c_str(), nullptr};
    pid_t player = 0;
    ASSERT_EQ(
        ::posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(args), environ), 0);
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
        fakeaudio::kToneWait);
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    EXPECT_TRUE(gotTone) << "the receiver heard " << heard << " Hz at " << level << " in "
                         << rx_->rtpPacketCount() - from << " packets";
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
  fakeaudio::writeToneFile(tone, 1000, fakeaudio::kToneSeconds);
  const std::string toneFile = tone.string();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>(row.replyLimit));
    gaveUp = 0;
    connectWithHeartbeats();
    if (HasFatalFailure()) break;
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
    const bool soundSetUp = secondsUntil(60, [&] { return this->soundSetUp(); });
    EXPECT_TRUE(soundSetUp) << virtualDevices() << " virtual device(s), default output "
                            << look_.defaultSinkName().value_or("(none)") << ", the page says "
                            << audioButton();
    EXPECT_EQ(barAudioButton(), ui::L("flotAudioOn"));
    EXPECT_TRUE(choiceStored());

    // What any program plays now reaches the receiver.
    if (soundSetUp) expectToneAtTheReceiver(toneFile);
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

// The sound server killed (SIGKILL) and a new one started on the same socket, as a desktop's
// sound server that crashed and was started again, at each point of a share's life: at the
// program's start (its first look at the server finds none; the new one answers before the
// share, or only once the share runs), at Connect, while Start's set-up waits on the server
// (stopped, then killed), and in the middle of a share whose sound flows; stopped as the program
// starts (its first look gives up on it) or while the share's sound flows, answering later; and
// none at all at the program's start (no socket either), one first started once the share runs.
// What the program had made on the old server went with it; on the new one the share's sound is
// set up again (the virtual device, the default output on it, its recording) and what plays
// reaches the receiver, the share going on meanwhile. While no sound goes the page says that it
// waits (a stopped server is seen within seconds); the user's output stays the one to give back;
// the log says once that the server went away and once that a new one answers.
TEST_F(SoundServerStall, ANewSoundServerGetsTheSharesSoundSetUpAgain) {
  pulse_ = std::make_unique<testsupport::PrivatePulseServer>(
      std::vector<std::string>{"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(*pulse_);
  std::atomic<int> wentAway{0}, newServer{0};
  const uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    wentAway += r.message.find("the sound server went away") != std::string::npos;
    newServer += r.message.find("a new sound server answers") != std::string::npos;
  });
  enum class When {
    AtLaunch,
    AtLaunchUntilShared,
    NoneUntilShared,
    StoppedAtLaunch,
    AtConnect,
    WhileStartWaits,
    MidShare,
    StoppedMidShare
  };
  const struct {
    const char* name;
    When when;
  } rows[] = {
      {"killed at the program's start", When::AtLaunch},
      {"killed at the program's start, back once the share runs", When::AtLaunchUntilShared},
      {"none at the program's start, first started once the share runs", When::NoneUntilShared},
      {"stopped at the program's start", When::StoppedAtLaunch},
      {"killed at Connect", When::AtConnect},
      {"killed while Start's set-up waits on it", When::WhileStartWaits},
      {"killed while the share's sound flows", When::MidShare},
      {"stopped while the share's sound flows", When::StoppedMidShare},
  };
  const auto tone = std::filesystem::temp_directory_path() /
                    ("korvia-restart-tone-" + std::to_string(::getpid()) + ".wav");
  fakeaudio::writeToneFile(tone, 1000, fakeaudio::kToneSeconds);
  // The user's output on a new server (a desktop puts the user's choice back).
  auto startAgain = [&] {
    ASSERT_TRUE(pulse_->start()) << pulse_->startResult();
    ASSERT_TRUE(look_.setDefaultOutputDevice(idOf("Headset")));
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    wentAway = newServer = 0;
    ASSERT_TRUE(look_.setDefaultOutputDevice(idOf("Headset")));
    const bool backOnceShared =
        row.when == When::AtLaunchUntilShared || row.when == When::NoneUntilShared;
    if (row.when == When::AtLaunch || backOnceShared) {
      // The program's first request (the start's removal of what a killed run left) finds no
      // server; a new one answers a moment later, or only once the share runs.
      sys::setAudioOutputBackend(nullptr);
      pulse_->kill();
      // No server ever ran there: no socket either.
      if (row.when == When::NoneUntilShared)
        std::filesystem::remove(std::string(std::getenv("PULSE_SERVER")).substr(5));
      sys::soundServerQueue().sync([] { sys::remove_virtual_output_device(kDevice); });
      if (row.when == When::AtLaunch) startAgain();
    } else if (row.when == When::StoppedAtLaunch) {
      // The first request waits for its limit and gives up; the server answers after that.
      sys::setAudioOutputBackend(nullptr);
      held_ = std::make_unique<testsupport::HeldPulseServer>(*pulse_);
      sys::soundServerQueue().sync([] { sys::remove_virtual_output_device(kDevice); });
      EXPECT_TRUE(held_->stopped()) << "the first request outlasted the hang guard";
      held_.reset();
    } else {
      sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
    }
    connectWithHeartbeats();
    if (HasFatalFailure()) break;
    if (row.when == When::AtConnect) {
      pulse_->kill();
      startAgain();
    }
    if (row.when == When::WhileStartWaits)
      held_ = std::make_unique<testsupport::HeldPulseServer>(*pulse_);
    sharing_->startSharing();
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return panel().connectSucceed_isCastActiveUIVisible(); }, 30s));
    if (row.when == When::MidShare || row.when == When::StoppedMidShare) {
      ASSERT_TRUE(secondsUntil(30, [&] { return soundSetUp(); })) << audioButton();
    }
    if (row.when == When::StoppedMidShare) {
      // Seen stopped by the watch's question left unanswered, in real time.
      held_ = std::make_unique<testsupport::HeldPulseServer>(*pulse_);
      EXPECT_TRUE(RunLoop::runUntil(
          [&] {
            return audioButton() == ui::L("CastActive_ShareAudioWaiting") &&
                   barAudioButton() == ui::L("flotAudioWaiting");
          },
          30s))
          << "the page says " << audioButton() << ", the floating bar " << barAudioButton();
      EXPECT_LT(runFor(10, watching([&] { return badge() == sharing(); })), 10) << badge();
      EXPECT_TRUE(held_->stopped()) << "the test's own steps outlasted the hang guard";
      held_.reset();
      EXPECT_TRUE(
          RunLoop::runUntil([&] { return audioButton() == ui::L("CastActive_ShareAudioOn"); }, 30s))
          << "the page says " << audioButton() << " once the server answers again";
    }
    if (row.when == When::WhileStartWaits || row.when == When::MidShare) {
      pulse_->kill();
      held_.reset();
    }
    if (row.when == When::WhileStartWaits || row.when == When::MidShare || backOnceShared) {
      // The share goes on, and its page says that no sound goes.
      const bool none = row.when == When::NoneUntilShared;
      EXPECT_TRUE(secondsUntil(
          10,
          [&] {
            return audioButton() == ui::L(none ? "CastActive_ShareAudioNoServer"
                                               : "CastActive_ShareAudioWaiting") &&
                   barAudioButton() == ui::L(none ? "flotAudioNoServer" : "flotAudioWaiting");
          }))
          << "the page says " << audioButton() << ", the floating bar " << barAudioButton();
      EXPECT_FALSE(panel().bar().audioButton()->isActive());
      EXPECT_EQ(connection_->defaultAudioId(), 0u)
          << "the gone server's number for the user's output would be given back at quit";
      EXPECT_LT(runFor(10, watching([&] { return badge() == sharing(); })), 10) << badge();
      if (row.when == When::MidShare) {
        ASSERT_TRUE(pulse_->start()) << pulse_->startResult();
      } else {
        startAgain();
      }
    }

    // On the new server the share's sound is set up again within a few seconds, and what
    // plays there reaches the receiver.
    const bool setUp = secondsUntil(10, [&] { return soundSetUp(); });
    EXPECT_TRUE(setUp) << virtualDevices() << " virtual device(s), default output "
                       << look_.defaultSinkName().value_or("(none)") << ", the page says "
                       << audioButton();
    EXPECT_EQ(barAudioButton(), ui::L("flotAudioOn"));
    if (setUp) expectToneAtTheReceiver(tone.string());
    EXPECT_FALSE(saidNotAnswering) << "the receiver was said not to answer";
    // The output to give back at quit is the user's, on the server that runs now.
    EXPECT_EQ(connection_->defaultAudioId(), idOf("Headset"));
    if (row.when == When::MidShare) {
      EXPECT_EQ(wentAway.load(), 1);
      EXPECT_EQ(newServer.load(), 1);
    }

    // Stop: the user's output is back and the device is gone.
    sharing_->stopSharing();
    sys::soundServerQueue().sync([] {});
    EXPECT_EQ(virtualDevices(), 0);
    EXPECT_EQ(look_.defaultSinkName(), "Headset");
    disconnect();
    direct_->stop();
  }
  foundation::removeLogSink(sink);
  std::filesystem::remove(tone);
}

// A sound server that answers but makes no device for the program (it loads no module once it
// runs): nothing of this computer's sound can be recorded, so neither the panel nor the floating
// bar says the sound is on, though the user's choice stays on; the share itself goes on.
TEST_F(SoundServerStall, AServerThatGivesNoDeviceIsNotSaidToShareTheSound) {
  pulse_ = std::make_unique<testsupport::PrivatePulseServer>(std::vector<std::string>{"Speakers"},
                                                             /*moduleLoading=*/false);
  KORVIA_REQUIRE_PULSE(*pulse_);
  sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
  connectWithHeartbeats();
  if (HasFatalFailure()) return;
  sharing_->startSharing();
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return panel().connectSucceed_isCastActiveUIVisible(); }, 30s));
  EXPECT_TRUE(secondsUntil(10,
                           [&] {
                             return audioButton() == ui::L("CastActive_ShareAudioNoDevice") &&
                                    barAudioButton() == ui::L("flotAudioNoDevice");
                           }))
      << "the page says " << audioButton() << ", the floating bar " << barAudioButton();
  EXPECT_FALSE(panel().bar().audioButton()->isActive());
  EXPECT_EQ(virtualDevices(), 0);
  EXPECT_EQ(look_.defaultSinkName(), "Speakers");
  EXPECT_TRUE(choiceStored());
  EXPECT_LT(runFor(10, watching([&] { return badge() == sharing(); })), 10) << badge();
  sharing_->stopSharing();
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(look_.defaultSinkName(), "Speakers");
  disconnect();
  direct_->stop();
}

}  // namespace soundstall
