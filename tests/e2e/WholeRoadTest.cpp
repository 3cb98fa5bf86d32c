// The whole road through the real program's window, as a person would take it, against a
// receiver it has never seen: the `korvia` executable runs under an X server of the test's own
// inside one network namespace, the fake receiver program inside another, joined by a veth
// pair that exists only for this test (so discovery's broadcasts reach nothing else). The test
// only clicks and types into the window's controls (through the program's driver socket),
// draws on the screen, plays a tone into the audio source and reads what the fake receiver
// decoded.
//
// KORVIA_E2E_OUT=<folder> keeps everything there (pictures of each page, the receiver's
// decoded frames and report, the logs) instead of the build's test output; the run ends with a
// short report either way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e/E2eHarness.h"
#include "support/NetNamespacePair.h"
#include "support/PrivatePulseServer.h"
#include "support/ProcessMemory.h"
#include "support/ServiceStart.h"

// Xlib's macros must come after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "support/X11TestWindow.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Clock;
using e2e::Control;
using e2e::Json;
using e2e::pollUntil;
using e2e::secondsSince;

constexpr const char* kReceiverName = "Room E2E";
constexpr const char* kPassword = "4321";
constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
constexpr double kToneHz = 1000;

// Grey levels drawn in the four corners of the screen, away from the program's window.
struct Corner {
  int x, y;
  uint8_t grey;
};
constexpr Corner kCorners[] = {{0, 0, 40},
                               {kScreenW - 320, 0, 110},
                               {0, kScreenH - 200, 180},
                               {kScreenW - 320, kScreenH - 200, 250}};
constexpr int kCornerW = 320;
constexpr int kCornerH = 200;
// An ordinary window to share on its own, left of the program's window.
constexpr int kWindowX = 40, kWindowY = 300, kWindowW = 400, kWindowH = 300;
constexpr uint8_t kWindowGrey = 120;
constexpr const char* kWindowName = "E2E Window";
// The picker's card names the window's application: the test window's class instance.
constexpr const char* kWindowCard = "korviatest";
// A real program's window, picked and then closed before Start (its card names the program).
constexpr const char* kClosingTitle = "Quarterly Plan";
constexpr const char* kClosingCard = "xlogo";
// A block that changes ten times a second, so the screen keeps giving the cast new pictures.
constexpr int kTickerX = 760, kTickerY = 40, kTickerW = 400, kTickerH = 120;

fs::path outputFolder() {
  if (const char* out = std::getenv("KORVIA_E2E_OUT"); out && *out) return out;
  return fs::path(KORVIA_TEST_OUTPUT_DIR) / "e2e";
}

std::string firstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// The video range luma of a grey level (BT.601 limited range, as the encoder writes it).
double lumaOf(uint8_t grey) { return 16.0 + 219.0 * grey / 255.0; }

double meanLuma(const QImage& image, int x, int y, int w, int h) {
  double sum = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) sum += qGray(image.pixel(i, j));
  return sum / (double(w) * h);
}

// The newest decoded picture shows the four corners as drawn (scaled to the picture's size).
bool cornersMatch(const fs::path& png, std::string* why) {
  QImage image(QString::fromStdString(png.string()));
  if (image.isNull()) {
    *why = "no picture yet";
    return false;
  }
  double sx = double(image.width()) / kScreenW, sy = double(image.height()) / kScreenH;
  std::ostringstream text;
  bool all = true;
  for (const auto& c : kCorners) {
    // The middle of the block, clear of its edges.
    int x = int((c.x + kCornerW / 4) * sx), y = int((c.y + kCornerH / 4) * sy);
    int w = int(kCornerW / 2 * sx), h = int(kCornerH / 2 * sy);
    double got = meanLuma(image, x, y, w, h), want = lumaOf(c.grey);
    text << "(" << c.x << "," << c.y << ") luma " << got << " want " << want << "; ";
    all = all && std::abs(got - want) < 12;
  }
  *why = text.str();
  return all;
}

// The middle of the newest decoded picture has the given luma (a shared window fills it).
bool middleIsLuma(const fs::path& png, double want, std::string* why) {
  QImage image(QString::fromStdString(png.string()));
  if (image.isNull()) {
    *why = "no picture yet";
    return false;
  }
  double got = meanLuma(image, image.width() * 2 / 5, image.height() * 2 / 5, image.width() / 5,
                        image.height() / 5);
  *why = "middle luma " + std::to_string(got) + ", want " + std::to_string(want);
  return std::abs(got - want) < 12;
}

Json readJson(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return Json::parse(s.str(), nullptr, false);
}

// The names of a process's threads (a queue's thread carries its queue's label).
std::vector<std::string> threadNameList(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); ++it) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Threads in `now` beyond those in `before` (by name, counted), leaving out the queues one
// share makes for longer than the share: for the whole life of the process, or of the
// connected screen whose source picker started it.
std::vector<std::string> threadsAdded(const std::vector<std::string>& before,
                                      const std::vector<std::string>& now) {
  static const std::vector<std::string> kProcessWide = {
      "nnection.socket",  // com.korvia.videoconnection.socket: every video connection's sockets
      "isplaySyncQueue",  // com.KorviaPub.virtualDisplaySyncQueue: the one display manager
      "reenpreview.sck",  // com.korvia.screenpreview.sck: the source picker's thumbnails
      "ia.net.timeouts",  // com.korvia.net.timeouts: the socket library's time-outs, from the
                          // first that fires (a receiver that stopped reading, say)
  };
  std::vector<std::string> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  std::erase_if(added, [](const std::string& n) {
    return std::find(kProcessWide.begin(), kProcessWide.end(), n) != kProcessWide.end();
  });
  return added;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += "'" + n + "' ";
  return text;
}

// TCP connections held open in the process's network namespace to the address (the process
// is alone in its namespace). /proc/<pid>/net/tcp lists remote addresses as little-endian hex.
int connectionsTo(pid_t pid, const std::string& address) {
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  char want[16];
  std::snprintf(want, sizeof want, "%08X", a.s_addr);
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    // 0A listening, 07 closed; inode 0 is a socket no process holds any more (a closed one
    // waiting for the peer's end, or TIME_WAIT).
    if (remote.rfind(want, 0) == 0 && state != "0A" && state != "07" && inode != "0") ++n;
  }
  return n;
}

// X clients of the process and the resources they hold, from the X-Resource extension.
struct XClients {
  int clients = 0;
  long resources = 0;
};
XClients xClientsOf(Display* dpy, pid_t pid) {
  XClients out;
  int count = 0;
  XResClient* all = nullptr;
  if (!XResQueryClients(dpy, &count, &all)) return out;
  for (int i = 0; i < count; ++i) {
    XResClientIdSpec spec{all[i].resource_base, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &n, &ids) != Success) continue;
    bool ours = false;
    for (long k = 0; k < n; ++k) ours = ours || XResGetClientPid(&ids[k]) == pid;
    XResClientIdsDestroy(n, ids);
    if (!ours) continue;
    ++out.clients;
    int types = 0;
    XResType* used = nullptr;
    if (XResQueryClientResources(dpy, all[i].resource_base, &types, &used)) {
      for (int t = 0; t < types; ++t) out.resources += used[t].count;
      XFree(used);
    }
  }
  XFree(all);
  return out;
}

std::string defaultSink() {
  auto r = testsupport::runCommand({"pactl", "get-default-sink"});
  return r.exitCode == 0 ? firstLineOf(r.output) : std::string();
}

// The cast's virtual device is on the test's sound server.
bool virtualDeviceThere() {
  auto r = testsupport::runCommand({"pactl", "list", "short", "sinks"});
  return r.output.find("\tVozeZuvur\t") != std::string::npos;
}

// A sine tone, as float32 stereo at 44100 Hz, paced in real time. Where the test runs a sound
// server it is played to the server's default output (by pacat, as any program plays sound), so
// it reaches the cast only through the virtual device the program makes and switches to.
// Without one it goes as the virtual device's datagrams to the program's audio port (127.0.0.1
// of the program's namespace; the socket is made inside that namespace).
class TonePlayer {
 public:
  // To the sound server's default output.
  TonePlayer() {
    // A write after pacat has gone fails rather than ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const char* args[] = {"pacat",
                          "--playback",
                          "--format=float32le",
                          "--rate=44100",
                          "--channels=2",
                          "--latency-msec=50",
                          "--client-name=whole-road tone",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (::posix_spawnp(&pacat_, "pacat", &actions, nullptr, const_cast<char**>(args), environ) != 0)
      pacat_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (pacat_ == 0) {
      ::close(in[1]);
      return;
    }
    fd_ = in[1];
    thread_ = std::thread([this] {
      play(
          [this](const std::vector<float>& chunk) {
            // The pipe fills while the server plays: writing blocks as a sound card would.
            return ::write(fd_, chunk.data(), chunk.size() * sizeof(float)) > 0;
          },
          false);
    });
  }
  // To the program's audio port.
  TonePlayer(const testsupport::NetNamespacePair& pair,
             const testsupport::NetNamespacePair::Side& side, uint16_t port) {
    pair.runIn(side, [&] { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    if (fd_ < 0) return;
    thread_ = std::thread([this, port] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      play(
          [this, to](const std::vector<float>& chunk) {
            ::sendto(fd_, chunk.data(), chunk.size() * sizeof(float), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
            return true;
          },
          true);
    });
  }
  ~TonePlayer() {
    stop_ = true;
    if (pacat_ > 0) ::kill(pacat_, SIGTERM);  // unblocks a write into its pipe
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (pacat_ > 0) {
      int status = 0;
      ::waitpid(pacat_, &status, 0);
    }
  }
  bool playing() const { return fd_ >= 0; }

 private:
  void play(const std::function<bool(const std::vector<float>&)>& out, bool pace) {
    constexpr int kFrames = 441;  // 10 ms
    std::vector<float> chunk(2 * kFrames);
    auto start = Clock::now();
    long sent = 0;
    while (!stop_) {
      for (int i = 0; i < kFrames; ++i) {
        float v = float(0.5 * std::sin(2 * std::numbers::pi * kToneHz * double(sent + i) / 44100));
        chunk[size_t(2 * i)] = chunk[size_t(2 * i + 1)] = v;
      }
      if (!out(chunk)) return;
      sent += kFrames;
      // Paced like a sound card: the next chunk is due when this one has played.
      if (pace)
        std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / 44100));
    }
  }
  int fd_ = -1;
  pid_t pacat_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WholeRoad : public testing::Test {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_NETNS(pair_);
    out_ = outputFolder();
    // What an earlier run left; the folder itself may hold the caller's own files
    // (the driver socket of a program the run killed included).
    for (const char* part :
         {"home", "receiver", "screens", "receiver-frames", "report.txt", "driver.sock"})
      fs::remove_all(out_ / part);
    fs::create_directories(out_ / "screens");
    home_ = out_ / "home";
    fs::create_directories(home_);

    // The program's side gets an ordinary interface name, so discovery picks it as it would
    // pick a real network card.
    const auto& a = pair_.a();
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "down"}), 0);
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "name", "eth0"}), 0);
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", "eth0", "up"}), 0);

    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    display_ = std::make_unique<testsupport::X11TestDisplay>(xvfb_.display());
    ASSERT_NE(display_->get(), nullptr);
    drawScreen();

    // A sound server of the test's own with a speaker, so the virtual device the program
    // makes, the default output's switch and its return are seen from outside.
    pulse_ =
        std::make_unique<testsupport::PrivatePulseServer>(std::vector<std::string>{"speakers"});
    if (pulse_->installed()) {
      ASSERT_TRUE(pulse_->ready()) << "the private sound server: " << pulse_->startResult();
      run({"pactl", "set-default-sink", "speakers"});
    } else {
      note("no PulseAudio here: the default-output checks are skipped");
      pulse_.reset();
    }
  }

  void TearDown() override {
    ticker_ = false;
    if (tickerThread_.joinable()) tickerThread_.join();
    tone_.reset();
    app_.reset();
    receiver_.reset();
    pattern_.reset();
    display_.reset();
    pulse_.reset();
    if (!report_.empty()) {
      std::printf("\n== whole road report ==\n%s", report_.c_str());
      std::ofstream(out_ / "report.txt") << report_;
    }
  }

  static int run(const std::vector<std::string>& argv) {
    return testsupport::runCommand(argv).exitCode;
  }

  void note(const std::string& text) {
    std::printf("e2e: %s\n", text.c_str());
    std::fflush(stdout);
    notes_ += "note: " + text + "\n";
  }
  void figure(const std::string& text) { report_ += text + "\n"; }
  // Times in the report, to the precision that means something here.
  static std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
  }
  static std::string milliseconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", s * 1000);
    return text;
  }

  // The whole screen: black, four grey corners and the ticker block.
  void drawScreen() {
    pattern_ = std::make_unique<testsupport::X11TestWindow>(*display_, 0, 0, kScreenW, kScreenH,
                                                            "e2e pattern", "KorviaTest", true);
    XSelectInput(display_->get(), pattern_->id(), ButtonPressMask | ButtonReleaseMask);
    pattern_->map();
    pattern_->fill(0x000000);
    for (const auto& c : kCorners)
      display_->fill(pattern_->id(), c.x, c.y, kCornerW, kCornerH,
                     uint32_t(c.grey) << 16 | uint32_t(c.grey) << 8 | c.grey);
    display_->sync();
  }

  void startTicker() {
    ticker_ = true;
    tickerThread_ = std::thread([this] {
      // A display connection of its own: Xlib connections are not shared between threads.
      testsupport::X11TestDisplay own(xvfb_.display());
      for (int n = 0; ticker_; ++n) {
        uint32_t grey = n % 2 ? 0x60 : 0xA0;
        own.fill(pattern_->id(), kTickerX, kTickerY, kTickerW, kTickerH,
                 grey << 16 | grey << 8 | grey);
        own.sync();
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  // The receiver offers the JSON control channel (the one that tells when it is gone); its
  // moderator lets anyone share and preview without asking. Without moderator mode only the
  // text command channel tells whether it is there.
  void startReceiver(bool moderated = true) {
    const auto& b = pair_.b();
    std::vector<std::string> argv = {"ip",          "netns",  "exec",        b.netns,
                                     FAKE_RECEIVER, "--bind", b.address,     "--discovery-listen",
                                     "0.0.0.0",     "--name", kReceiverName, "--password",
                                     kPassword};
    if (moderated) {
      argv.insert(argv.end(), {"--moderator", "--moderation-off"});
    }
    argv.insert(argv.end(), {"--out", (out_ / "receiver").string(), "--live", "--frames", "4",
                             "--cast-back-to", pair_.a().address});
    receiver_ = std::make_unique<e2e::Child>(argv, e2e::environmentWith({}),
                                             (out_ / "receiver.log").string());
    ASSERT_TRUE(receiver_->started());
    // However long a loaded machine takes, while it runs.
    ASSERT_EQ(testsupport::waitForService(
                  receiver_->pid(),
                  [&] { return receiver_->firstLine("fake-receiver: ready").has_value(); }),
              testsupport::ServiceStart::Ready)
        << "the fake receiver never became ready (see " << (out_ / "receiver.log") << ")";
  }

  // The stream receiver (the preview's way in) starts only with its key: a fresh pair for this
  // run, in the program's private configuration folder, readable by its owner only.
  void makeStreamReceiverKey() {
    fs::path folder = home_ / ".config" / "Korvia";
    fs::create_directories(folder);
    fs::path key = folder / "castrx_key.pem";
    auto made = testsupport::runCommand(
        {"openssl", "genrsa", "-traditional", "-out", key.string(), "2048"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }

  // On the test's X server, or on the one named.
  void startProgram(const std::string& display = {}, const std::string& log = "korvia.log") {
    const std::string& programsDisplay = display.empty() ? xvfb_.display() : display;
    makeStreamReceiverKey();
    if (HasFatalFailure()) return;
    socket_ = (out_ / "driver.sock").string();
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", programsDisplay},    {"QT_QPA_PLATFORM", "xcb"},
        {"KORVIA_HOME", home_.string()}, {"KORVIA_DRIVER_SOCKET", socket_},
        {"XDG_RUNTIME_DIR", ""},         {"XDG_CONFIG_HOME", ""},
        {"XDG_DATA_HOME", ""},           {"XDG_STATE_HOME", ""},
        {"XDG_CACHE_HOME", ""}};
    if (!pulse_) env.push_back({"PULSE_SERVER", ""});
    app_ = std::make_unique<e2e::Child>(
        std::vector<std::string>{"ip", "netns", "exec", pair_.a().netns, KORVIA_EXECUTABLE},
        e2e::environmentWith(env), (out_ / log).string());
    ASSERT_TRUE(app_->started());
    driver_ = std::make_unique<e2e::Driver>(socket_);
    ASSERT_EQ(testsupport::waitForService(app_->pid(),
                                          [&] { return driver_->ask("widgets").has_value(); }),
              testsupport::ServiceStart::Ready)
        << "the program's driver socket never answered";
  }

  std::vector<Control> controls() { return driver_->controls(); }

  // Waits (bounded) until the window shows what `done` looks for.
  bool waitForWindow(const std::function<bool(const std::vector<Control>&)>& done,
                     std::chrono::milliseconds limit = 10s) {
    return pollUntil([&] { return done(controls()); }, limit);
  }
  bool waitForId(const std::string& id, std::chrono::milliseconds limit = 10s) {
    return waitForWindow([&](const auto& cs) { return e2e::hasId(cs, id); }, limit);
  }
  std::string describeWindow() {
    std::string text;
    for (const auto& c : controls())
      text += "  [" + c.window + "] " + c.id + " " + c.type + " '" + c.text + "'\n";
    return text;
  }

  // A copy of the newest picture the receiver decoded, kept with the run's pictures.
  void keepReceiverFrame(const std::string& name) {
    std::error_code ec;
    fs::create_directories(out_ / "receiver-frames", ec);
    fs::copy_file(out_ / "receiver" / "live.png", out_ / "receiver-frames" / (name + ".png"),
                  fs::copy_options::overwrite_existing, ec);
  }

  // The pictures are numbered in the order the road takes them, so each keeps its own file and
  // the numbers run without a gap.
  void screenshot(const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++screenshots_);
    driver_->act("grab " + (out_ / "screens" / (number + name + ".png")).string());
  }

  // Pixels of the whole screen that are clearly red (the receiver's screen is solid red).
  int redPixels() {
    XImage* image =
        XGetImage(display_->get(), display_->root(), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (!image) return 0;
    int n = 0;
    for (int y = 0; y < kScreenH; y += 2) {
      for (int x = 0; x < kScreenW; x += 2) {
        unsigned long p = XGetPixel(image, x, y);
        int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        n += r > 180 && g < 80 && b < 80;
      }
    }
    XDestroyImage(image);
    return n;
  }

  std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display_->get(), display_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // Connects from the list page (row click) or the address field (typed IP), then the password.
  void connectWithPassword(const std::string& how) {
    if (how == "row") {
      ASSERT_TRUE(click("showDevice_connectButton"));
    } else {
      ASSERT_TRUE(driver_->act("type showDeviceIpOrPinEdit " + pair_.b().address));
      ASSERT_TRUE(click("showDevice_ipOrPinButton"));
    }
    ASSERT_TRUE(waitForId("enterIpNameEdit")) << describeWindow();
    ASSERT_TRUE(driver_->act(std::string("type enterIpNameEdit ") + kPassword));
    ASSERT_TRUE(click("enterPin_confirmButton"));
    ASSERT_TRUE(waitForWindow([](const auto& cs) {
      return e2e::hasId(cs, "ConnectSucceedViewController") &&
             e2e::hasText(cs, kReceiverName, "MainWindow") && !e2e::hasId(cs, "enterIpNameEdit");
    })) << describeWindow();
  }

  // Clicks the control as soon as it is shown (a list row is rebuilt with every discovery
  // answer, and a new row's controls are shown a moment after they are made).
  bool click(const std::string& id) {
    return pollUntil([&] { return driver_->act("click " + id); }, 5s);
  }

  // The home screen's Share card opens the source picker, which starts on the display.
  bool shareDisplay() {
    return click("connectSucceed_shareScreenCard") && waitForId("shareSourceStartButton") &&
           click("shareSourceStartButton");
  }

  // The list page names the receiver (its row is there to connect to).
  bool receiverListed(std::chrono::milliseconds limit = 10s) {
    return waitForWindow(
        [](const auto& cs) {
          return e2e::hasId(cs, "ShowDeviceView") && e2e::hasText(cs, kReceiverName, "MainWindow");
        },
        limit);
  }

  // From the list: connects by the row and shares the display with sound, which moves the
  // default output to the program's virtual device.
  void connectAndShareWithSound(std::chrono::milliseconds listedWithin) {
    ASSERT_TRUE(receiverListed(listedWithin)) << describeWindow();
    connectWithPassword("row");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(shareDisplay()) << describeWindow();
    ASSERT_TRUE(pollUntil([&] { return defaultSink() == "VozeZuvur"; }, 20s))
        << "sharing did not switch the output: " << defaultSink();
  }

  // Disconnect, from the sharing panel while sharing, else from the connected screen.
  bool clickDisconnect() {
    auto cs = controls();
    if (e2e::hasId(cs, "castActiveDisconnectButton")) return click("castActiveDisconnectButton");
    return click("connectSucceed_briskoDisconnectButton");
  }

  // A real program's window ("Quarterly Plan", xlogo), to be picked in the source picker and
  // then closed.
  std::unique_ptr<e2e::Child> closingWindow() {
    return std::make_unique<e2e::Child>(
        std::vector<std::string>{"xlogo", "-title", kClosingTitle, "-geometry", "360x240+480+300"},
        e2e::environmentWith({{"DISPLAY", xvfb_.display()}}), (out_ / "xlogo.log").string());
  }
  // Whether a window of that title is mapped on the test's X server.
  bool windowShown(const std::string& title) {
    Window rootRet, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    bool shown = false;
    if (!XQueryTree(display_->get(), display_->root(), &rootRet, &parent, &children, &n))
      return false;
    for (unsigned int i = 0; i < n && !shown; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(display_->get(), children[i], &name) && name) {
        shown = title == name && XGetWindowAttributes(display_->get(), children[i], &a) &&
                a.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children) XFree(children);
    return shown;
  }
  // In the open picker: once the program's window is on screen, the Window tab (its grid made
  // then), the program's window picked and closed (the program quits), and Start pressed (which
  // finds it disabled when the grid already dropped the card). The picker must say the window
  // is no longer open and drop its card, and no new video connection may reach the receiver:
  // the share was neither started nor switched.
  void pickThenClose(e2e::Child& program) {
    ASSERT_TRUE(program.started());
    ASSERT_EQ(
        testsupport::waitForService(program.pid(), [&] { return windowShown(kClosingTitle); }),
        testsupport::ServiceStart::Ready)
        << "xlogo's window never showed (see xlogo.log)";
    ASSERT_TRUE(pollUntil([&] { return driver_->act("clicktext Window"); }, 5s));
    ASSERT_TRUE(waitForWindow([](const auto& cs) { return e2e::hasText(cs, kClosingCard); }, 15s))
        << describeWindow();
    ASSERT_TRUE(driver_->act(std::string("clicktext ") + kClosingCard));
    const int connections = readJson(out_ / "receiver" / "live.json").value("videoConnections", 0);
    ASSERT_TRUE(program.stop(SIGTERM, 10s));
    // The program's end is not its window's: the X server destroys the window once it has read
    // the closed connection, which may come after the process is waited for. Start is pressed
    // on a window that is gone, not on one still closing (which may start and then end).
    ASSERT_TRUE(pollUntil([&] { return !windowShown(kClosingTitle); }, 10s))
        << "the program's window outlived the program";
    driver_->act("click shareSourceStartButton");
    EXPECT_TRUE(waitForId("shareSourceWindowClosedLabel", 15s))
        << "the picker did not say the window closed\n"
        << describeWindow();
    EXPECT_TRUE(waitForWindow([](const auto& cs) { return !e2e::hasText(cs, kClosingCard); }, 10s))
        << "the closed window's card stayed";
    EXPECT_TRUE(e2e::hasId(controls(), "shareSourcePanel")) << describeWindow();
    EXPECT_EQ(readJson(out_ / "receiver" / "live.json").value("videoConnections", 0), connections)
        << "a share was started for the closed window";
  }

  long pictures() { return receiver_->lastNumber("fake-receiver: pictures "); }
  bool middleIs(double luma, std::string* why) {
    return middleIsLuma(out_ / "receiver" / "live.png", luma, why);
  }

  // The receiver keeps getting pictures and hears the tone (the newest half second).
  bool castFlowing(long from) {
    return pollUntil(
        [&] {
          Json live = readJson(out_ / "receiver" / "live.json");
          return pictures() >= from + 10 && live.is_object() &&
                 std::abs(live["audio"].value("frequency", 0.0) - kToneHz) < 10 &&
                 live["audio"].value("rms", 0.0) > 0.1;
        },
        10s);
  }

  // The program's own log (its files under the private home) holds the line.
  bool appLogHas(const std::string& line) {
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(home_ / ".local" / "state" / "Korvia" / "Logs" / "Korvia", ec)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(line) != std::string::npos) return true;
    }
    return false;
  }

  // The connected page says the receiver is not answering.
  static bool saysNotAnswering(const std::vector<Control>& cs) {
    return e2e::hasText(cs, "Not answering", "MainWindow");
  }
  // The sharing panel says the share's sound waits for the sound server.
  static bool saysSoundWaits(const std::vector<Control>& cs) {
    return e2e::hasText(cs, "Audio: Waiting for Sound Server", "MainWindow");
  }
  static bool saysLost(const std::vector<Control>& cs) {
    return e2e::hasText(cs, std::string("The connection to ") + kReceiverName + " was lost.",
                        "MainWindow");
  }

  // The receiver is killed (its connections close), or falls silent (nothing it sends gets out
  // any more and nothing closes): the page says it is not answering, then the list page says the
  // connection was lost. Reports both times; `what` names the case.
  //
  // Silence is a blackhole route in the receiver's namespace for this computer's address: what
  // reaches the receiver is never answered, as when its own link went away. Taking the veth
  // down would not do: this computer's end would lose its carrier, which is this computer's own
  // network going away, a case of its own.
  enum class Vanish { Killed, Silent };
  void loseTheReceiver(const std::string& what, const std::string& picture,
                       Vanish how = Vanish::Killed) {
    const auto& b = pair_.b();
    if (how == Vanish::Killed) {
      ASSERT_TRUE(receiver_->stop(SIGKILL, 5s));
    } else {
      ASSERT_EQ(run({"ip", "-n", b.netns, "route", "add", "blackhole", pair_.a().address + "/32"}),
                0);
    }
    auto vanished = Clock::now();
    const double limit = how == Vanish::Killed ? 2.0 : 8.0;
    EXPECT_TRUE(waitForWindow([&](const auto& cs) { return saysNotAnswering(cs); }, 15s))
        << describeWindow();
    double told = secondsSince(vanished);
    EXPECT_LE(told, limit) << "the page said the receiver was gone only after " << told << " s";
    figure("receiver vanished (" + what +
           ") to the page saying it is not answering: " + seconds(told));
    screenshot("not-answering-" + picture);
    ASSERT_TRUE(waitForWindow([&](const auto& cs) { return onListPage(cs) && saysLost(cs); }, 60s))
        << "no lost connection said " << secondsSince(vanished)
        << " s after the receiver vanished\n"
        << describeWindow();
    figure("receiver vanished (" + what +
           ") to the list page saying the connection was lost: " + seconds(secondsSince(vanished)));
    screenshot("connection-lost-" + picture);
    if (how == Vanish::Silent) {
      // The silent receiver goes for good; the way back opens for the next one.
      ASSERT_TRUE(receiver_->stop(SIGKILL, 5s));
      ASSERT_EQ(run({"ip", "-n", b.netns, "route", "del", "blackhole", pair_.a().address + "/32"}),
                0);
    }
  }

  bool onListPage(const std::vector<Control>& cs) {
    return e2e::hasId(cs, "ShowDeviceView") || e2e::hasId(cs, "SearchDeviceView");
  }

  testsupport::NetNamespacePair pair_;
  e2e::OwnXvfb xvfb_;
  std::unique_ptr<testsupport::X11TestDisplay> display_;
  std::unique_ptr<testsupport::X11TestWindow> pattern_;
  std::unique_ptr<testsupport::PrivatePulseServer> pulse_;
  std::unique_ptr<e2e::Child> receiver_;
  std::unique_ptr<e2e::Child> app_;
  std::unique_ptr<e2e::Driver> driver_;
  std::unique_ptr<TonePlayer> tone_;
  std::atomic<bool> ticker_{false};
  std::thread tickerThread_;
  fs::path out_, home_;
  std::string socket_;
  std::string report_, notes_;
  int screenshots_ = 0;
};

TEST_F(WholeRoad, FindConnectShareControlDisconnectAndLoseTheReceiver) {
  auto roadStart = Clock::now();
  if (pulse_) {
    // A run killed while sharing left its virtual device behind as the default output.
    ASSERT_EQ(run({"pactl", "load-module", "module-null-sink",
                   "sink_name=VozeZuvur sink_properties=\"device.description=VozeZuvur "
                   "korvia.virtual_device=1 korvia.restore_sink=speakers\""}),
              0);
    ASSERT_EQ(run({"pactl", "set-default-sink", "VozeZuvur"}), 0);
  }
  startProgram();
  if (pulse_) {
    EXPECT_TRUE(
        pollUntil([&] { return !virtualDeviceThere() && defaultSink() == "speakers"; }, 10s))
        << "what the killed run left is still there; default output " << defaultSink();
    EXPECT_TRUE(pollUntil(
        [&] {
          return appLogHas("audio output: default output back on speakers") &&
                 appLogHas("audio output: removed 1 virtual device(s) an earlier run left");
        },
        10s))
        << "the start's clean-up is not in the program's log";
  }
  // A first run asks for this computer's name; the suggested one is fine.
  if (waitForId("modifyDeviceNameEdit", 5s)) {
    ASSERT_TRUE(waitForId("firstNoDeviceName")) << describeWindow();
    ASSERT_TRUE(click("firstNoDeviceName"));
    ASSERT_TRUE(
        waitForWindow([](const auto& cs) { return !e2e::hasId(cs, "modifyDeviceNameEdit"); }));
  }
  // The welcome page hands over to discovery on its own timer, which replaces whatever page is
  // shown then; a connection made before that would be covered by the search page.
  ASSERT_TRUE(pollUntil([&] { return appLogHas("<welcome> transition to device discovery"); }, 10s))
      << describeWindow();
  screenshot("searching");

  // 1. The receiver appears in the list within 2 s of discovery's first reply.
  startReceiver();
  ASSERT_TRUE(pollUntil(
      [&] { return receiver_->firstLine("fake-receiver: discovery-replies").has_value(); }, 20s))
      << "the program never searched";
  auto firstReply = receiver_->firstLine("fake-receiver: discovery-replies")->at;
  ASSERT_TRUE(receiverListed(20s)) << describeWindow();
  double discoverSeconds = std::chrono::duration<double>(Clock::now() - firstReply).count();
  EXPECT_LE(discoverSeconds, 2.0) << "the row came " << discoverSeconds << " s after the reply";
  figure("time to discover (first reply to row shown): " + seconds(discoverSeconds));
  screenshot("list");

  // 2. A row click and the password connect; the connected screen names the receiver. The
  // receiver keeps its moderator's rules (its answers to the JSON heartbeat) to itself until
  // the Share card has been pressed: the first share meets a connection whose rules are not
  // known yet, the later ones connections whose rules are.
  ASSERT_TRUE(receiver_->send("state hold"));
  ASSERT_TRUE(
      pollUntil([&] { return receiver_->firstLine("fake-receiver: state hold").has_value(); }, 5s));
  auto connectStart = Clock::now();
  connectWithPassword("row");
  if (HasFatalFailure()) return;
  figure("time to connect (row click to connected screen, password typed in between): " +
         seconds(secondsSince(connectStart)));
  screenshot("connected");
  std::string sinkBefore = pulse_ ? defaultSink() : "";

  // 3. Share: the display is cast; the receiver decodes at least 2 s of pictures that show
  // what is on the screen, and hears the tone played into the audio source.
  startTicker();
  tone_ = pulse_ ? std::make_unique<TonePlayer>()
                 : std::make_unique<TonePlayer>(pair_, pair_.a(), 51066);
  ASSERT_TRUE(tone_->playing());
  // Pressed before the rules are known, the card neither refuses nor opens anything: it waits
  // for them, the page saying so, and they let the share go on.
  ASSERT_TRUE(click("connectSucceed_shareScreenCard"));
  ASSERT_TRUE(pollUntil(
      [&] { return appLogHas("the press waits for the receiver's moderator rules"); }, 10s))
      << describeWindow();
  EXPECT_TRUE(waitForId("briskoRulesWaitLine")) << describeWindow();
  ASSERT_TRUE(receiver_->send("state answer"));
  ASSERT_TRUE(waitForId("shareSourceStartButton")) << describeWindow();
  auto shareStart = Clock::now();
  ASSERT_TRUE(click("shareSourceStartButton"));
  ASSERT_TRUE(pollUntil([&] { return receiver_->lastNumber("fake-receiver: pictures ") > 0; }, 20s))
      << "no picture decoded";
  auto firstPicture = receiver_->firstLine("fake-receiver: pictures ")->at;
  figure("time to first decoded picture (Start click to picture): " +
         seconds(std::chrono::duration<double>(firstPicture - shareStart).count()));
  long atFirst = receiver_->lastNumber("fake-receiver: pictures ");
  ASSERT_TRUE(pollUntil(
      [&] {
        return Clock::now() - firstPicture >= 2s &&
               receiver_->lastNumber("fake-receiver: pictures ") >= atFirst + 20;
      },
      20s))
      << "pictures stopped at " << receiver_->lastNumber("fake-receiver: pictures ");
  std::string why;
  EXPECT_TRUE(pollUntil([&] { return cornersMatch(out_ / "receiver" / "live.png", &why); }, 10s))
      << why;
  Json heard;
  EXPECT_TRUE(pollUntil(
      [&] {
        heard = readJson(out_ / "receiver" / "live.json");
        return heard.is_object() &&
               std::abs(heard["audio"].value("frequency", 0.0) - kToneHz) < 10 &&
               heard["audio"].value("rms", 0.0) > 0.1;
      },
      10s))
      << "audio heard: " << heard.dump();
  if (pulse_) {
    EXPECT_EQ(defaultSink(), "VozeZuvur") << "sharing did not switch the output";
    EXPECT_TRUE(virtualDeviceThere());
  }
  screenshot("sharing");

  keepReceiverFrame("1-sharing");

  // 4. Remote control: the receiver's first records move nothing and the program asks the
  // user, who allows it; then the receiver moves the pointer and clicks, and the pointer lands
  // there.
  XSync(display_->get(), True);  // forget earlier events
  const auto unmoved = pointer();
  ASSERT_NE(unmoved, std::make_pair(192, 216));
  ASSERT_TRUE(receiver_->send("remote 8,1100,0,0 9,2200,0,0"));
  ASSERT_TRUE(waitForId("getPermission_remoteControl")) << describeWindow();
  EXPECT_EQ(pointer(), unmoved) << "the receiver moved the pointer before the user allowed it";
  screenshot("remote-control-permission");
  ASSERT_TRUE(click("getPermission_remoteControl"));
  auto moveSent = Clock::now();
  ASSERT_TRUE(receiver_->send("remote 8,1100,0,0 9,2200,0,0"));
  EXPECT_TRUE(pollUntil([&] { return pointer() == std::make_pair(192, 216); }, 5s))
      << "pointer at " << pointer().first << "," << pointer().second;
  figure("remote-control move round trip (record sent to pointer there): " +
         milliseconds(secondsSince(moveSent)));
  ASSERT_TRUE(receiver_->send("remote 120,1100,2200,0"));
  bool clicked = pollUntil(
      [&] {
        while (XPending(display_->get()) > 0) {
          XEvent ev;
          XNextEvent(display_->get(), &ev);
          if (ev.type == ButtonPress && ev.xbutton.x_root == 192 && ev.xbutton.y_root == 216)
            return true;
        }
        return false;
      },
      5s);
  EXPECT_TRUE(clicked) << "the receiver's click never reached the screen";

  // 6. Pause and resume: while paused the receiver gets no new pictures.
  ASSERT_TRUE(waitForId("castActivePauseButton")) << describeWindow();
  ASSERT_TRUE(click("castActivePauseButton"));
  ASSERT_TRUE(waitForWindow([](const auto& cs) {
    for (const auto& c : cs)
      if (c.id == "castActivePauseButton") return c.text == "Resume Sharing";
    return false;
  })) << describeWindow();
  screenshot("paused");
  // Pictures already on their way may still be decoded for a moment; then none come, though
  // the ticker changes the screen ten times a second.
  EXPECT_TRUE(pollUntil(
      [&] {
        long before = pictures();
        pollUntil([&] { return pictures() > before; }, 1500ms);
        return pictures() == before;
      },
      10s))
      << "pictures kept coming while paused";
  // Sound goes on while paused, as designed: the pause holds pictures back only.
  ASSERT_TRUE(click("castActivePauseButton"));
  EXPECT_TRUE(castFlowing(pictures())) << "the cast did not come back after resuming";
  keepReceiverFrame("2-resumed");

  // 6. A window and back, through the source picker: the receiver then shows the window (one
  // grey, filling the picture's middle), then the display again.
  testsupport::X11TestWindow window(*display_, kWindowX, kWindowY, kWindowW, kWindowH, kWindowName);
  window.map();
  window.fill(uint32_t(kWindowGrey) << 16 | uint32_t(kWindowGrey) << 8 | kWindowGrey);
  display_->sync();
  ASSERT_TRUE(click("castActiveSwitchSourceButton"));
  ASSERT_TRUE(waitForId("shareSourcePanel")) << describeWindow();
  ASSERT_TRUE(pollUntil([&] { return driver_->act("clicktext Window"); }, 5s));
  // The window grid lists the window once its thumbnail is made.
  ASSERT_TRUE(waitForWindow([](const auto& cs) { return e2e::hasText(cs, kWindowCard); }, 15s))
      << describeWindow();
  ASSERT_TRUE(driver_->act(std::string("clicktext ") + kWindowCard));
  ASSERT_TRUE(click("shareSourceStartButton"));
  EXPECT_TRUE(pollUntil([&] { return middleIs(lumaOf(kWindowGrey), &why); }, 15s))
      << "the receiver never showed the window: " << why;
  keepReceiverFrame("3-window");
  screenshot("window-shared");
  // 6b. Switch Source to a real program's window that closes after it was picked: nothing is
  // switched. The picker says the window is no longer open, its card goes, the share of the
  // first window goes on, and the display never reaches the receiver in the closed one's place.
  {
    auto program = closingWindow();
    ASSERT_TRUE(click("castActiveSwitchSourceButton"));
    ASSERT_TRUE(waitForId("shareSourcePanel")) << describeWindow();
    pickThenClose(*program);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(e2e::hasId(controls(), "shareSourceRunningShare")) << describeWindow();
    EXPECT_TRUE(middleIs(lumaOf(kWindowGrey), &why))
        << "the receiver no longer shows the shared window: " << why;
    screenshot("switch-to-a-closed-window");
  }
  ASSERT_TRUE(pollUntil([&] { return driver_->act("clicktext Display"); }, 5s));
  ASSERT_TRUE(click("shareSourceStartButton"));
  EXPECT_TRUE(pollUntil([&] { return cornersMatch(out_ / "receiver" / "live.png", &why); }, 15s))
      << "the receiver never showed the display again: " << why;

  // 7. Disconnect: the list comes back, history holds the receiver, nothing of the session is
  // left, and the default output is the one before the share.
  Json beforeDisconnect = readJson(out_ / "receiver" / "live.json");
  ASSERT_TRUE(clickDisconnect());
  ASSERT_TRUE(receiverListed()) << describeWindow();
  screenshot("after-disconnect");
  if (pulse_) {
    EXPECT_TRUE(pollUntil([&] { return defaultSink() == sinkBefore; }, 5s))
        << "default output " << defaultSink() << ", was " << sinkBefore;
    EXPECT_FALSE(virtualDeviceThere()) << "the virtual device outlived the share";
  }
  EXPECT_TRUE(pollUntil([&] { return connectionsTo(app_->pid(), pair_.b().address) == 0; }, 5s))
      << connectionsTo(app_->pid(), pair_.b().address) << " connections to the receiver left";
  // What is left now is what the process keeps for good (pools, shared queues, connections it
  // opened on first use); the second session must add nothing to it (checked at the end).
  std::vector<std::string> namesAfterFirst = threadNameList(app_->pid());
  XClients xAfterFirst = xClientsOf(display_->get(), app_->pid());
  ASSERT_TRUE(click("showDevice_historyListAboveButton"));
  EXPECT_TRUE(waitForWindow([](const auto& cs) {
    return e2e::hasId(cs, "HistoryDeviceView") && e2e::hasText(cs, kReceiverName, "MainWindow");
  })) << describeWindow();
  screenshot("history");
  ASSERT_TRUE(click("historyDevice_historyListAboveButton"));
  ASSERT_TRUE(waitForId("ShowDeviceView")) << describeWindow();
  figure(
      "pictures decoded: " + std::to_string(beforeDisconnect.value("pictures", 0)) +
      ", audio packets received: " + std::to_string(beforeDisconnect["audio"].value("packets", 0)));

  // 8. A second connection to the same receiver by its typed address works at once.
  auto secondStart = Clock::now();
  connectWithPassword("typed");
  if (HasFatalFailure()) return;
  figure("second connect by typed address: " + seconds(secondsSince(secondStart)));
  screenshot("connected-again");
  // What the second session holds before it shares: a cast's threads and X connections must be
  // gone again when the cast ends.
  std::vector<std::string> namesConnectedAgain = threadNameList(app_->pid());
  XClients xConnectedAgain = xClientsOf(display_->get(), app_->pid());

  // 5. Preview: the receiver casts its screen (solid red) back; the embedded preview shows it.
  // Red text (the Disconnect button) is on the screen already.
  int redBefore = redPixels();
  auto previewStart = Clock::now();
  ASSERT_TRUE(click("connectSucceed_mirrorPanelCard"));
  int red = 0;
  EXPECT_TRUE(pollUntil(
      [&] {
        red = redPixels();
        return red > redBefore + 2000;
      },
      15s))
      << "the preview shows " << red << " red pixels; receiver: "
      << (receiver_->lastLine("fake-receiver: cast-back")
              ? receiver_->lastLine("fake-receiver: cast-back")->text
              : "no cast-back")
      << "\n"
      << describeWindow();
  figure("time to the receiver's screen in the preview: " + seconds(secondsSince(previewStart)));
  screenshot("preview");
  if (waitForId("mirrorStop", 5s)) {
    ASSERT_TRUE(click("mirrorStop"));
    EXPECT_TRUE(pollUntil([&] { return redPixels() < redBefore + 200; }, 10s))
        << "the preview stayed";
  } else {
    ADD_FAILURE() << "no stop button on the preview:\n" << describeWindow();
  }

  // 8b. A fresh share of a real program's window that closes after it was picked: nothing is
  // shared and the picker says so; Back leaves it.
  {
    auto program = closingWindow();
    ASSERT_TRUE(click("connectSucceed_shareScreenCard"));
    ASSERT_TRUE(waitForId("shareSourceStartButton")) << describeWindow();
    pickThenClose(*program);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(e2e::hasId(controls(), "shareSourceRunningShare")) << describeWindow();
    screenshot("share-a-closed-window");
    ASSERT_TRUE(click("shareSourceBackButton"));
    ASSERT_TRUE(waitForId("connectSucceed_shareScreenCard")) << describeWindow();
  }

  // 8c. The receiver pushes reports on the JSON channel (each answered with a reply) far faster
  // than a receiver sends anything, and reads none of what this computer writes, its connection
  // left open: the replies do not pile up in the program's memory, the window answers all the
  // while, and the page says the receiver is not answering; once it reads again, the page says it
  // is connected.
  {
    const std::string pid = std::to_string(app_->pid());
    const size_t residentBefore = testsupport::processStatusBytes("VmRSS", pid);
    ASSERT_TRUE(receiver_->send("json reading off"));
    ASSERT_TRUE(pollUntil(
        [&] { return receiver_->firstLine("fake-receiver: json reading off").has_value(); }, 5s));
    // 50,000 lines a second for 30 s.
    ASSERT_TRUE(receiver_->send("json flood 5000 300"));
    size_t residentMost = residentBefore;
    bool saidNotAnswering = false;
    double notAnsweringAfter = 0;
    double slowestAnswer = 0;
    const auto pushStart = Clock::now();
    // Watched until the push has ended and the page has said so. Whether the system's buffers
    // fill within the push (and a stalled write ends the connection) or only the silence after
    // it tells, depends on how fast this machine reads the push; the receiver that reads
    // nothing is said to be not answering either way.
    std::optional<Clock::time_point> pushDone;
    while (secondsSince(pushStart) < 600 &&
           (!pushDone || (!saidNotAnswering && secondsSince(*pushDone) < 60))) {
      if (!pushDone && receiver_->firstLine("fake-receiver: json flood done")) {
        pushDone = Clock::now();
      }
      const auto asked = Clock::now();
      const auto cs = controls();
      slowestAnswer = std::max(slowestAnswer, secondsSince(asked));
      ASSERT_FALSE(cs.empty()) << "the window did not answer during the push";
      if (!saidNotAnswering && saysNotAnswering(cs)) {
        saidNotAnswering = true;
        notAnsweringAfter = secondsSince(pushStart);
      }
      residentMost = std::max(residentMost, testsupport::processStatusBytes("VmRSS", pid));
      std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(pushDone.has_value());
    residentMost = std::max(residentMost, testsupport::processStatusBytes("VmRSS", pid));
    const double mib = 1024.0 * 1024.0;
    char line[300];
    std::snprintf(line, sizeof line,
                  "JSON channel pushed 50,000 reports a second for 30 s, nothing read: resident "
                  "memory %.0f MiB before, at most %.0f MiB during; slowest window answer %.2f s; "
                  "not answering %.1f s after the push began (the push lasted %.1f s)",
                  double(residentBefore) / mib, double(residentMost) / mib, slowestAnswer,
                  notAnsweringAfter, secondsSince(pushStart) - secondsSince(*pushDone));
    figure(line);
    EXPECT_LT(residentMost, residentBefore + size_t(64 * mib))
        << "the replies to a receiver that reads nothing piled up";
    EXPECT_TRUE(saidNotAnswering) << "the page never said the receiver was not answering";
    ASSERT_TRUE(receiver_->send("json reading on"));
    EXPECT_TRUE(waitForWindow(
        [&](const auto& cs) {
          return !saysNotAnswering(cs) && e2e::hasId(cs, "connectSucceed_shareScreenCard");
        },
        60s))
        << describeWindow();
    screenshot("connected-after-a-receiver-read-again");
  }

  // 9. The receiver vanishes mid-cast: the cast ends and this computer is put back at once. The
  // control channel re-dials the receiver and, after 36 s without a word from it, gives it up:
  // the window goes back to the list page.
  long before = receiver_->lastNumber("fake-receiver: pictures ");
  ASSERT_TRUE(shareDisplay()) << describeWindow();
  ASSERT_TRUE(pollUntil(
      [&] { return receiver_->lastNumber("fake-receiver: pictures ") >= before + 10; }, 20s));
  keepReceiverFrame("4-before-it-vanished");
  ASSERT_TRUE(receiver_->stop(SIGKILL, 5s));
  auto vanished = Clock::now();
  // The page says so as soon as the closed connections reach the link.
  EXPECT_TRUE(waitForWindow([&](const auto& cs) { return saysNotAnswering(cs); }, 10s))
      << describeWindow();
  double told = secondsSince(vanished);
  EXPECT_LE(told, 2.0) << "the page said the receiver was gone only after " << told << " s";
  figure("receiver vanished (moderator mode) to the page saying it is not answering: " +
         seconds(told));
  if (pulse_) {
    EXPECT_TRUE(
        pollUntil([&] { return defaultSink() == sinkBefore && !virtualDeviceThere(); }, 10s))
        << "default output " << defaultSink() << " after the receiver vanished";
  }
  std::vector<std::string> added;
  EXPECT_TRUE(pollUntil(
      [&] {
        added = threadsAdded(namesConnectedAgain, threadNameList(app_->pid()));
        return added.empty();
      },
      10s))
      << "threads left by the cast: " << joined(added);
  XClients xNow;
  EXPECT_TRUE(pollUntil(
      [&] {
        xNow = xClientsOf(display_->get(), app_->pid());
        return xNow.clients <= xConnectedAgain.clients;
      },
      10s))
      << "X connections " << xNow.clients << " (" << xNow.resources << " resources), were "
      << xConnectedAgain.clients << " (" << xConnectedAgain.resources << ")";
  figure("cast ended after the receiver vanished: " + seconds(secondsSince(vanished)));
  screenshot("receiver-gone");
  ASSERT_TRUE(waitForWindow([&](const auto& cs) { return onListPage(cs) && saysLost(cs); }, 60s))
      << "still not on the list saying the connection was lost " << secondsSince(vanished)
      << " s after the receiver vanished\n"
      << describeWindow();
  figure("receiver vanished (moderator mode) to the list page saying the connection was lost: " +
         seconds(secondsSince(vanished)));
  screenshot("list-after-receiver-gone");
  EXPECT_TRUE(pollUntil([&] { return connectionsTo(app_->pid(), pair_.b().address) == 0; }, 5s))
      << connectionsTo(app_->pid(), pair_.b().address) << " connections to the receiver left";

  // The second session leaves nothing beyond what the first left.
  EXPECT_TRUE(pollUntil(
      [&] {
        added = threadsAdded(namesAfterFirst, threadNameList(app_->pid()));
        return added.empty();
      },
      10s))
      << "threads left by the second session: " << joined(added);
  EXPECT_TRUE(pollUntil(
      [&] {
        xNow = xClientsOf(display_->get(), app_->pid());
        return xNow.clients <= xAfterFirst.clients;
      },
      10s))
      << "X connections " << xNow.clients << ", " << xAfterFirst.clients << " after the first";

  // 10. A receiver without moderator mode (no JSON channel) vanishes: the same words, by the
  // same rule (given up after 36 s of not answering).
  startReceiver(false);
  ASSERT_TRUE(receiverListed(20s)) << describeWindow();
  connectWithPassword("row");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(saysLost(controls())) << "the line of the last connection outlived it";
  loseTheReceiver("no moderator mode", "killed");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(pollUntil([&] { return connectionsTo(app_->pid(), pair_.b().address) == 0; }, 5s))
      << connectionsTo(app_->pid(), pair_.b().address) << " connections to the receiver left";

  // 10b. A receiver without moderator mode falls silent: nothing it sends gets out and every
  // connection stays open. Its direct-cast heartbeat notices (seven silent ticks), and the
  // session is given up 36 s after the receiver last answered.
  startReceiver(false);
  ASSERT_TRUE(receiverListed(20s)) << describeWindow();
  connectWithPassword("row");
  if (HasFatalFailure()) return;
  // The receiver has answered the heartbeat before it falls silent.
  ASSERT_TRUE(pollUntil(
      [&] { return receiver_->lastNumber("fake-receiver: direct-cast answered ") >= 2; }, 10s))
      << "the receiver never answered the direct-cast heartbeat";
  loseTheReceiver("silent, no moderator mode", "silent", Vanish::Silent);
  if (HasFatalFailure()) return;

  // 11. The receiver comes back and gets a share again, with the sound server stopped (SIGSTOP)
  // as Start is pressed and continued 15 s later: the window answers all along, the share goes
  // on and its page says the sound waits (never "Share Audio: On" while no sound goes), nobody
  // is said not to answer, and the sound comes once the server answers. SIGTERM mid-share then
  // takes the Quit way out, which puts the sound back as it was.
  if (pulse_) {
    startReceiver();
    ASSERT_TRUE(receiverListed(20s)) << describeWindow();
    connectWithPassword("row");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click("connectSucceed_shareScreenCard"));
    ASSERT_TRUE(waitForId("shareSourceStartButton")) << describeWindow();
    const long before = pictures();
    {
      testsupport::HeldPulseServer held(*pulse_);
      const auto pressed = Clock::now();
      ASSERT_TRUE(click("shareSourceStartButton"));
      EXPECT_TRUE(waitForWindow([](const auto& cs) { return saysSoundWaits(cs); }, 20s))
          << describeWindow();
      EXPECT_TRUE(held.stopped()) << "the page said so only once the server answered again";
      figure(
          "sound server stopped as Start is pressed: Start to the page saying the sound "
          "waits: " +
          seconds(secondsSince(pressed)));
      bool saidOn = false;
      std::string notAnswering;
      pollUntil(
          [&] {
            const auto cs = controls();
            saidOn = saidOn || e2e::hasText(cs, "Share Audio: On") || e2e::hasText(cs, "Audio: On");
            for (const auto& c : cs)
              if (notAnswering.empty() && c.text.find("not answering") != std::string::npos)
                notAnswering = c.text;
            return secondsSince(pressed) >= 15;
          },
          60s);
      EXPECT_FALSE(saidOn) << "the page said the sound was on while none went";
      EXPECT_EQ(notAnswering, "") << "the receiver was said not to answer";
      EXPECT_GT(pictures(), before) << "the share did not go on without its sound";
      EXPECT_TRUE(saysSoundWaits(controls())) << describeWindow();
      EXPECT_FALSE(held.resumedByGuard());
      screenshot("sharing-while-the-sound-server-is-stopped");
    }  // the server answers again
    const auto resumed = Clock::now();
    EXPECT_TRUE(
        pollUntil([&] { return defaultSink() == "VozeZuvur" && virtualDeviceThere(); }, 30s))
        << "the sound was not set up once the server answered; default output " << defaultSink();
    EXPECT_TRUE(castFlowing(pictures())) << "the receiver does not hear the tone";
    figure("sound server answering again to the tone at the receiver: " +
           seconds(secondsSince(resumed)));
    EXPECT_TRUE(waitForWindow([](const auto& cs) { return e2e::hasText(cs, "Share Audio: On"); }))
        << describeWindow();
  }

  // The program quits cleanly.
  ASSERT_TRUE(app_->stop(SIGTERM, 20s)) << "the program did not quit";
  EXPECT_TRUE(WIFEXITED(app_->status()) && WEXITSTATUS(app_->status()) == 0)
      << "status " << app_->status();
  if (pulse_) {
    EXPECT_FALSE(virtualDeviceThere()) << "the virtual device outlived the program";
    EXPECT_EQ(defaultSink(), sinkBefore);
  }

  // 12. Killed while sharing, by SIGKILL, which nothing in the program can answer: the guard it
  // started with its virtual device puts the user's output back.
  if (pulse_) {
    startProgram();
    if (HasFatalFailure()) return;
    connectAndShareWithSound(30s);
    if (HasFatalFailure()) return;
    // The program's sound guard, beside the program.
    const std::string guard =
        (fs::path(KORVIA_EXECUTABLE).parent_path() / "korvia-output-guard").string();
    ASSERT_EQ(pulse_->processesOf(guard).size(), 1u);
    auto killed = Clock::now();
    ASSERT_TRUE(app_->stop(SIGKILL, 5s));
    // The guard ends once the output is back and the device gone. How soon is a figure here and
    // in bench/output_guard, not a verdict: a loaded machine slows the sound server and the
    // guard alike. The limit only keeps a guard that never acts from holding the run.
    const bool guardDone = pollUntil([&] { return pulse_->processesOf(guard).empty(); }, 60s);
    const double took = secondsSince(killed);
    figure("sound back after SIGKILL while sharing: " + milliseconds(took));
    ASSERT_TRUE(guardDone) << "the guard is still at work";
    EXPECT_EQ(defaultSink(), sinkBefore);
    EXPECT_FALSE(virtualDeviceThere()) << "the virtual device outlived the program";
  }
  figure("whole road: " + seconds(secondsSince(roadStart)));
  // Each picture has a file of its own, and the report's times are read at a glance.
  int pictures = 0;
  for (const auto& e : fs::directory_iterator(out_ / "screens")) pictures += e.is_regular_file();
  EXPECT_EQ(pictures, screenshots_) << "a picture was taken over another";
  EXPECT_FALSE(std::regex_search(report_, std::regex(R"(\.\d{3,} m?s\n)"))) << report_;
  report_ += notes_;
}

// ---- The X server goes away ----

// What is on the screen when the program's X server goes away.
enum class Showing { MainWindow, NamePrompt, ShareWithSound };

struct ServerEnd {
  Showing showing;
  int signal;  // SIGKILL as a crash of the server ends it, SIGTERM as a log-out does
  const char* name;
};

// The program's X server ends while the main window, the first start's name prompt, or a share
// with sound on a private sound server is on the screen. The program ends by itself, writes no
// crash report, the user's sound is back on the output it played on, and a new start on a new
// server shows its window (nothing of the old run holds the single copy's lock). How soon it
// ended is a figure; the limit on the wait only turns a hang into a failure.
class XServerGone : public WholeRoad, public testing::WithParamInterface<ServerEnd> {
 protected:
  static bool mainWindowShown(const std::vector<Control>& cs) {
    return std::any_of(cs.begin(), cs.end(),
                       [](const Control& c) { return c.window == "MainWindow"; });
  }

  std::vector<std::string> crashReports() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("crash_report_", 0) == 0)
        found.push_back(it->path().string());
    }
    return found;
  }
};

TEST_P(XServerGone, TheProgramEndsByItselfAndANewStartShowsItsWindow) {
  const ServerEnd& end = GetParam();
  if (end.showing == Showing::ShareWithSound && !pulse_) {
    GTEST_SKIP() << "no PulseAudio here: a share with sound needs a sound server";
  }
  if (end.showing != Showing::NamePrompt) {
    // A name is stored, so the start asks for none.
    fs::create_directories(home_ / ".config" / "Korvia");
    std::ofstream(home_ / ".config" / "Korvia" / "defaults.json")
        << R"({"KorviaMacClientName": "Test Sender"})";
  }
  // The test's own connection goes before the server: nothing may be asked of a server that is
  // gone (the X library would end this test).
  pattern_.reset();
  display_.reset();
  startProgram();
  if (HasFatalFailure()) return;
  switch (end.showing) {
    case Showing::MainWindow:
      ASSERT_TRUE(waitForWindow(mainWindowShown)) << describeWindow();
      break;
    case Showing::NamePrompt:
      ASSERT_TRUE(waitForId("modifyDeviceNameEdit")) << describeWindow();
      break;
    case Showing::ShareWithSound:
      startReceiver();
      if (HasFatalFailure()) return;
      connectAndShareWithSound(20s);
      if (HasFatalFailure()) return;
      break;
  }

  const auto signalled = Clock::now();
  xvfb_.signal(end.signal);
  // A program that waits for a server that is gone never ends: the limit is far above what a
  // loaded machine takes to give the sound back and end. The server and the program end in
  // either order (a server ended by SIGTERM closes its clients' connections first).
  std::optional<Clock::time_point> serverEnded, programEnded;
  pollUntil(
      [&] {
        if (!serverEnded && xvfb_.ended()) serverEnded = Clock::now();
        if (!programEnded && !app_->running()) programEnded = Clock::now();
        return serverEnded && programEnded;
      },
      60s);
  ASSERT_TRUE(serverEnded) << "the X server did not end";
  ASSERT_TRUE(programEnded) << "the program still ran " << secondsSince(*serverEnded)
                            << " s after its X server ended";
  const double afterServer = std::chrono::duration<double>(*programEnded - *serverEnded).count();
  const double afterSignal = std::chrono::duration<double>(*programEnded - signalled).count();
  note(std::string("X server ") + end.name + ": the program ended " + seconds(afterServer) +
       " after the server (" + seconds(afterSignal) + " after the server's signal)");
  RecordProperty("seconds_after_server", std::to_string(afterServer));
  EXPECT_FALSE(WIFSIGNALED(app_->status())) << "ended by signal " << WTERMSIG(app_->status());
  EXPECT_EQ(crashReports(), std::vector<std::string>{});
  if (pulse_) {
    EXPECT_TRUE(
        pollUntil([&] { return defaultSink() == "speakers" && !virtualDeviceThere(); }, 10s))
        << "default output " << defaultSink();
  }

  // Logged in again: a new server, a new start.
  e2e::OwnXvfb next;
  ASSERT_FALSE(next.display().empty()) << "Xvfb did not start";
  fs::remove(socket_);  // what the ended run left
  startProgram(next.display(), "korvia-again.log");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitForWindow(mainWindowShown, 30s)) << describeWindow();
  EXPECT_TRUE(app_->stop(SIGTERM, 20s)) << "the new start did not quit";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, XServerGone,
    testing::Values(ServerEnd{Showing::MainWindow, SIGKILL, "killed under the main window"},
                    ServerEnd{Showing::MainWindow, SIGTERM, "ended under the main window"},
                    ServerEnd{Showing::NamePrompt, SIGKILL, "killed under the name prompt"},
                    ServerEnd{Showing::NamePrompt, SIGTERM, "ended under the name prompt"},
                    ServerEnd{Showing::ShareWithSound, SIGKILL, "killed under a share with sound"},
                    ServerEnd{Showing::ShareWithSound, SIGTERM, "ended under a share with sound"}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
