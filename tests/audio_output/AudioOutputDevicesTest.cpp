#include "platform/system/AudioOutputDevices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/PrivatePulseServer.h"

extern char** environ;

namespace sys {
namespace {

using testsupport::PrivatePulseServer;

// The switching rules, run against whichever back end the fixture installs.
void expectSwitchingRules(const char* previousName) {
  const uint32_t previous = get_output_device_id();
  ASSERT_NE(previous, 0u);
  EXPECT_EQ(previous, audioDeviceIdByName(previousName));

  EXPECT_TRUE(audio_device_exists("VozeZuvur"));
  EXPECT_FALSE(audio_device_exists("VOZEZUVUR")) << "names differ in case";
  EXPECT_FALSE(audio_device_exists("Voze"));
  EXPECT_FALSE(audio_device_exists(""));
  EXPECT_EQ(audioDeviceIdByName("nothing like it"), 0u);

  testing::internal::CaptureStdout();
  set_output_device_by_name("VozeZuvur");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("cheers, set output device id success!!!"), std::string::npos);
  EXPECT_EQ(get_output_device_id(), audioDeviceIdByName("VozeZuvur"));

  // An unknown name passes 0, which the system refuses: the default stays.
  testing::internal::CaptureStdout();
  set_output_device_by_name("no such device");
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "set_output_device_id-------0 , property_size = 4 \n");
  EXPECT_EQ(get_output_device_id(), audioDeviceIdByName("VozeZuvur"));

  set_output_device_id(previous);
  EXPECT_EQ(get_output_device_id(), previous) << "restored";
}

class AudioOutputRegistryTest : public testing::Test {
 protected:
  void SetUp() override { setAudioOutputBackend(registry_); }
  void TearDown() override { setAudioOutputBackend(nullptr); }
  std::shared_ptr<InProcessAudioDeviceRegistry> registry_ =
      std::make_shared<InProcessAudioDeviceRegistry>();
};

TEST_F(AudioOutputRegistryTest, FindSetGetAndRestore) {
  registry_->addDevice("Built-in Output");
  registry_->addDevice("vozezuvur");
  registry_->addDevice("VozeZuvur");
  expectSwitchingRules("Built-in Output");
}

TEST_F(AudioOutputRegistryTest, TwoDevicesWithOneNameGiveTheFirst) {
  registry_->addDevice("Speakers");
  const uint32_t first = registry_->addDevice("VozeZuvur");
  registry_->addDevice("VozeZuvur");
  EXPECT_EQ(audioDeviceIdByName("VozeZuvur"), first);
  set_output_device_by_name("VozeZuvur");
  EXPECT_EQ(get_output_device_id(), first);
}

TEST_F(AudioOutputRegistryTest, NoDevicesMeansNothingToSwitch) {
  EXPECT_EQ(get_output_device_id(), 0u);
  EXPECT_FALSE(audio_device_exists("VozeZuvur"));
  set_output_device_by_name("VozeZuvur");
  EXPECT_EQ(get_output_device_id(), 0u);
}

TEST(AudioOutputPulseTest, FindSetGetAndRestoreOnAPrivateServer) {
  PrivatePulseServer server({"Speakers", "vozezuvur", "VozeZuvur"});
  if (!server.ready()) GTEST_SKIP() << "pulseaudio is not available here";
  auto backend = std::make_shared<PulseAudioOutputBackend>();
  setAudioOutputBackend(backend);
  auto list = backend->devices();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<AudioDevice>{{1, "Speakers"}, {2, "vozezuvur"}, {3, "VozeZuvur"}}));
  expectSwitchingRules("Speakers");
  setAudioOutputBackend(nullptr);
}

TEST(AudioOutputPulseTest, NoServerMeansNoPulseBackend) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/korvia/native", 1);
  EXPECT_FALSE(PulseAudioOutputBackend().isAvailable());
  EXPECT_FALSE(PulseAudioOutputBackend().devices().has_value());
  EXPECT_FALSE(PulseAudioOutputBackend().setDefaultOutputDevice(1));
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace sys
