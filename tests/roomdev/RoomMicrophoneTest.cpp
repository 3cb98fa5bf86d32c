#include "roomdev/RoomMicrophoneSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "roomdev/BYOMAudioManager.h"
#include "roomdev/BYOMManager.h"
#include "roomdev/ByomController.h"
#include "support/PrivatePulseServer.h"
#include "support/PulseRecorder.h"
#include "support/roomfake/RoomControlFake.h"

namespace roomdev {
namespace {

using Clock = std::chrono::steady_clock;

// This program's modules on the server, by kind.
int modulesOf(const char* kind) {
  int n = 0;
  for (const auto& m : sys::PulseAudioOutputBackend().modules().value_or(
           std::vector<sys::PulseAudioOutputBackend::Module>{})) {
    if (m.name == kind && m.argument.find("korvia.virtual_device=1") != std::string::npos) ++n;
  }
  return n;
}

// The room's microphone audio, converted and sent as the microphone path sends it to `port`,
// comes out of the source another program records.
void expectTheRoomsToneRecorded(uint16_t port) {
  testsupport::PulseRecorder recorder(RoomMicrophoneSource::kSourceName);
  ASSERT_TRUE(recorder.running());
  // Protocol A: 16-bit mono at 44100 Hz from the receiver, 10 ms a packet, paced as it comes.
  BYOMAudioManager path("127.0.0.1", port);
  path.reInitResampleHandle(1);
  bool gotTone = false;
  uint64_t sent = 0;
  const auto start = Clock::now();
  while (!gotTone && Clock::now() - start < std::chrono::seconds(10)) {
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    while (sent * 10 < uint64_t(due.count()) + 50) {
      std::vector<int16_t> packet(441);
      for (size_t i = 0; i < packet.size(); ++i) {
        const double t = double(sent * 441 + i) / 44100;
        packet[i] = int16_t(12000 * std::sin(2 * std::numbers::pi * 700 * t));
      }
      path.sendAudioDataToDriver(
          std::span(reinterpret_cast<const uint8_t*>(packet.data()), packet.size() * 2));
      ++sent;
    }
    recorder.listen(10);
    gotTone = recorder.hearsTone(700);
  }
  EXPECT_TRUE(gotTone) << recorder.heard();
}

// The room's microphone audio, converted and sent as the microphone path sends it, comes out
// of the source another program records; stopping takes the source and its feed away.
TEST(RoomMicrophoneTest, TheRoomsAudioIsASourceOtherProgramsRecord) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  RoomMicrophoneSource microphone("127.0.0.1", 0);
  ASSERT_TRUE(microphone.start());
  ASSERT_NE(microphone.port(), 0);
  EXPECT_EQ(modulesOf("module-null-sink"), 1);
  EXPECT_EQ(modulesOf("module-remap-source"), 1);

  expectTheRoomsToneRecorded(microphone.port());

  microphone.stop();
  EXPECT_EQ(microphone.port(), 0);
  EXPECT_EQ(modulesOf("module-remap-source"), 0);
  EXPECT_EQ(modulesOf("module-null-sink"), 0);
  microphone.stop();  // twice is harmless
}

TEST(RoomMicrophoneTest, WithoutASoundServerNothingIsMade) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/korvia/native", 1);
  RoomMicrophoneSource microphone("127.0.0.1", 0);
  EXPECT_FALSE(microphone.start());
  EXPECT_FALSE(microphone.isRunning());
  EXPECT_EQ(microphone.port(), 0);
  ::unsetenv("PULSE_SERVER");
}

// A run killed while the room microphone was on leaves the source and its feed; the next
// start removes both.
TEST(RoomMicrophoneTest, WhatAKilledRunLeftIsRemoved) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  ASSERT_TRUE(sys::PulseAudioOutputBackend().createVirtualInputDevice(
      RoomMicrophoneSource::kSourceName, RoomMicrophoneSource::kFeedSinkName, "left behind"));
  ASSERT_EQ(modulesOf("module-remap-source"), 1);
  RoomMicrophoneSource::removeLeftovers();
  EXPECT_EQ(modulesOf("module-remap-source"), 0);
  EXPECT_EQ(modulesOf("module-null-sink"), 0);
}

// The sound server killed while the room microphone is on, and a new one started on the same
// socket: the source and its feed went with the old server and are made again on the new one,
// where other programs record the room's audio as before. Turned off, they go.
TEST(RoomMicrophoneTest, ANewSoundServerGetsTheSourceAgain) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
  RoomMicrophoneSource microphone("127.0.0.1", 0);
  ASSERT_TRUE(microphone.start());
  server.kill();
  ASSERT_TRUE(server.start()) << server.startResult();
  // Made again within the tries of a second each; the bound only ends a run that never does.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (modulesOf("module-remap-source") != 1 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(modulesOf("module-remap-source"), 1) << "no source on the new server";
  EXPECT_EQ(modulesOf("module-null-sink"), 1);
  expectTheRoomsToneRecorded(microphone.port());

  microphone.stop();
  EXPECT_EQ(modulesOf("module-remap-source"), 0);
  EXPECT_EQ(modulesOf("module-null-sink"), 0);
  sys::setAudioOutputBackend(nullptr);
}

// The room microphone turned on while the sound server does not answer: stopped past its
// reply limit, or killed and not started again yet. The microphone is on and says it waits; the
// source comes once a server answers, where other programs record the room's audio, and the
// wait ends. Turned off while it waits, it is off, and on again it waits afresh.
TEST(RoomMicrophoneTest, TurnedOnWhileNoSoundServerAnswersTheSourceComesWithOne) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed, not started again yet" : "stopped");
    testsupport::PrivatePulseServer server({"Speakers"});
    KORVIA_REQUIRE_PULSE(server);
    // The program's reply limit is 10 s; a shorter one gives up sooner, and nothing else changes.
    sys::setAudioOutputBackend(
        std::make_shared<sys::PulseAudioOutputBackend>(std::chrono::seconds(1)));
    std::mutex mutex;
    std::vector<bool> waits;
    auto told = [&] {
      std::lock_guard lock(mutex);
      return waits;
    };
    RoomMicrophoneSource microphone("127.0.0.1", 0, [&](bool w) {
      std::lock_guard lock(mutex);
      waits.push_back(w);
    });
    {
      std::optional<testsupport::HeldPulseServer> held;
      if (killed) {
        server.kill();
      } else {
        held.emplace(server);
      }
      // On the sound server's queue in the program, which this holds as the server does.
      EXPECT_TRUE(microphone.start());
      ASSERT_TRUE(!held || held->stopped());
      if (killed) {
        microphone.stop();
        EXPECT_FALSE(microphone.isRunning());
        EXPECT_EQ(told(), (std::vector<bool>{true, false}));
        EXPECT_TRUE(microphone.start());
      }
    }
    if (killed) {
      ASSERT_TRUE(server.start()) << server.startResult();
    }
    // Tried each second; the bound only ends a run that never makes it.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (modulesOf("module-remap-source") != 1 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(modulesOf("module-remap-source"), 1) << "no source once the server answered";
    sys::soundServerQueue().sync([] {});
    EXPECT_EQ(told(), killed ? (std::vector<bool>{true, false, true, false})
                             : (std::vector<bool>{true, false}));
    expectTheRoomsToneRecorded(microphone.port());
    microphone.stop();
    sys::setAudioOutputBackend(nullptr);
  }
}

// Turned off while the sound server is stopped after the source was made: the removal goes
// unanswered, and the source and its feed go once the server answers again, instead of staying
// there for other programs to pick until the next launch.
TEST(RoomMicrophoneTest, TurnedOffWhileTheSoundServerIsStoppedTheSourceGoesOnceItAnswers) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  // The program's reply limit is 10 s; a shorter one gives up sooner, and nothing else changes.
  sys::setAudioOutputBackend(
      std::make_shared<sys::PulseAudioOutputBackend>(std::chrono::seconds(1)));
  RoomMicrophoneSource microphone("127.0.0.1", 0);
  ASSERT_TRUE(microphone.start());
  ASSERT_EQ(modulesOf("module-remap-source"), 1);
  {
    testsupport::HeldPulseServer held(server);
    microphone.stop();
    EXPECT_FALSE(microphone.isRunning());
    sys::soundServerQueue().sync([] {});
    ASSERT_TRUE(held.stopped()) << "the test's own steps outlasted the hang guard";
  }
  // Looked for again each second; the bound only ends a run that never removes them.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (modulesOf("module-remap-source") != 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(modulesOf("module-remap-source"), 0) << "the source stayed once the server answered";
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(modulesOf("module-null-sink"), 0);
  sys::setAudioOutputBackend(nullptr);
}

// A receiver that lets the room microphone through, and a manager started with it.
struct RoomAllowingTheMicrophone {
  roomfake::FakeProtocolAReceiver control;
  ByomController controller{configFor(control)};
  BYOMManager manager{dependenciesFor(controller)};

  RoomAllowingTheMicrophone() {
    control.setAnswer("", "1");
    control.setDecisionOnRequest("byom_rx_allow");
    manager.startBYOM("127.0.0.1");
  }
  static ByomController::Config configFor(roomfake::FakeProtocolAReceiver& receiver) {
    ByomController::Config cc;
    cc.protocolA.port = receiver.port();
    return cc;
  }
  static BYOMManager::Dependencies dependenciesFor(ByomController& c) {
    BYOMManager::Dependencies d;
    d.controller = &c;
    d.microphonePort = 0;  // the system picks the source's port
    return d;
  }
};

// The room microphone's source is there from the microphone's start to its stop.
TEST(RoomMicrophoneTest, TheSourceLivesWhileTheRoomMicrophoneIsOn) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  RoomAllowingTheMicrophone room;
  auto& control = room.control;
  auto& manager = room.manager;
  manager.openBYOM(false, true);
  ASSERT_TRUE(control.waitCommand(kByomMicStart));
  // The source is made on the sound server's queue.
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(modulesOf("module-remap-source"), 1);
  manager.closeBYOM(false, true);
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(modulesOf("module-remap-source"), 0);
  EXPECT_EQ(modulesOf("module-null-sink"), 0);
  manager.stopBYOM();
}

// The sound server does not answer as the room microphone is turned on (the camera button, on
// the window's thread): the call returns while the server is still stopped, and the source is
// there once the server answers. Turned off, it goes.
TEST(RoomMicrophoneTest, TurningTheMicrophoneOnNeverWaitsForTheSoundServer) {
  testsupport::PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  RoomAllowingTheMicrophone room;
  auto& control = room.control;
  auto& manager = room.manager;
  {
    testsupport::HeldPulseServer held(server);
    manager.openBYOM(false, true);
    EXPECT_TRUE(held.stopped()) << "turning the microphone on waited for the stopped server";
    ASSERT_TRUE(control.waitCommand(kByomMicStart));
  }
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(modulesOf("module-remap-source"), 1)
      << "the source was not there once the server answered: it was asked for on the caller's "
         "thread while the server was stopped, and given up";
  {
    testsupport::HeldPulseServer held(server);
    manager.closeBYOM(false, true);
    EXPECT_TRUE(held.stopped()) << "turning the microphone off waited for the stopped server";
  }
  sys::soundServerQueue().sync([] {});
  EXPECT_EQ(modulesOf("module-remap-source"), 0);
  manager.stopBYOM();
}

}  // namespace
}  // namespace roomdev
