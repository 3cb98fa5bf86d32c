// The application as the program starts it (the same delegate and services), on its own X
// server, in a network namespace of its own, with fake receivers in a second namespace joined
// to the first by a veth pair that exists only for this test. The whole road before a
// connection: welcome page, IP/PIN page after two seconds, the list as soon as discovery
// answers, a row's Connect through the connect engine with the connecting overlay, and the
// overlay's Cancel. And while connected, receivers that come onto the network and leave it:
// the picker of further receivers follows them, on the virtual clock.
//
// The application runs in a child process that `ip netns exec` starts inside the sender's
// namespace, so every socket and thread it ever makes is there: its discovery broadcasts can
// reach nothing but the fakes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/AppDelegate.h"
#include "app/DefaultAppServices.h"
#include "connect/CastMoreWindowController.h"
#include "connect/ConnectFlow.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "connect/WelcomeViewController.h"
#include "link/DataManage.h"
#include "link/KRDeviceCommand.h"
#include "link/SearchMessage.h"
#include "link/channel/KRCommandText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/InterfaceSnapshot.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/QtMainQueue.h"
#include "session/ConnectSucceedViewController.h"
#include "shell/KorviaGlobalUI.h"
#include "support/NetNamespacePair.h"
#include "support/VirtualTime.h"
#include "support/XvfbFixture.h"
#include "support/channelfake/ExchangeAtRest.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/fake/FakeDiscovery.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildFlag = "KORVIA_APP_NETNS_CHILD";
constexpr const char* kReceiverNetns = "KORVIA_APP_NETNS_RECEIVERS";
constexpr const char* kSubnet = "KORVIA_APP_NETNS_SUBNET";
constexpr const char* kChildTest = "AppInNamespaces.DISABLED_ChildRunsTheApplication";
constexpr const char* kPickerChildTest = "AppInNamespaces.DISABLED_ChildFollowsTheNetwork";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

ino_t netnsInode(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// Runs fn on a thread inside the named namespace; its sockets stay there.
bool runInNamespace(const std::string& netns, const std::function<void()>& fn) {
  bool entered = false;
  std::thread worker([&] {
    int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!ok) return;
    entered = true;
    fn();
  });
  worker.join();
  return entered;
}

// Whether anything in this process's network namespace holds the discovery port: the fake
// receivers sit in the other namespace, so here only the application can.
bool discoveryPortOpen() {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", unsigned(krlink::SearchMessage::kPort));
  std::ifstream in("/proc/self/net/udp");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) return true;
  }
  return false;
}

// The discovery exchange between the application and the fake receivers, counted on both
// sides. At rest when every search the application sent reached every fake, each fake answered
// every search it heard while answering, and, while the application holds its port, it has read
// at least as many datagrams as the fakes answered since the last base (its own searches come
// back to it as well).
class DiscoveryExchange {
 public:
  struct Receiver {
    fake::FakeDiscovery* fake;
    bool answering;
    int seenBase = 0;
    int repliesBase = 0;
    int repliesForIntake = 0;
  };
  explicit DiscoveryExchange(std::vector<Receiver> receivers) : receivers_(std::move(receivers)) {}

  // Called at rest only, so no search is on its way to the fake.
  void setAnswering(size_t i, bool answering) {
    Receiver& r = receivers_[i];
    r.fake->setSilent(!answering);
    r.answering = answering;
    r.seenBase = r.fake->searchesSeen();
    r.repliesBase = r.fake->repliesSent();
  }
  // After the application closed its port or opened a new one: what the old one never read
  // does not count.
  void rebaseIntake() {
    datagramsBase_ = app().datagramsReceived();
    for (auto& r : receivers_) r.repliesForIntake = r.fake->repliesSent();
  }
  bool atRest() const {
    const uint64_t searches = app().searchesSent();
    uint64_t answers = 0;
    for (const auto& r : receivers_) {
      const int seen = r.fake->searchesSeen();
      const int replies = r.fake->repliesSent();
      if (uint64_t(seen) != searches) return false;
      const int expected = r.repliesBase + (r.answering ? seen - r.seenBase : 0);
      if (replies != expected) return false;
      answers += uint64_t(replies - r.repliesForIntake);
    }
    return !discoveryPortOpen() || app().datagramsReceived() - datagramsBase_ >= answers;
  }
  static krlink::KRDeviceCommand& app() { return krlink::KRDeviceCommand::sharedKRDeviceCommand(); }

 private:
  std::vector<Receiver> receivers_;
  uint64_t datagramsBase_ = 0;
};

// Steps of virtual time for a child's scenario. After each step the real work it started
// settles before the next: the searches and answers counted on both sides, the channels and the
// direct-cast heartbeat at rest, looked at twice in a row. The real-time limit only keeps a fault
// from holding the run.
class VirtualSteps {
 public:
  static constexpr double kStep = 0.25;

  VirtualSteps(testsupport::VirtualTime& time, std::vector<std::string> addresses,
               DiscoveryExchange& discovery)
      : time_(time), addresses_(std::move(addresses)), discovery_(discovery) {}

  bool settle() {
    auto deadline = Clock::now() + 60s;
    for (int inARow = 0; inARow < 2;) {
      if (Clock::now() > deadline) return false;
      QCoreApplication::processEvents();
      bool rest = fakerx::exchangeAtRest(addresses_) && discovery_.atRest();
      inARow = rest ? inARow + 1 : 0;
      if (!rest) std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Quarter-second steps until done() holds or `within` virtual seconds have passed.
  bool until(const std::function<bool()>& done, double within) {
    const double end = time_.elapsed() + within;
    for (;;) {
      if (!settle()) {
        settledEveryStep_ = false;
        return false;
      }
      if (done()) return true;
      if (time_.elapsed() >= end) return false;
      time_.advanceSeconds(kStep);
    }
  }
  bool settledEveryStep() const { return settledEveryStep_; }

 private:
  testsupport::VirtualTime& time_;
  std::vector<std::string> addresses_;
  DiscoveryExchange& discovery_;
  bool settledEveryStep_ = true;
};

// Which page or overlay showed, in order, with the time on the application's (virtual) clock.
class ShowLog : public QObject {
 public:
  explicit ShowLog(const testsupport::VirtualTime& time) : time_(time) {}
  struct Entry {
    std::string what;
    double at;
  };
  std::vector<Entry> entries;
  QWidget* overlay = nullptr;

  double firstAt(const std::string& what) const {
    for (const auto& e : entries) {
      if (e.what == what) return e.at;
    }
    return -1;
  }
  int count(const std::string& what) const {
    int n = 0;
    for (const auto& e : entries) n += e.what == what;
    return n;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    std::string id = ui::identifier(watched);
    std::string what;
    if (id == "welcomeView" || id == "SearchDeviceView" || id == "ShowDeviceView") what = id;
    if (overlay && watched == overlay) what = "overlay";
    if (!what.empty()) {
      entries.push_back({what, time_.elapsed()});
    }
    return false;
  }

 private:
  const testsupport::VirtualTime& time_;
};

// Discovery fakes in the receivers' namespace (run from inside it): one per (host suffix,
// reply), listening for the subnet's broadcast, started. Empty when one could not start.
std::vector<std::unique_ptr<fake::FakeDiscovery>> startDiscoveryFakes(
    const std::string& subnet, const std::vector<std::pair<const char*, const char*>>& receivers,
    const std::set<size_t>& silent = {}) {
  std::vector<std::unique_ptr<fake::FakeDiscovery>> fakes;
  for (auto& [host, reply] : receivers) {
    fake::FakeDiscovery::Options o;
    o.ownAddress = subnet + host;
    o.listenAddress = subnet + ".255";
    o.reply = reply;
    fakes.push_back(std::make_unique<fake::FakeDiscovery>(o));
    if (silent.count(fakes.size() - 1)) fakes.back()->setSilent(true);
    std::string error;
    if (!fakes.back()->start(&error)) {
      ADD_FAILURE() << error;
      return {};
    }
  }
  return fakes;
}

// The real application, launched as the program launches it, with a name stored so that no
// name prompt covers the pages. `filter`, where given, sees every event from the start.
struct LaunchedApplication {
  explicit LaunchedApplication(QObject* filter = nullptr) : app(argc, argv) {
    if (filter) app.installEventFilter(filter);
    delegate = std::make_unique<korvia::AppDelegate>(services);
    delegate->setTerminateHandler([] {});
    launched = delegate->applicationWillFinishLaunching();
    if (launched) delegate->applicationDidFinishLaunching();
  }
  static inline int argc = 1;
  static inline char name[] = "korvia";
  static inline char* argv[] = {name, nullptr};
  const bool named = [] {
    foundation::UserDefaults::standard().setString("KorviaMacClientName", "Namespace PC");
    return true;
  }();
  QApplication app;
  ui::QtMainQueue mainQueue;
  const bool eventsInstalled = [] {
    ui::ApplicationEvents::install();
    return true;
  }();
  korvia::DefaultAppServices services;
  std::unique_ptr<korvia::AppDelegate> delegate;
  bool launched = false;
};

// The child's body, in the sender's namespace.
void runApplicationScenario() {
  const std::string receiversNetns = env(kReceiverNetns);
  const std::string subnet = env(kSubnet);
  ASSERT_FALSE(receiversNetns.empty());
  ASSERT_FALSE(subnet.empty());

  // The application's timers run on the virtual clock, so what is checked of its timing is
  // checked on its own clock, however slowly a loaded machine runs it.
  testsupport::VirtualTime time;

  // Fake receivers in the other namespace: three named, one without a name. Alpha answers
  // everything; Bravo connects but never answers the server information, so its attempt
  // waits until the user cancels it.
  std::vector<std::unique_ptr<fake::FakeDiscovery>> discovery;
  std::unique_ptr<fakerx::FakeCommandChannel> alpha, bravo;
  std::unique_ptr<fakerx::FakeDirectCast> alphaDirect;
  bool started = runInNamespace(receiversNetns, [&] {
    discovery = startDiscoveryFakes(subnet, {{".2", "KR:Charlie:8121:x:x:101:3c"},
                                             {".3", "KR:Alpha:8121:x:x:101:3c"},
                                             {".4", "KR:Bravo:8121:x:x:101:3c"},
                                             {".5", "KR::8121:x:x:101:3c"}});
    const std::string word(krlink::channel::commandtext::kDefaultAuthWord);
    alpha = std::make_unique<fakerx::FakeCommandChannel>(subnet + ".3", 8121, word);
    alpha->setReply("getServerInfo",
                    {{R"({"name":"Alpha","feature":"101","flavor":"pro","versionFeature":3})"}});
    bravo = std::make_unique<fakerx::FakeCommandChannel>(subnet + ".4", 8121, word);
    bravo->setSilent("getServerInfo");
    alphaDirect = std::make_unique<fakerx::FakeDirectCast>(subnet + ".3", 51060);
    ASSERT_TRUE(alpha->start());
    ASSERT_TRUE(bravo->start());
    ASSERT_TRUE(alphaDirect->start());
  });
  ASSERT_TRUE(started) << "could not enter " << receiversNetns;
  ASSERT_EQ(discovery.size(), 4u);
  ASSERT_TRUE(alpha && bravo);
  DiscoveryExchange exchange({{discovery[0].get(), true},
                              {discovery[1].get(), true},
                              {discovery[2].get(), true},
                              {discovery[3].get(), true}});
  VirtualSteps steps(
      time, {subnet + ".1", subnet + ".2", subnet + ".3", subnet + ".4", subnet + ".5", "0.0.0.0"},
      exchange);

  ShowLog log(time);
  LaunchedApplication launched(&log);
  ASSERT_TRUE(launched.launched);
  auto& delegate = launched.delegate;

  korvia::ShowDeviceViewController* list = delegate->showDeviceViewController();
  korvia::SearchDeviceViewController* search = delegate->searchDeviceViewController();
  ASSERT_TRUE(list && search);
  EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), delegate->welcomeViewController()->view());

  // Welcome, then the IP/PIN page after two seconds, then the list once discovery answers.
  ASSERT_TRUE(steps.until(
      [&] { return list->isViewLoaded() && korvia::KorviaGlobalUI::contentView() == list->view(); },
      10))
      << "the list never showed; searches heard: " << discovery[0]->searchesSeen();
  const double ipPinAt = log.firstAt("SearchDeviceView");
  const double listAt = log.firstAt("ShowDeviceView");
  const double welcomeSeconds = korvia::WelcomeViewController::kAutoAdvanceSeconds;
  EXPECT_GE(ipPinAt, welcomeSeconds)
      << "the IP/PIN page came before the welcome page's two seconds";
  EXPECT_LE(ipPinAt, welcomeSeconds + VirtualSteps::kStep)
      << "the IP/PIN page did not come at the welcome page's two seconds";
  EXPECT_LT(ipPinAt, listAt);
  // The IP/PIN page starts the search; its first report, 0.6 s later, lists every receiver
  // that answered (each answer was read before the next step).
  EXPECT_LE(listAt - ipPinAt, krlink::KRDeviceCommand::kStartInterval + VirtualSteps::kStep)
      << "the list did not come with the search's first report";
  ASSERT_GE(log.entries.size(), 2u);
  EXPECT_EQ(log.entries.back().what, "ShowDeviceView");
  for (auto& fake : discovery) {
    ASSERT_GE(fake->senders().size(), 1u);
    EXPECT_EQ(fake->senders()[0], subnet + ".1:48689");
  }

  // Named receivers by name, the nameless one last.
  std::vector<std::string> shown;
  for (int i = 0; i < list->rowCount(); ++i) {
    auto labels = list->rowView(i)->findChildren<QLabel*>();
    std::string row;
    for (QLabel* label : labels) {
      if (!label->text().isEmpty()) row += (row.empty() ? "" : "|") + label->text().toStdString();
    }
    shown.push_back(row);
  }
  const std::vector<std::string> expected = {"Alpha|" + subnet + ".3", "Bravo|" + subnet + ".4",
                                             "Charlie|" + subnet + ".2", subnet + ".5"};
  ASSERT_EQ(shown, expected);

  // Save what the user sees (under the build's test output).
  QMainWindow* window = delegate->window();
  fs::create_directories(KORVIA_TEST_OUTPUT_DIR);
  window->grab().save(
      QString::fromStdString(std::string(KORVIA_TEST_OUTPUT_DIR) + "/app_in_namespaces_list.png"));

  // Bravo: Connect opens the channel and asks for the server information; the overlay shows
  // until the user cancels, and the Cancel closes the channel.
  log.overlay = list->connectingOverlay();
  ASSERT_NE(log.overlay, nullptr);
  QTest::mouseClick(list->connectButton(1), Qt::LeftButton);
  ASSERT_TRUE(steps.until(
      [&] {
        for (auto& c : bravo->commands())
          if (c.keyword == "getServerInfo") return true;
        return false;
      },
      10))
      << "Bravo never got the server information request; state "
      << korvia::connectStateName(list->connectFlow().state()) << ", auth lines "
      << bravo->authLines().size();
  EXPECT_TRUE(list->connectingOverlay()->isVisible());
  EXPECT_EQ(list->connectFlow().state(), korvia::ConnectState::AwaitingServerInfo);
  QTest::mouseClick(list->connectingCancelButton(), Qt::LeftButton);
  EXPECT_FALSE(list->connectingOverlay()->isVisible());
  EXPECT_EQ(list->connectFlow().state(), korvia::ConnectState::Idle);
  EXPECT_TRUE(steps.until([&] { return bravo->connectedClients() == 0; }, 10))
      << "the cancelled attempt left its channel open";
  EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), list->view());
  EXPECT_EQ(log.count("overlay"), 1);

  // Alpha: the row's Connect goes through the engine to the connected screen; the overlay
  // shows on the way and is gone at the end.
  QTest::mouseClick(list->connectButton(0), Qt::LeftButton);
  ASSERT_TRUE(steps.until(
      [&] { return list->connectFlow().state() == korvia::ConnectState::Connected; }, 10))
      << "state: " << korvia::connectStateName(list->connectFlow().state());
  EXPECT_EQ(log.count("overlay"), 2);
  EXPECT_FALSE(list->connectingOverlay()->isVisible());
  ASSERT_NE(list->connectFlow().connectedScreen(), nullptr);
  EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), list->connectFlow().connectedScreen()->view());
  auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->mHostIp, subnet + ".3");
  EXPECT_EQ(device->mDevicename, "Alpha");
  int asked = 0;
  for (auto& c : alpha->commands()) asked += c.keyword == "getServerInfo";
  EXPECT_EQ(asked, 1);
  window->grab().save(QString::fromStdString(std::string(KORVIA_TEST_OUTPUT_DIR) +
                                             "/app_in_namespaces_connected.png"));

  // Quit while connected: the connected screen tears down and hands back to the list page,
  // which searches again after an ordinary disconnect; once the shut-down has begun nothing may
  // go out. A search started by the quit leaves at once; the channel closes a moment after the
  // goodbyes, and every search sent has reached the fakes once the exchange is at rest.
  std::vector<int> searchesBefore;
  for (auto& fake : discovery) searchesBefore.push_back(fake->searchesSeen());
  delegate->terminateSelf();
  exchange.rebaseIntake();
  EXPECT_TRUE(steps.until([&] { return alpha->connectedClients() == 0; }, 10))
      << "the quit left the channel open";
  for (size_t i = 0; i < discovery.size(); ++i) {
    EXPECT_EQ(discovery[i]->searchesSeen(), searchesBefore[i])
        << "a search went out after the quit began";
  }
  EXPECT_TRUE(steps.settledEveryStep()) << "the exchange with the fakes never came to rest";
}

// The child's body for the picker, in the sender's namespace, on the virtual clock.
void runPickerScenario() {
  const std::string receiversNetns = env(kReceiverNetns);
  const std::string subnet = env(kSubnet);
  ASSERT_FALSE(receiversNetns.empty());
  ASSERT_FALSE(subnet.empty());
  testsupport::VirtualTime time;

  // Room-7 answers and takes the connection; Room-8 answers; Room-9 is off the network (it
  // hears the searches and answers none).
  std::vector<std::unique_ptr<fake::FakeDiscovery>> rooms;
  std::unique_ptr<fakerx::FakeCommandChannel> room7;
  std::unique_ptr<fakerx::FakeDirectCast> room7Direct;
  bool started = runInNamespace(receiversNetns, [&] {
    rooms = startDiscoveryFakes(subnet,
                                {{".3", "KR:Room-7:8121:x:x:101:3c"},
                                 {".4", "KR:Room-8:8121:x:x:101:3c"},
                                 {".5", "KR:Room-9:8121:x:x:101:3c"}},
                                /*silent=*/{2});
    room7 = std::make_unique<fakerx::FakeCommandChannel>(
        subnet + ".3", 8121, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    room7->setReply("getServerInfo",
                    {{R"({"name":"Room-7","feature":"101","flavor":"pro","versionFeature":3})"}});
    room7Direct = std::make_unique<fakerx::FakeDirectCast>(subnet + ".3", 51060);
    ASSERT_TRUE(room7->start());
    ASSERT_TRUE(room7Direct->start());
  });
  ASSERT_TRUE(started) << "could not enter " << receiversNetns;
  ASSERT_EQ(rooms.size(), 3u);
  ASSERT_TRUE(room7 && room7Direct);
  DiscoveryExchange discovery(
      {{rooms[0].get(), true}, {rooms[1].get(), true}, {rooms[2].get(), false}});
  enum { kRoom7, kRoom8, kRoom9 };

  LaunchedApplication launched;
  ASSERT_TRUE(launched.launched);
  auto& delegate = launched.delegate;
  korvia::ShowDeviceViewController* list = delegate->showDeviceViewController();
  ASSERT_TRUE(list);
  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();

  VirtualSteps steps(time, {subnet + ".1", subnet + ".3", subnet + ".4", subnet + ".5", "0.0.0.0"},
                     discovery);
  auto settle = [&] { return steps.settle(); };
  auto stepUntil = [&](const std::function<bool()>& done, double within) {
    return steps.until(done, within);
  };
  auto names = [](const std::vector<krlink::DevicePtr>& devices) {
    std::set<std::string> out;
    for (const auto& d : devices) out.insert(d->mDevicename);
    return out;
  };
  auto pickerRows = [&] { return names(picker.devsListArray()); };
  // What the picker's window shows: one tick box per row, named after the receiver.
  auto pickerTable = [&] {
    std::set<std::string> out;
    for (int i = 0; picker.selectButton(i); ++i) {
      out.insert(picker.selectButton(i)->accessibleName().toStdString());
    }
    return out;
  };
  using Names = std::set<std::string>;

  // Connected to Room-7 while Room-8 is on the network and Room-9 is not.
  ASSERT_TRUE(stepUntil(
      [&] {
        return korvia::KorviaGlobalUI::contentView() == list->view() &&
               names(list->deviceList()) == Names{"Room-7", "Room-8"};
      },
      10))
      << "the list never showed Room-7 and Room-8";
  int room7Row = list->deviceList()[0]->mDevicename == "Room-7" ? 0 : 1;
  QTest::mouseClick(list->connectButton(room7Row), Qt::LeftButton);
  ASSERT_TRUE(
      stepUntil([&] { return list->connectFlow().state() == korvia::ConnectState::Connected; }, 10))
      << "state: " << korvia::connectStateName(list->connectFlow().state());
  auto* screen =
      dynamic_cast<session::ConnectSucceedViewController*>(list->connectFlow().connectedScreen());
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(discoveryPortOpen()) << "while connected nothing listens for discovery replies";
  EXPECT_FALSE(list->isSearching()) << "the list page's own search goes on while connected";
  EXPECT_EQ(pickerRows(), Names{"Room-8"});

  // While connected, with the picker hidden, Room-9 comes onto the network and Room-8 leaves.
  // Searches go out every 5 s and reports every 5 s. Room-9 answers the next search and the
  // report after it lists it: within 10 s, or 15 s when a report falls in the instant of the
  // search, before the answer is read. Room-8 answered last within the 5 s before the change: it
  // stays until that answer is 16 s old and goes at the next report, within 21 s.
  discovery.setAnswering(kRoom9, true);
  discovery.setAnswering(kRoom8, false);
  const double changedAt = time.elapsed();
  auto until = [&](double secondsAfterChange) {
    return changedAt + secondsAfterChange - time.elapsed();
  };
  EXPECT_TRUE(stepUntil([&] { return time.elapsed() >= changedAt + 10; }, until(10)));
  EXPECT_EQ(pickerRows().count("Room-8"), 1u)
      << "Room-8 left the picker before its last answer was 16 s old";
  EXPECT_TRUE(stepUntil([&] { return pickerRows().count("Room-9") == 1; }, until(15)))
      << "a receiver that came onto the network while connected never reached the picker";
  EXPECT_TRUE(stepUntil([&] { return pickerRows() == Names{"Room-9"}; }, until(21)))
      << "a receiver that left the network stayed in the picker";
  EXPECT_FALSE(picker.window()->isVisible());

  // Shown (by the screen's cast-more action, which the sharing panel's button runs), the picker
  // lists what is on the network now and follows it on its face.
  screen->connectSucceed_castMoreButton()->click();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(picker.window()->isVisible());
  EXPECT_EQ(pickerTable(), Names{"Room-9"});
  discovery.setAnswering(kRoom8, true);
  EXPECT_TRUE(stepUntil(
      [&] {
        return pickerTable() == Names{"Room-8", "Room-9"};
      },
      15))
      << "the open picker did not show a receiver that came back";
  screen->connectSucceed_castMoreButton()->click();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(picker.window()->isVisible());
  EXPECT_TRUE(discoveryPortOpen());

  // The disconnect ends the picker's search and its rows; the list page searches again.
  const int searchesBeforeDisconnect = rooms[kRoom7]->searchesSeen();
  screen->connectSucceed_disconnectButton()->click();
  discovery.rebaseIntake();
  EXPECT_TRUE(picker.devsListArray().empty());
  EXPECT_TRUE(stepUntil(
      [&] {
        return korvia::KorviaGlobalUI::contentView() == list->view() &&
               names(list->deviceList()) == Names{"Room-7", "Room-8", "Room-9"};
      },
      10))
      << "the list page did not search again after the disconnect";
  EXPECT_GT(rooms[kRoom7]->searchesSeen(), searchesBeforeDisconnect);
  EXPECT_TRUE(list->isSearching());
  EXPECT_TRUE(discoveryPortOpen());

  // After Quit nothing searches: no search leaves in 30 s, and the port is closed.
  delegate->terminateSelf();
  discovery.rebaseIntake();
  const uint64_t searchesAtQuit = DiscoveryExchange::app().searchesSent();
  stepUntil([] { return false; }, 30);
  EXPECT_EQ(DiscoveryExchange::app().searchesSent(), searchesAtQuit)
      << "a search went out after the quit";
  EXPECT_FALSE(discoveryPortOpen()) << "the discovery port stayed open after the quit";
  EXPECT_TRUE(steps.settledEveryStep()) << "the exchange with the fakes never came to rest";
}

// The parent's side: waits for the child with a limit, killing its whole group past it.
struct ChildResult {
  bool finished = false;
  int exitCode = -1;
  std::string output;
};

ChildResult runChild(const std::vector<std::string>& args, const std::vector<std::string>& envs,
                     const fs::path& outputFile, std::chrono::seconds limit) {
  ChildResult result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.output = std::string("could not start: ") + std::strerror(rc);
    return result;
  }
  int status = 0;
  auto deadline = Clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.output = "timed out\n";
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGKILL);  // anything the child left behind (its X server)
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  result.output += text.str();
  result.finished = result.output.rfind("timed out", 0) != 0;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The child's side: an X server of its own, then the scenario, in the sender's namespace only.
void runAsChild(void (*scenario)()) {
  // Never on the host's own network: the process must be in a namespace of its own.
  ASSERT_NE(netnsInode("/proc/self/ns/net"), netnsInode("/proc/1/ns/net"))
      << "refusing to run the application's discovery on the host network";
  auto xvfb = std::make_unique<testsupport::XvfbServer>(1920, 1080);
  if (!xvfb->started()) GTEST_SKIP() << "Xvfb is not available";
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  scenario();
  // The application's services keep threads and sockets for the life of the process, as in
  // the program; end here, with the X server, instead of unwinding them.
  xvfb.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The parent's side: the two namespaces, the receivers' addresses, and the child test started
// inside the sender's namespace.
void runInSenderNamespace(const char* childTest) {
  testsupport::NetNamespacePair pair;
  KORVIA_REQUIRE_NETNS(pair);
  auto run = [](const std::vector<std::string>& argv) {
    auto r = testsupport::runCommand(argv);
    return r.exitCode == 0 ? std::string()
                           : r.output + " (exit " + std::to_string(r.exitCode) + ")";
  };
  const auto& a = pair.a();
  const auto& b = pair.b();
  // The sender's end gets an ordinary wired name, so the interface rules pick it for the
  // broadcast and the own address as they would on a real machine.
  ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "down"}), "");
  ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "name", "eth0"}), "");
  ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", "eth0", "up"}), "");
  std::string subnet = a.address.substr(0, a.address.rfind('.'));
  for (const char* host : {".3", ".4", ".5"}) {
    ASSERT_EQ(run({"ip", "-n", b.netns, "addr", "add", subnet + host + "/24", "dev", b.device}),
              "");
  }
  // The kernel reports the link as running a moment after it comes up.
  bool running = false;
  ASSERT_TRUE(pair.runIn(a, [&] {
    for (int i = 0; i < 300 && !running; ++i) {
      auto eth = net::InterfaceSnapshot::current().named("eth0");
      running = eth && eth->running;
      if (!running) std::this_thread::sleep_for(10ms);
    }
  }));
  ASSERT_TRUE(running) << "eth0 did not come up";

  // One folder per child: a later test of this run never removes what a failed one left.
  const std::string test = std::string(childTest).substr(std::string(childTest).rfind('_') + 1);
  fs::path home =
      fs::temp_directory_path() / ("korvia-app-netns-" + std::to_string(::getpid()) + "-" + test);
  fs::remove_all(home);
  fs::create_directories(home);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key == "DISPLAY" || key.rfind("XDG_", 0) == 0 || key == "KORVIA_HOME" ||
        key == "QT_QPA_PLATFORM")
      continue;
    envs.push_back(entry);
  }
  envs.push_back(std::string(kChildFlag) + "=1");
  envs.push_back(std::string(kReceiverNetns) + "=" + b.netns);
  envs.push_back(std::string(kSubnet) + "=" + subnet);
  envs.push_back("KORVIA_HOME=" + home.string());

  fs::path self = fs::read_symlink("/proc/self/exe");
  ChildResult child =
      runChild({"ip", "netns", "exec", a.netns, self.string(),
                std::string("--gtest_filter=") + childTest, "--gtest_also_run_disabled_tests"},
               envs, home / "child-output.txt", 90s);
  // The application's log stays for a look when the run failed.
  if (child.finished && child.exitCode == 0) fs::remove_all(home);
  if (child.finished && child.exitCode == 0 &&
      child.output.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << child.output;
  }
  ASSERT_TRUE(child.finished) << child.output;
  EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace

// Only ever run by the tests below, inside the sender's namespace.
TEST(AppInNamespaces, DISABLED_ChildRunsTheApplication) {
  if (env(kChildFlag) != "1") GTEST_SKIP() << "started only by WelcomeListConnectAndCancel";
  runAsChild(runApplicationScenario);
}

TEST(AppInNamespaces, DISABLED_ChildFollowsTheNetwork) {
  if (env(kChildFlag) != "1") GTEST_SKIP() << "started only by ThePickerFollowsTheNetwork";
  runAsChild(runPickerScenario);
}

TEST(AppInNamespaces, WelcomeListConnectAndCancel) { runInSenderNamespace(kChildTest); }

// While connected the picker of further receivers lists what is on the network now, shown or
// not; the list page searches again after the disconnect, and nothing searches after Quit.
TEST(AppInNamespaces, ThePickerFollowsTheNetwork) { runInSenderNamespace(kPickerChildTest); }
