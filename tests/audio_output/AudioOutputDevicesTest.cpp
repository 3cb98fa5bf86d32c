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

extern char** environ;

namespace sys {
namespace {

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

// A private PulseAudio server with null sinks, reached only through PULSE_SERVER.
class PrivatePulseServer {
 public:
  PrivatePulseServer() {
    dir_ = std::filesystem::temp_directory_path() / ("korvia-pulse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "run");
    const std::string socket = (dir_ / "native").string();
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disable-shm",
        "--log-target=stderr",
        "-L",
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        "-L",
        "module-null-sink sink_name=Speakers",
        "-L",
        "module-null-sink sink_name=vozezuvur",
        "-L",
        "module-null-sink sink_name=VozeZuvur"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server keeps its state in the private folder, not the user's.
    std::vector<std::string> env = {
        "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
        "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ == 0) return;
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // Wait for the server to answer (it starts in well under a second).
    PulseAudioOutputBackend probe;
    for (int i = 0; i < 100 && !ready_; ++i) {
      ready_ =
          probe.isAvailable() && probe.devices().value_or(std::vector<AudioDevice>{}).size() == 3;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PrivatePulseServer() {
    ::unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

TEST(AudioOutputPulseTest, FindSetGetAndRestoreOnAPrivateServer) {
  PrivatePulseServer server;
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
