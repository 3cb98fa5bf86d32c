// How the program ends: the steps of its shut-down, each checked in a process of its own (the
// test binary started again with one child scenario), because what goes wrong is the end of a
// process: a second termination signal, a window left for the application object's own end.
//
// The children build the program's objects in the program's order (application object, end
// of the event loop, main queue, services, delegate, signal handling) and end the way it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppLifetime.h"
#include "app/DefaultAppServices.h"
#include "app/ProgramRun.h"
#include "app/QuitOnSignal.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "platform/ui/QtMainQueue.h"
#include "preview/ui/ConnectSucceedMirrorSession.h"
#include "support/PrivateNetwork.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceStart.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildScenario = "KORVIA_QUIT_CHILD";
constexpr const char* kSpeakers = "Speakers";
constexpr const char* kVirtualDevice = "VozeZuvur";
constexpr const char* kSettingKey = "KorviaQuitTestSetting";

std::string childEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int childArgc = 1;
char childName[] = "korvia";
char* childArgv[] = {childName, nullptr};

// ---- children ----

// Casting: the virtual device is the default output and the speakers are the saved one. The
// program's signal handling is installed; then the main thread is kept busy (as a flood of
// work would keep it), so only the signal path itself can put the output back.
void castUntilSignalled() {
  const uint32_t speakers = sys::audioDeviceIdByName(kSpeakers);
  const uint32_t virtualDevice = sys::audioDeviceIdByName(kVirtualDevice);
  if (speakers == 0 || virtualDevice == 0) std::_Exit(3);
  sys::set_output_device_id(virtualDevice);
  if (sys::get_output_device_id() != virtualDevice) std::_Exit(4);
  krlink::KorviaGlobal::setDefaultAudioId(speakers);
  krlink::KorviaGlobal::setIsCasting(true);

  QApplication app(childArgc, childArgv);
  korvia::EventLoopEnd eventLoopEnd;
  ui::QtMainQueue mainQueue;
  korvia::DefaultAppServices services;
  korvia::AppDelegate delegate(services);
  // A setting changed just before, its write held up (a slow disk) until the forced end has
  // put the sound back: only an end that waits for the settings' writer finds it on disk.
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setBeforeWriteForTesting([speakers] {
    const auto deadline = Clock::now() + 30s;
    while (sys::get_output_device_id() != speakers && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  });
  defaults.setString(kSettingKey, "kept");
  auto quitOnSignal = korvia::quitOnSignals(delegate);
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&delegate] { delegate.applicationWillTerminate(); });
  QTimer::singleShot(0, [] {
    for (;;) ::pause();
  });
  app.exec();
}

// A connected screen's full-screen preview is open; quitting makes the screen close it (as the
// connected screens do on "stopBeforeAppWillExit"), and the process must then end.
void quitWithFullscreenPreview(bool bySystem) {
  QApplication app(childArgc, childArgv);
  korvia::EventLoopEnd eventLoopEnd;
  ui::QtMainQueue mainQueue;
  korvia::DefaultAppServices services;
  korvia::AppDelegate delegate(services);
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&delegate] { delegate.applicationWillTerminate(); });
  auto session =
      std::make_unique<preview::ConnectSucceedMirrorSession>(preview::PreviewEnvironment{});
  auto teardown = foundation::NotificationCenter::defaultCenter().addObserver(
      "stopBeforeAppWillExit",
      [&](const foundation::Notification&) { session->closeFullscreenWindow(); });
  session->showFullscreenWindowRelativeToWindow(nullptr);
  if (!session->isFullscreenVisible()) std::_Exit(3);
  QTimer::singleShot(100, [&] {
    if (bySystem) {
      QCoreApplication::quit();  // the loop ends first; the termination step runs as it ends
    } else {
      delegate.terminateSelf();  // the Quit menu's way
    }
  });
  app.exec();
  teardown = {};
  session.reset();
}

// ---- the parent's side ----

struct Child {
  pid_t pid = -1;
  fs::path output;
};

Child startChild(const std::string& scenario, const fs::path& home) {
  Child child;
  child.output = home / (scenario + ".txt");
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key == "QT_QPA_PLATFORM" || key == "KORVIA_HOME" || key.rfind("XDG_", 0) == 0) continue;
    envs.push_back(entry);
  }
  envs.push_back("QT_QPA_PLATFORM=offscreen");
  envs.push_back("KORVIA_HOME=" + home.string());
  envs.push_back(std::string(kChildScenario) + "=" + scenario);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=QuitChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child.output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The child's wait status once it ended within the limit; killed (and nullopt) past it.
std::optional<int> waitForEnd(const Child& child, std::chrono::seconds limit) {
  int status = 0;
  if (apptest::pollUntil([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; },
                         limit)) {
    return status;
  }
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  return std::nullopt;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the signal is set in one of the process's masks ("SigCgt:" handled, "ShdPnd:"
// pending).
bool inMask(pid_t pid, const std::string& mask, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(mask, 0) != 0) continue;
    unsigned long long bits = std::stoull(line.substr(mask.size()), nullptr, 16);
    return (bits >> (sig - 1)) & 1ULL;
  }
  return false;
}

class Quit : public testing::Test {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_PRIVATE_NETWORK();
    home_ = fs::temp_directory_path() / ("korvia-quit-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(home_);
  }
  fs::path home_;
};

}  // namespace

// Only ever run by the tests below, in a process of its own.
TEST(QuitChild, DISABLED_Run) {
  const std::string scenario = childEnv(kChildScenario);
  if (scenario.empty()) GTEST_SKIP() << "started only by the Quit tests";
  if (scenario == "signals") castUntilSignalled();
  if (scenario == "preview-menu") quitWithFullscreenPreview(false);
  if (scenario == "preview-system") quitWithFullscreenPreview(true);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Two signals in quick succession while casting: the process ends at once, and the system's
// default output is the saved one again, not the cast's virtual device, and the settings hold
// the change made before the signals.
TEST_F(Quit, SecondSignalStillGivesTheAudioOutputBack) {
  testsupport::PrivatePulseServer pulse({kSpeakers, kVirtualDevice});
  KORVIA_REQUIRE_PULSE(pulse);
  sys::PulseAudioOutputBackend backend;
  uint32_t speakers = 0;
  for (const auto& d : backend.devices().value_or(std::vector<sys::AudioDevice>{}))
    if (d.name == kSpeakers) speakers = d.id;
  ASSERT_NE(speakers, 0u);

  Child child = startChild("signals", home_);
  ASSERT_GT(child.pid, 0);
  // Its start takes as long as a loaded machine makes it, while it runs.
  ASSERT_EQ(
      testsupport::waitForService(child.pid, [&] { return inMask(child.pid, "SigCgt:", SIGTERM); }),
      testsupport::ServiceStart::Ready)
      << "the child never took over SIGTERM: " << fileText(child.output);
  ASSERT_NE(backend.defaultOutputDevice().value_or(0), speakers) << "the cast never switched";
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  // The second only once the first was taken, or the two would arrive as one.
  ASSERT_TRUE(apptest::pollUntil([&] { return !inMask(child.pid, "ShdPnd:", SIGTERM); }, 10s));
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  auto status = waitForEnd(child, 30s);
  ASSERT_TRUE(status.has_value()) << "the second signal did not end the process";
  EXPECT_EQ(backend.defaultOutputDevice().value_or(0), speakers)
      << "the user's sound stayed on the virtual device; child said:\n"
      << fileText(child.output);
  const auto settings = foundation::UserDefaults::Json::parse(
      fileText(home_ / ".config" / "Korvia" / "defaults.json"), nullptr,
      /*allow_exceptions=*/false);
  EXPECT_EQ(settings.is_object() ? settings.value(kSettingKey, "") : "", "kept")
      << "the settings' pending write was lost";
}

// The full-screen preview open at quit: closing it leaves work for the next turn of the
// event loop, which must neither run after the loop nor be left to the application object's
// own end (where releasing the window deadlocks). Both ways the loop can end.
TEST_F(Quit, EndsWithTheFullscreenPreviewOpen) {
  for (const char* scenario : {"preview-menu", "preview-system"}) {
    SCOPED_TRACE(scenario);
    Child child = startChild(scenario, home_);
    ASSERT_GT(child.pid, 0);
    auto status = waitForEnd(child, 20s);
    if (!status) {
      ADD_FAILURE() << "the process hung at its end:\n" << fileText(child.output);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << fileText(child.output);
  }
}
