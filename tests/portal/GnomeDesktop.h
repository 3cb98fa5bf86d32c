#pragma once

// A headless GNOME desktop of the test's own (gnome_stack.sh beside this file: mutter without a
// GPU, PipeWire, the desktop portal with its GNOME back end on a session bus of its own), the
// pattern window shown on it, and the test's own eyes and hands there: mutter's screen cast of
// the monitor and its remote-desktop pointer, through which the portal's dialog is answered
// as a user would, with the pointer, looking at the dialog.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/PipeWireStreamReader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/VideoFrame.h"
#include "portal/PortalTestBus.h"
#include "support/ServiceStart.h"
#include "support/TempFolder.h"

namespace gnometest {

// How long a test waits for a step of the desktop or of the share it drives (an answer, a
// dialog, pictures, a page's change) before it says the step did not come. A bound for a failing
// run only: on a loaded machine the desktop answers many times slower than alone.
inline constexpr std::chrono::seconds kStepBound{120};

// Sets environment variables for the object's life, and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first, it->second->c_str(), 1);
      else
        ::unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The desktop, taken as the process's session bus, PipeWire and Wayland display while it runs.
class GnomeDesktop {
 public:
  explicit GnomeDesktop(bool refuseRemoteDesktop = false) {
    for (const char* tool :
         {"/usr/bin/mutter", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/dbus-daemon",
          "/usr/bin/dbus-send", "/usr/libexec/xdg-desktop-portal",
          "/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/xdg-permission-store"}) {
      if (::access(tool, X_OK) != 0) {
        missing_ = tool;
        return;
      }
    }
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/girepository-1.0/Gtk-3.0.typelib") &&
        !std::filesystem::exists("/usr/lib/girepository-1.0/Gtk-3.0.typelib")) {
      missing_ = "gir1.2-gtk-3.0";
      return;
    }
    std::vector<std::string> args = {"/bin/bash", KORVIA_GNOME_STACK, folder_.path.string()};
    if (refuseRemoteDesktop) args.push_back("--refuse-remote-desktop");
    pid_ = portaltest::spawnQuiet(args);
    if (pid_ <= 0) {
      failure_ = "the desktop's script did not run";
      return;
    }
    // The script waits for each service as long as it runs, and says what did not come; the
    // bound here only catches a script that hangs past its own.
    const auto start = testsupport::waitForService(
        pid_, [&] { return std::filesystem::exists(folder_.path / "ready"); },
        testsupport::kServiceStartBound + std::chrono::seconds(30));
    if (start != testsupport::ServiceStart::Ready) {
      failure_ = trimmed(testsupport::readFile(folder_.path / "failed"));
      if (failure_.empty())
        failure_ = "the desktop's start " + std::string(testsupport::describe(start)) +
                   " at: " + trimmed(testsupport::readFile(folder_.path / "stage"));
      return;
    }
    ready_ = true;
    mutterPid_ = std::atoi(testsupport::readFile(folder_.path / "mutter.pid").c_str());
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path / "bus").string());
    env_.set("XDG_RUNTIME_DIR", (folder_.path / "run").string());
    env_.set("WAYLAND_DISPLAY", "wayland-korvia");
    env_.set("GDK_BACKEND", "wayland");
    env_.set("NO_AT_BRIDGE", "1");  // the pattern window: no accessibility bus
  }
  ~GnomeDesktop() {
    stopPattern();
    portaltest::stopProcess(pid_);
  }
  GnomeDesktop(const GnomeDesktop&) = delete;
  GnomeDesktop& operator=(const GnomeDesktop&) = delete;

  // A tool that is not installed, or empty.
  const std::string& missing() const { return missing_; }
  bool ready() const { return ready_; }
  // What did not come when the desktop did not start.
  const std::string& failure() const { return failure_; }
  // Whether mutter still runs.
  bool mutterRuns() const { return mutterPid_ > 0 && ::kill(mutterPid_, 0) == 0; }

  // Shows the pattern window (pattern_window.py) full screen; empty once it is on screen, or
  // what did not come. It takes as long as the desktop takes to show it.
  std::string showPattern() {
    patternPid_ = portaltest::spawnQuiet(
        {"/usr/bin/python3", KORVIA_PATTERN_WINDOW, (folder_.path / "pattern.log").string()});
    if (patternPid_ <= 0) return "the pattern window's program did not run";
    const auto shown = testsupport::waitForService(
        patternPid_, [&] { return !patternLog("shown").empty() || !mutterRuns(); });
    if (!mutterRuns()) return "mutter ended before the pattern window showed";
    if (shown != testsupport::ServiceStart::Ready)
      return std::string("the pattern window did not show: its program ") +
             testsupport::describe(shown);
    return {};
  }
  void stopPattern() {
    portaltest::stopProcess(patternPid_);
    patternPid_ = 0;
  }
  // The pattern window's lines that start with `prefix`.
  std::vector<std::string> patternLog(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(folder_.path / "pattern.log");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // The process that owns a name on the desktop's bus, or 0.
  pid_t ownerPid(const std::string& name) const {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 0;
    sd_bus_message* reply = nullptr;
    uint32_t pid = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr, &reply,
                           "s", name.c_str()) >= 0)
      sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return pid_t(pid);
  }

  // The services' logs, for a failure's message.
  std::string logs() const {
    std::string out;
    for (const char* name : {"timeline", "mutter.log", "dbus.log", "pipewire.log"}) {
      std::string text = testsupport::readFile(folder_.path / name);
      if (text.size() > 4000) text = text.substr(text.size() - 4000);
      out += std::string("--- ") + name + "\n" + text;
    }
    return out;
  }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  testsupport::TempFolder folder_{"gnome"};
  std::string missing_;
  std::string failure_;
  pid_t pid_ = 0;
  pid_t mutterPid_ = 0;
  pid_t patternPid_ = 0;
  bool ready_ = false;
  ScopedEnvironment env_;
};

// mutter's own remote-desktop pointer and keyboard, and eyes on mutter's screen cast of the
// monitor, asked for by unique name, so that they work even where mutter could not take its
// remote-desktop name. They see a dialog come through the pattern window on `desktop`, which
// must be shown first, and look at the dialog through the screen cast.
class MutterHands {
 public:
  explicit MutterHands(const GnomeDesktop& desktop) : desktop_(desktop) {
    failure_ = start();
    ready_ = failure_.empty();
  }
  ~MutterHands() {
    eyes_.reset();
    sd_bus_slot_unref(streamAdded_);
    if (!remote_.empty())
      call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop",
           nullptr, "");
    sd_bus_flush_close_unref(bus_);
  }
  MutterHands(const MutterHands&) = delete;
  MutterHands& operator=(const MutterHands&) = delete;
  bool ready() const { return ready_; }
  // What did not come when the hands are not ready.
  const std::string& failure() const { return failure_; }

  // Moves mutter's pointer there and clicks the left button.
  void click(int x, int y) {
    moveTo(x, y);
    call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerButton", nullptr, "ib", 0x110, 1);
    call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerButton", nullptr, "ib", 0x110, 0);
  }
  void drag(int fromX, int fromY, int toX, int toY) {
    moveTo(fromX, fromY);
    call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerButton", nullptr, "ib", 0x110, 1);
    for (int i = 1; i <= 8; ++i)
      moveTo(fromX + (toX - fromX) * i / 8, fromY + (toY - fromY) * i / 8);
    call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerButton", nullptr, "ib", 0x110, 0);
  }
  void moveTo(int x, int y) {
    call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerMotionAbsolute", nullptr, "sdd", stream_.c_str(), double(x), double(y));
  }

  enum class Answer { Share, ShareWithRemoteInteraction, Cancel };
  // Answers the portal's dialog as a user would, with the pointer, looking at what it does:
  // Cancel; or choose the monitor (a screen cast dialog lists it unchosen), turn remote
  // interaction on where asked, and Share. The dialog is GNOME 43's, centred on the
  // 1920 x 1080 monitor. A dialog takes the keyboard focus before it is on the screen, and is
  // on the screen a moment before it takes the pointer; so the hands wait for a dialog they
  // have not answered yet to hold the focus, to show, and to show the pointer over its Cancel
  // button, and then press Share only once it shows the switch on and Share pressable. Each
  // step that shows nothing is done again (each leaves the dialog as it was when done twice).
  // True once `answered` (the share's start has its answer); false when none came in `limit`.
  bool answer(Answer how, const std::function<bool()>& answered,
              std::chrono::seconds limit = kStepBound) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + limit;
    auto left = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()); };
    auto shows = [&](const std::function<bool()>& seen) {
      return portaltest::waitFor([&] { return answered() || seen(); }, std::min(left(), 2000ms)) &&
             !answered();
    };
    for (int wiggle = 0; !answered(); ++wiggle) {
      if (left() <= 0ms) return false;
      if (!shows([&] { return newDialogUp() && dialogShown(); })) continue;
      moveTo(740 + wiggle % 2, 405);  // over Cancel
      if (!shows([&] { return cancelHoverShown(); })) continue;
      if (how == Answer::Cancel) {
        click(749, 413);
      } else {
        // The switch dragged to its "on" end, which a second drag leaves on.
        if (how == Answer::ShareWithRemoteInteraction) {
          drag(1132, 612, 1175, 612);
          if (!shows([&] { return remoteInteractionShown(); })) continue;
        }
        click(960, 566);  // the monitor of a screen cast dialog (a plain row in the other)
        if (!shows([&] { return shareEnabledShown(); })) continue;
        click(1172, 413);
      }
      // An answered dialog goes away.
      portaltest::waitFor([&] { return answered() || !dialogUp(); }, std::min(left(), 10000ms));
    }
    answeredDialogs_ = desktop_.patternLog("focus out").size();
    return true;
  }

 private:
  // Takes the pointer, the keyboard and the eyes; empty once they work, or what did not come.
  // Each step waits for mutter's answer as long as mutter runs (a loaded desktop answers late).
  std::string start() {
    if (sd_bus_open_user(&bus_) < 0) return "no connection to the desktop's bus";
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetNameOwner", &reply, "s", "org.gnome.Mutter.ScreenCast") < 0 ||
        sd_bus_message_read(reply, "s", &owner) < 0)
      return "mutter's screen-cast name has no owner";
    mutter_ = owner;
    reply = sd_bus_message_unref(reply);
    const char* path = nullptr;
    if (call(mutter_.c_str(), "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
             "CreateSession", &reply, "") < 0 ||
        sd_bus_message_read(reply, "o", &path) < 0)
      return "mutter made no remote-desktop session";
    remote_ = path;
    reply = sd_bus_message_unref(reply);
    char* id = nullptr;
    sd_bus_get_property_string(bus_, mutter_.c_str(), remote_.c_str(),
                               "org.gnome.Mutter.RemoteDesktop.Session", "SessionId", nullptr, &id);
    if (!id) return "mutter's remote-desktop session has no id";
    const std::string sessionId = id;
    free(id);
    // Without the desktop's animations a dialog shows where it stays, at its size.
    if (call(mutter_.c_str(), "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
             "CreateSession", &reply, "a{sv}", 2, "remote-desktop-session-id", "s",
             sessionId.c_str(), "disable-animations", "b", 1) < 0 ||
        sd_bus_message_read(reply, "o", &path) < 0)
      return "mutter made no screen-cast session";
    const std::string cast = path;
    reply = sd_bus_message_unref(reply);
    if (call(mutter_.c_str(), cast.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
             &reply, "sa{sv}", "", 0) < 0 ||
        sd_bus_message_read(reply, "o", &path) < 0)
      return "mutter did not record the monitor";
    stream_ = path;  // where absolute pointer positions are given
    reply = sd_bus_message_unref(reply);
    if (sd_bus_match_signal(bus_, &streamAdded_, mutter_.c_str(), stream_.c_str(),
                            "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                            &MutterHands::streamAdded, this) < 0)
      return "no watch on mutter's screen-cast stream";
    if (call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start",
             nullptr, "") < 0)
      return "mutter did not start the remote-desktop session";
    // The monitor's pictures, at half size, for the eyes.
    const auto until = std::chrono::steady_clock::now() + testsupport::kServiceStartBound;
    while (node_ == 0 && desktop_.mutterRuns() && std::chrono::steady_clock::now() < until)
      if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 100000);
    if (node_ == 0)
      return desktop_.mutterRuns() ? "mutter's screen-cast stream did not come"
                                   : "mutter ended before its screen-cast stream came";
    capture::StreamConfiguration config;
    config.width = 960;
    config.height = 540;
    config.minimumFrameInterval = 0.05;
    config.showsCursor = false;
    eyes_ = std::make_unique<capture::PipeWireStreamReader>(
        config,
        [this](media::VideoFramePtr picture) {
          std::lock_guard lock(seenMutex_);
          seen_ = std::move(picture);
        },
        [] {});
    if (eyes_->connect(-1, node_)) return "the eyes did not connect to mutter's stream";
    // A headless desktop has no keyboard until one is used: a Shift press gives the seat one,
    // and with it the pattern window the keyboard focus that a dialog takes when it comes.
    // A press that came before the window could take the focus is made again.
    const auto given = [&] { return !desktop_.patternLog("focus in").empty(); };
    const auto focusUntil = std::chrono::steady_clock::now() + testsupport::kServiceStartBound;
    while (!given() && desktop_.mutterRuns() && std::chrono::steady_clock::now() < focusUntil) {
      for (int pressed : {1, 0})
        call(mutter_.c_str(), remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyKeyboardKeycode", nullptr, "ub", 42u, pressed);
      portaltest::waitFor([&] { return given() || !desktop_.mutterRuns(); },
                          std::chrono::seconds(2));
    }
    if (!given())
      return desktop_.mutterRuns() ? "the pattern window did not get the keyboard focus"
                                   : "mutter ended before the pattern window got the focus";
    return {};
  }

  // Another window (the portal's dialog) holds the keyboard focus.
  bool dialogUp() const {
    auto focus = desktop_.patternLog("focus ");
    return !focus.empty() && focus.back() == "focus out";
  }
  // A dialog these hands have not answered yet (not one that is going away after its answer).
  bool newDialogUp() const {
    return dialogUp() && desktop_.patternLog("focus out").size() > answeredDialogs_;
  }

  // The colour the monitor shows at (x, y) in the newest picture, as limited-range YUV.
  struct Colour {
    int y = 0, u = 128, v = 128;
  };
  std::optional<Colour> look(int x, int y) {
    media::VideoFramePtr picture;
    {
      std::lock_guard lock(seenMutex_);
      picture = seen_;
    }
    if (!picture) return std::nullopt;
    x /= 2;
    y /= 2;
    return Colour{picture->plane(0)[y * picture->stride(0) + x],
                  picture->plane(1)[y / 2 * picture->stride(1) + x / 2],
                  picture->plane(2)[y / 2 * picture->stride(2) + x / 2]};
  }
  // The dialog's accent blue (a switch that is on, a button that can be pressed) is strongly
  // blue; greys, the dimmed button and the pattern's dark background are not.
  bool accentBlueAt(int x, int y) {
    auto colour = look(x, y);
    return colour && colour->u > 165 && colour->y < 150;
  }
  // The remote interaction switch's track, left of its knob, blue: the switch is on.
  bool remoteInteractionShown() { return accentBlueAt(1134, 612); }
  // The Share button, away from its label, in full blue: it can be pressed.
  bool shareEnabledShown() { return accentBlueAt(1140, 405); }
  // The dialog on the screen: its Share button, dimmed or not (the pattern's grey or its black
  // block there before).
  bool dialogShown() {
    auto colour = look(1140, 405);
    return colour && colour->u > 145;
  }
  // The Cancel button a shade darker than its light grey: the pointer is over it.
  bool cancelHoverShown() {
    auto colour = look(740, 405);
    return colour && colour->y < 198 && colour->y > 150 && std::abs(colour->u - 128) < 8;
  }

  static int streamAdded(sd_bus_message* message, void* self, sd_bus_error*) {
    uint32_t node = 0;
    if (sd_bus_message_read(message, "u", &node) >= 0)
      static_cast<MutterHands*>(self)->node_ = node;
    return 0;
  }

  template <typename... Args>
  int call(const char* destination, const char* path, const char* interface, const char* method,
           sd_bus_message** reply, const char* types, Args... args) {
    sd_bus_error error{};
    int r = sd_bus_call_method(bus_, destination, path, interface, method, &error, reply, types,
                               args...);
    sd_bus_error_free(&error);
    return r;
  }

  const GnomeDesktop& desktop_;
  size_t answeredDialogs_ = 0;
  sd_bus_slot* streamAdded_ = nullptr;
  uint32_t node_ = 0;
  std::unique_ptr<capture::PipeWireStreamReader> eyes_;
  std::mutex seenMutex_;
  media::VideoFramePtr seen_;
  sd_bus* bus_ = nullptr;
  std::string mutter_, remote_, stream_;
  std::string failure_;
  bool ready_ = false;
};

// The desktop with the pattern on screen and the test's hands on it, for a test's set-up: the
// test is skipped (its caller sees IsSkipped()) where the desktop's programs are not installed.
// A start that fails is made once more, from nothing; the test fails when the second fails too,
// saying what did not come each time, and a run that needed the second says so too.
inline void startDesktop(std::unique_ptr<GnomeDesktop>& desktop,
                         std::unique_ptr<MutterHands>& hands, bool refuseRemoteDesktop = false) {
  std::string firstFailure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    hands.reset();
    desktop.reset();
    desktop = std::make_unique<GnomeDesktop>(refuseRemoteDesktop);
    if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing() << " is not installed";
    std::string failure =
        desktop->ready() ? "" : "the GNOME desktop did not start: " + desktop->failure();
    if (failure.empty()) failure = desktop->showPattern();
    if (failure.empty()) {
      hands = std::make_unique<MutterHands>(*desktop);
      if (!hands->ready()) failure = "no screen cast or pointer from mutter: " + hands->failure();
    }
    if (failure.empty()) {
      if (attempt > 1) {
        std::cerr << "note: the GNOME desktop came up at its second start; the first failed: "
                  << firstFailure << std::endl;
        ::testing::Test::RecordProperty("gnome_desktop_first_start_failed", firstFailure);
      }
      return;
    }
    if (attempt > 1) {
      FAIL() << "the GNOME desktop failed to start twice\nfirst: " << firstFailure
             << "\nsecond: " << failure << "\n"
             << desktop->logs();
    }
    firstFailure = failure;
    std::cerr << "note: " << failure << "; starting the GNOME desktop again\n"
              << desktop->logs() << std::endl;
  }
}

// Answers the dialog as MutterHands::answer does, on a thread of its own, while this thread runs
// the main queue, where the share's own steps run; `done` (the share's answer) is looked at here
// only. False when no answer came in `limit`.
inline bool answerWhileRunning(MutterHands& hands, MutterHands::Answer how,
                               const std::function<bool()>& done,
                               std::chrono::seconds limit = kStepBound) {
  std::atomic<bool> seen{false};
  auto answering = std::async(std::launch::async, [&] {
    return hands.answer(
        how, [&] { return seen.load(); }, limit);
  });
  foundation::RunLoop::runUntil(
      [&] {
        if (done()) seen = true;
        return answering.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      limit + std::chrono::seconds(5));
  return answering.get();
}

}  // namespace gnometest
