// The real program started again while its first copy runs but does not answer (stopped with
// SIGSTOP, as a copy whose main thread hangs), on an X server of its own. The second start says
// so in a window and on the terminal, with the first copy's process id, takes nothing over and
// ends with a failure status once its window is closed; the first copy, let go on, still serves
// later starts. A first copy that answers late still gets the request (the start ends with
// success), and one that ends while the window is up leaves the start to run as the one copy.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status...) come after the test framework's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/ProgramRun.h"
#include "app/ProgramWindows.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "support/PrivateNetwork.h"
#include "support/PrivateXvfb.h"
#include "support/ProcessState.h"

extern char** environ;

namespace running_copy_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int ignoreGoneWindows(Display*, XErrorEvent*) { return 0; }

// The process id the holder of the one-copy lock wrote into its file.
std::optional<long> lockHolder() {
  std::ifstream in(foundation::Paths::runtimeDir() /
                   (foundation::ProcessInfo::bundleIdentifier() + ".lock"));
  long pid = 0;
  if (in >> pid) return pid;
  return std::nullopt;
}

// The program's shown top-level windows, as the test sees them through its own connection.
class Windows {
 public:
  Windows() : dpy_(XOpenDisplay(nullptr)) {}
  ~Windows() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // A shown window of the process whose title is `title` (any title where empty) and at least
  // `minWidth` wide.
  Window find(pid_t pid, const std::string& title, int minWidth = 0) {
    XSync(dpy_, False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable ||
          a.width < minWidth || a.override_redirect)
        continue;
      if (cardinal(children[i], "_NET_WM_PID") != long(pid)) continue;
      if (title.empty() || name(children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }
  // The close button, as a window manager sends it.
  void close(Window w) { apptest::closeAsTheWindowManagerDoes(dpy_, w); }

 private:
  std::optional<long> cardinal(Window w, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
      out = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return out;
  }
  std::string name(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data)
      out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
  }

  Display* dpy_;
};

constexpr const char* kWaitingTitle = "Waiting for Korvia";
constexpr const char* kNoAnswerTitle = "Korvia Does Not Answer";

class RunningCopyNoAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(xvfb_.startOwn()) << xvfb_.error();
    XSetErrorHandler(ignoreGoneWindows);
    home_ = apptest::freshProgramHome("running-copy-no-answer", "xcb");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(home_ / ".config" / "Korvia");
    // A name is stored, so no first-run dialog comes up.
    std::ofstream(home_ / ".config" / "Korvia" / "defaults.json")
        << R"({"KorviaMacClientName": "Test Sender"})";
    windows_.emplace();
    ASSERT_TRUE(windows_->ok());

    // The first copy, its window shown; then it stops answering.
    first_ = start(home_ / "first.txt");
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(apptest::pollUntil([&] { return windows_->find(first_, "", 900) != 0; }, 60s))
        << "the first copy's window never showed";
    ASSERT_TRUE(testsupport::stopProcess(first_));
  }
  void TearDown() override {
    for (pid_t pid : {second_, first_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    windows_.reset();
    fs::remove_all(home_);
  }

  // The program, its terminal output (both streams) into `output`.
  static pid_t start(const fs::path& output) {
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_adddup2(&files, 1, 2);
    const char* argv[] = {KORVIA_EXECUTABLE, nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, KORVIA_EXECUTABLE, &files, nullptr, const_cast<char* const*>(argv),
                           environ);
    ::posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
  }
  // The second start's window with this title, waited for.
  Window secondWindow(const char* title) {
    Window w = 0;
    apptest::pollUntil([&] { return (w = windows_->find(second_, title)) != 0; }, 60s);
    return w;
  }
  std::string said() const { return apptest::readAll(home_ / "second.txt"); }
  std::string firstProcess() const { return "(process " + std::to_string(first_) + ")"; }

  testsupport::PrivateXvfb xvfb_;
  fs::path home_;
  std::optional<Windows> windows_;
  pid_t first_ = -1, second_ = -1;
};

TEST_F(RunningCopyNoAnswer, TheSecondStartSaysSoTakesNothingOverAndFails) {
  second_ = start(home_ / "second.txt");
  ASSERT_GT(second_, 0);
  // First that it waits, then that the first copy does not answer, with its id.
  EXPECT_NE(secondWindow(kWaitingTitle), 0u) << "no window said it waits";
  Window noAnswer = secondWindow(kNoAnswerTitle);
  ASSERT_NE(noAnswer, 0u) << "no window said the running copy does not answer";
  EXPECT_NE(said().find("Korvia is already running " + firstProcess() + " but does not answer"),
            std::string::npos)
      << said();
  // The window stays until the user closes it; then the start fails.
  EXPECT_FALSE(apptest::exitWithin(second_, 0s).has_value()) << "the start ended with its window";
  windows_->close(noAnswer);
  auto code = apptest::exitWithin(second_, 30s);
  ASSERT_TRUE(code.has_value()) << "the start kept running after its window was closed";
  second_ = -1;
  EXPECT_EQ(*code, 1);

  // The first copy was neither ended nor woken nor replaced: still stopped, still the holder of
  // the lock, still the one listening.
  EXPECT_TRUE(testsupport::processStopped(first_));
  EXPECT_EQ(lockHolder(), std::optional<long>(first_));
  ::kill(first_, SIGCONT);
  // Let go on, it serves the next start, which hands over and ends with success.
  second_ = start(home_ / "third.txt");
  ASSERT_GT(second_, 0);
  code = apptest::exitWithin(second_, 60s);
  ASSERT_TRUE(code.has_value()) << "a start after the first copy went on kept running";
  second_ = -1;
  EXPECT_EQ(*code, 0) << apptest::readAll(home_ / "third.txt");
  EXPECT_FALSE(apptest::exitWithin(first_, 0s).has_value()) << "the first copy ended";
}

TEST_F(RunningCopyNoAnswer, AFirstCopyThatAnswersLateStillGetsTheRequest) {
  second_ = start(home_ / "second.txt");
  ASSERT_GT(second_, 0);
  ASSERT_NE(secondWindow(kWaitingTitle), 0u) << "no window said it waits";
  ::kill(first_, SIGCONT);
  auto code = apptest::exitWithin(second_, 60s);
  ASSERT_TRUE(code.has_value()) << "the start kept running after the first copy answered";
  second_ = -1;
  EXPECT_EQ(*code, 0) << said();
  EXPECT_NE(windows_->find(first_, "", 900), 0u) << "the first copy's window is not shown";
  EXPECT_FALSE(apptest::exitWithin(first_, 0s).has_value()) << "the first copy ended";
}

TEST_F(RunningCopyNoAnswer, WhenTheFirstCopyEndsTheStartRunsAsTheOneCopy) {
  second_ = start(home_ / "second.txt");
  ASSERT_GT(second_, 0);
  ASSERT_NE(secondWindow(kNoAnswerTitle), 0u) << "no window said the running copy does not answer";
  // The user ends the copy the window names.
  ::kill(first_, SIGKILL);
  ::waitpid(first_, nullptr, 0);
  first_ = -1;
  ASSERT_TRUE(apptest::pollUntil([&] { return windows_->find(second_, "", 900) != 0; }, 60s))
      << "the start did not go on to its main window";
  EXPECT_EQ(windows_->find(second_, kNoAnswerTitle), 0u) << "the window still says so";
  EXPECT_EQ(lockHolder(), std::optional<long>(second_));
  ::kill(second_, SIGTERM);
  auto code = apptest::exitWithin(second_, 60s);
  ASSERT_TRUE(code.has_value());
  second_ = -1;
  EXPECT_EQ(*code, 0);
}

}  // namespace running_copy_test
