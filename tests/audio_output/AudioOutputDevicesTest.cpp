#include "platform/system/AudioOutputDevices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/system/AudioOutputGuard.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "platform/system/PulseAudioStream.h"
#include "support/PrivatePulseServer.h"
#include "support/TempFolder.h"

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
  KORVIA_REQUIRE_PULSE(server);
  auto backend = std::make_shared<PulseAudioOutputBackend>();
  setAudioOutputBackend(backend);
  auto list = backend->devices();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<AudioDevice>{{1, "Speakers"}, {2, "vozezuvur"}, {3, "VozeZuvur"}}));
  expectSwitchingRules("Speakers");
  setAudioOutputBackend(nullptr);
}

// The null sinks this program loaded on the server, by sink name.
std::vector<std::string> virtualSinks(PulseAudioOutputBackend& pulse) {
  std::vector<std::string> names;
  for (const auto& m : pulse.modules().value_or(std::vector<PulseAudioOutputBackend::Module>{})) {
    if (m.name == "module-null-sink" &&
        m.argument.find("korvia.virtual_device=1") != std::string::npos)
      names.push_back(m.argument.substr(0, m.argument.find(' ')));
  }
  return names;
}

// Sharing's round: the device is made, the default output goes to it and back, and removing
// it leaves the server as it was.
TEST(AudioOutputPulseTest, VirtualDeviceIsMadeSwitchedToAndRemoved) {
  PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  auto backend = std::make_shared<PulseAudioOutputBackend>();
  setAudioOutputBackend(backend);
  EXPECT_FALSE(virtual_output_device_monitor("VozeZuvur"));

  ASSERT_TRUE(create_virtual_output_device("VozeZuvur"));
  EXPECT_EQ(virtual_output_device_monitor("VozeZuvur"), "VozeZuvur.monitor");
  EXPECT_EQ(virtualSinks(*backend), std::vector<std::string>{"sink_name=VozeZuvur"});
  const uint32_t speakers = get_output_device_id();
  set_output_device_by_name("VozeZuvur");
  EXPECT_EQ(backend->defaultSinkName(), "VozeZuvur");

  // Removed while still the default: the output the user had comes back.
  remove_virtual_output_device("VozeZuvur");
  EXPECT_TRUE(virtualSinks(*backend).empty());
  EXPECT_FALSE(audio_device_exists("VozeZuvur"));
  EXPECT_FALSE(virtual_output_device_monitor("VozeZuvur"));
  EXPECT_EQ(backend->defaultSinkName(), "Speakers");
  EXPECT_EQ(get_output_device_id(), speakers);
  setAudioOutputBackend(nullptr);
}

// A run of the program that shares (makes the device and switches the default output to it)
// and is then killed, as a process of its own: this test binary started again, with
// KORVIA_AUDIO_RUN saying how it runs. Not a fork of the test: the sound server's client
// library does not work in a fork of a process that has used it.
//   "unguarded": its guard cannot start (a program that is not there); it kills itself once
//                it has switched.
//   "sharing":   with its guard; it logs into KORVIA_AUDIO_RUN_LOG, and waits to be killed.
// It writes one byte on its descriptor 3 once it has switched: 1 when it made the device.
class ProgramRun : public testing::Environment {
 public:
  void SetUp() override {
    const char* mode = std::getenv("KORVIA_AUDIO_RUN");
    if (!mode) return;
    if (std::string(mode) == "unguarded") {
      AudioOutputGuard::setProgram("/nonexistent/korvia-output-guard");
      PulseAudioOutputBackend run;
      char made = run.createVirtualOutputDevice("VozeZuvur") ? 1 : 0;
      if (made) {
        for (const auto& d : run.devices().value_or(std::vector<AudioDevice>{}))
          if (d.name == "VozeZuvur") run.setDefaultOutputDevice(d.id);
      }
      (void)!::write(3, &made, 1);
      ::raise(SIGKILL);
    }
    // The program's log, line by line, where the test reads it.
    auto log = std::make_shared<std::ofstream>(std::getenv("KORVIA_AUDIO_RUN_LOG"));
    foundation::addLogSink(
        [log](const foundation::LogRecord& record) { *log << record.message << std::endl; });
    AudioOutputGuard::setProgram(KORVIA_OUTPUT_GUARD);
    setAudioOutputBackend(std::make_shared<PulseAudioOutputBackend>());
    char made = create_virtual_output_device("VozeZuvur") ? 1 : 0;
    set_output_device_by_name("VozeZuvur");
    (void)!::write(3, &made, 1);
    for (;;) ::pause();
  }
};
[[maybe_unused]] const auto* const kProgramRun = testing::AddGlobalTestEnvironment(new ProgramRun);

// Starts a run (see ProgramRun); its pid, and in `made` the byte it wrote once it had switched
// (none when it ended without writing).
pid_t startProgramRun(const std::string& mode, const std::filesystem::path& log,
                      std::optional<char>& made) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("KORVIA_AUDIO_RUN=" + mode);
  env.push_back("KORVIA_AUDIO_RUN_LOG=" + log.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  made.reset();
  if (pid > 0 && ::read(ready[0], &byte, 1) == 1) made = byte;
  ::close(ready[0]);
  return pid;
}

// A run killed while sharing whose guard could not act leaves its device, maybe as the default
// output; the next run finds it by name and removes it. Only this program's devices are touched.
TEST(AudioOutputPulseTest, DeviceLeftByAKilledRunIsRemovedAtTheNextStart) {
  struct Case {
    const char* what;
    bool madeByUs;         // else someone else's sink of that name
    const char* userPick;  // where the user put the default output after the kill, if anywhere
    const char* defaultAfter;
    bool removed;
  };
  const Case cases[] = {
      {"left as the default", true, nullptr, "Headset", true},
      {"the user moved on meanwhile", true, "Speakers", "Speakers", true},
      {"not ours", false, nullptr, "VozeZuvur", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivatePulseServer server({"Speakers", "Headset"});
    KORVIA_REQUIRE_PULSE(server);
    PulseAudioOutputBackend pulse;
    // Not the first sink, which the server would fall back to by itself.
    ASSERT_TRUE(pulse.setDefaultOutputDevice(2));  // Headset
    if (c.madeByUs) {
      // A run that makes the device, switches to it and is killed before it can clean up; its
      // guard could not start (a program that is not there), so only the next start can.
      std::optional<char> made;
      const pid_t child = startProgramRun("unguarded", {}, made);
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(made, char(1));
    } else {
      const char* args[] = {"pactl", "load-module", "module-null-sink", "sink_name=VozeZuvur",
                            nullptr};
      pid_t pid = 0;
      ASSERT_EQ(::posix_spawnp(&pid, "pactl", nullptr, nullptr, const_cast<char**>(args), environ),
                0);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      for (const auto& d : pulse.devices().value_or(std::vector<AudioDevice>{}))
        if (d.name == "VozeZuvur") pulse.setDefaultOutputDevice(d.id);
    }
    ASSERT_EQ(pulse.defaultSinkName(), "VozeZuvur");
    if (c.userPick) {
      ASSERT_TRUE(pulse.setDefaultOutputDevice(1));  // Speakers
    }

    // The next start.
    setAudioOutputBackend(std::make_shared<PulseAudioOutputBackend>());
    remove_virtual_output_device("VozeZuvur");
    EXPECT_EQ(audio_device_exists("VozeZuvur"), !c.removed);
    EXPECT_EQ(pulse.defaultSinkName(), std::string(c.defaultAfter));
    setAudioOutputBackend(nullptr);
  }
}

template <typename Done>
bool pollUntil(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A sharing program killed by SIGKILL, which nothing in it can catch: its guard puts the
// default output back and removes the device (how soon: bench/output_guard), leaving alone an
// output the user picked meanwhile. A guard killed first (kill -9 from outside, while sharing) is
// replaced at once by a new one over the same device, which the program logs; the replacement is
// watched the same way, and gives the sound back when the program is killed after all.
TEST(AudioOutputPulseTest, KilledWhileSharingTheGuardGivesTheSoundBack) {
  struct Case {
    const char* what;
    const char* userPick;  // where the user put the default output before the kill, if anywhere
    int guardKills;        // times the guard is killed before the program
    const char* defaultAfter;
  };
  const Case cases[] = {
      {"killed with the output on the device", nullptr, 0, "Headset"},
      {"the user moved on meanwhile", "Speakers", 0, "Speakers"},
      {"its guard killed twice before", nullptr, 2, "Headset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivatePulseServer server({"Speakers", "Headset"});
    KORVIA_REQUIRE_PULSE(server);
    testsupport::TempFolder folder("guard");
    const std::filesystem::path logFile = folder.path / "log";
    PulseAudioOutputBackend pulse;
    // Not the first sink, which the server would fall back to by itself.
    ASSERT_TRUE(pulse.setDefaultOutputDevice(2));  // Headset
    // What sharing does: the device is made, then the default output goes to it.
    std::optional<char> made;
    const pid_t child = startProgramRun("sharing", logFile, made);
    ASSERT_GT(child, 0);
    if (made != char(1)) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    ASSERT_EQ(made, char(1));
    ASSERT_EQ(pulse.defaultSinkName(), "VozeZuvur");
    if (c.userPick) {
      ASSERT_TRUE(pulse.setDefaultOutputDevice(1));  // Speakers
    }

    auto guards = server.processesOf(KORVIA_OUTPUT_GUARD);
    ASSERT_EQ(guards.size(), 1u);
    for (int kill = 1; kill <= c.guardKills; ++kill) {
      SCOPED_TRACE("guard kill " + std::to_string(kill));
      const std::filesystem::path killed = guards[0];
      ASSERT_EQ(::kill(std::stoi(killed.filename().string()), SIGKILL), 0);
      // Once the program has logged the new guard's start, the new guard alone is running
      // (the copy that hands over to it has ended).
      auto count = [&](const std::string& text) {
        const std::string log = testsupport::readFile(logFile);
        int said = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
          ++said;
        return said;
      };
      const bool replaced = pollUntil(
          [&] {
            return count("ended before the device was removed; starting a new one") == kill &&
                   count("a guard watches virtual device VozeZuvur") == kill + 1;
          },
          std::chrono::seconds(60));
      EXPECT_TRUE(replaced) << "no new guard after the kill; the program's log:\n"
                            << testsupport::readFile(logFile);
      if (!replaced) break;
      guards = server.processesOf(KORVIA_OUTPUT_GUARD);
      ASSERT_EQ(guards.size(), 1u);
      EXPECT_NE(guards[0], killed);  // a number is not given again so soon
    }
    EXPECT_EQ(pulse.defaultSinkName(), c.userPick ? c.userPick : "VozeZuvur")
        << "the guard's end moved the default output";

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ::waitpid(child, nullptr, 0);
    // The guard ends once its work is done. How soon is bench/output_guard's figure (a loaded
    // machine slows the sound server and the guard alike); here the limit only keeps a guard
    // that never acts from holding the run.
    const bool ended = pollUntil([&] { return server.processesOf(KORVIA_OUTPUT_GUARD).empty(); },
                                 std::chrono::seconds(60));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    ASSERT_TRUE(ended) << "the guard is still at work";
    std::printf("%s: the sound came back within %lld ms of the kill\n", c.what,
                static_cast<long long>(took.count()));
    std::fflush(stdout);
    EXPECT_EQ(pulse.defaultSinkName(), std::string(c.defaultAfter));
    EXPECT_FALSE(pulse.devices().value_or(std::vector<AudioDevice>{}).empty());
    for (const auto& d : pulse.devices().value_or(std::vector<AudioDevice>{}))
      EXPECT_NE(d.name, "VozeZuvur") << "the virtual device outlived the program";
  }
}

// A share that ends the usual way removes the device itself; its guard then ends without
// touching the server, so a device of that name made later (here someone else's) stays.
TEST(AudioOutputPulseTest, GuardOfADeviceRemovedInTimeEndsQuietly) {
  PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  AudioOutputGuard::setProgram(KORVIA_OUTPUT_GUARD);
  auto backend = std::make_shared<PulseAudioOutputBackend>();
  setAudioOutputBackend(backend);
  // A descriptor the program holds without close-on-exec (as a library's socket may be): the
  // guard must not keep it open after the program closes it.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_TRUE(create_virtual_output_device("VozeZuvur"));
  ::close(held[0]);
  ::close(held[1]);
  const auto guards = server.processesOf(KORVIA_OUTPUT_GUARD);
  ASSERT_EQ(guards.size(), 1u);
  std::set<std::string> descriptors;
  for (const auto& fd : std::filesystem::directory_iterator(guards[0] / "fd"))
    descriptors.insert(fd.path().filename().string());
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
  set_output_device_by_name("VozeZuvur");
  remove_virtual_output_device("VozeZuvur");
  EXPECT_EQ(backend->defaultSinkName(), "Speakers");
  EXPECT_TRUE(pollUntil([&] { return server.processesOf(KORVIA_OUTPUT_GUARD).empty(); },
                        std::chrono::seconds(5)))
      << "the released guard kept running";

  const char* args[] = {"pactl", "load-module", "module-null-sink", "sink_name=VozeZuvur", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "pactl", nullptr, nullptr, const_cast<char**>(args), environ), 0);
  ::waitpid(pid, nullptr, 0);
  setAudioOutputBackend(nullptr);
  backend.reset();
  EXPECT_TRUE(audio_device_exists("VozeZuvur"));
  AudioOutputGuard::setProgram({});
}

// A guard program that ends as soon as it starts is not spawned without end: after a few
// replacements the device is left to the next start's clean-up.
TEST(AudioOutputGuardTest, AGuardThatKeepsEndingAtOnceIsGivenUp) {
  AudioOutputGuard::setProgram("/bin/true");
  auto guard = AudioOutputGuard::start("VozeZuvur", 4242);
  ASSERT_NE(guard, nullptr);
  EXPECT_TRUE(pollUntil([&] { return !guard->watching(); }, std::chrono::seconds(20)))
      << "the guard was replaced without end";
  guard->release();
  guard.reset();
  AudioOutputGuard::setProgram({});
}

// A sound server that stops answering (stopped, deadlocked) holds one call for the reply limit;
// the calls after it fail at once without asking it (the main thread makes them), however long
// they take, until it has answered after all; then the switch works again.
TEST(AudioOutputPulseTest, AServerThatStopsAnsweringHoldsOneCallNotEach) {
  PrivatePulseServer server({"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(server);
  PulseAudioOutputBackend check;  // the test's own look, at the usual limit
  ASSERT_TRUE(check.setDefaultOutputDevice(2));
  // A short limit: only the stopped server is waited on for it; a call to the running one that
  // a loaded machine makes miss it is made again.
  PulseAudioOutputBackend pulse(std::chrono::milliseconds(300));
  std::atomic<int> unanswered{0}, answersAgain{0};
  const uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    unanswered += r.message.find("did not answer") != std::string::npos;
    answersAgain += r.message.find("answers again") != std::string::npos;
  });
  server.stopAnswering();
  EXPECT_FALSE(pulse.defaultOutputDevice().has_value());
  EXPECT_FALSE(pulse.setDefaultOutputDevice(1));
  EXPECT_FALSE(pulse.devices().has_value());
  EXPECT_FALSE(pulse.createVirtualOutputDevice("VozeZuvur"));
  EXPECT_EQ(unanswered.load(), 1) << "a call after the first waited for the stopped server";
  server.answerAgain();
  // Its answer comes when it runs again: a call now and then sees it.
  EXPECT_EQ(testsupport::waitForService(0, [&] { return pulse.setDefaultOutputDevice(1); }),
            testsupport::ServiceStart::Ready);
  EXPECT_GE(answersAgain.load(), 1);
  EXPECT_EQ(check.defaultSinkName(), "Speakers");
  foundation::removeLogSink(sink);
}

// A recording asked of a sound server that stopped answering gives up at its limit instead of
// waiting for the server (the requests queued behind it would wait too), and says that the
// server did not answer, which a refusal does not; once the server answers, it opens.
TEST(AudioOutputPulseTest, ARecordingOfAStoppedServerGivesUpAtItsLimit) {
  PrivatePulseServer server({"Speakers"});
  KORVIA_REQUIRE_PULSE(server);
  PulseAudioStream stream;
  server.stopAnswering();
  EXPECT_FALSE(
      stream.openRecord("Speakers.monitor", "korvia test", {}, std::chrono::milliseconds(300)));
  EXPECT_TRUE(stream.openTimedOut());
  server.answerAgain();
  EXPECT_FALSE(stream.openRecord("Nothing.monitor", "korvia test", {}));
  EXPECT_FALSE(stream.openTimedOut()) << "a refusal is not a server that did not answer";
  EXPECT_TRUE(stream.openRecord("Speakers.monitor", "korvia test", {}));
  EXPECT_FALSE(stream.openTimedOut());
  stream.close();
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
