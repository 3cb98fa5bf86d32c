/*
 * Feeds made-up ping results into the latency monitor and checks the samples, statistics, colours
 * and windows that result. A fake ping client stands in for the network: the manager creates it
 * through a factory, the test sends replies or timeouts through its delegate, and draining the
 * main queue lets the manager's updates take effect before they are checked. When pings cannot be
 * used, heartbeat round trips supply the samples instead, first pushed by hand and finally over a
 * fake JSON channel. One test sends a real loopback echo and is skipped where no ICMP socket can
 * be opened.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <vector>

#include "app/ConnectedScreenParts.h"
#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Theme.h"
#include "shell/KRNetworkDiagnosisBarChartView.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KRNetworkSignalImageView.h"
#include "shell/NetworkDiagnosisWindowController.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace {

using Manager = KRNetworkDiagnosisManager;
using Chart = KRNetworkDiagnosisBarChartView;

// A ping client whose reports the test sends by hand.
struct FakePinger final : net::PingClient {
  // The fake does not keep its delegate alive, and reply() and timeout() use the locked pointer
  // unchecked, so they may be called only while the delegate still exists.
  std::weak_ptr<net::PingClientDelegate> delegate;
  bool setUpOk = true;
  bool started = false;
  // Points at a counter in the fixture, so the number of stops can still be read once the manager
  // has let go of the client. It must be set before stop() runs.
  int* stops = nullptr;
  // The result arrives through the main queue, not during the call, so a test has to drain before
  // it can see pinging start or the fallback begin. The flag is copied first, which keeps the
  // queued block independent of this object's lifetime.
  void setUp(std::function<void(bool, const std::string&)> done) override {
    bool ok = setUpOk;
    foundation::DispatchQueue::main().async([done, ok] { done(ok, ok ? "" : "no socket"); });
  }
  void startPinging() override { started = true; }
  void stop() override { ++*stops; }
  void reply(double s) { delegate.lock()->pingDidReceiveReply(s); }
  void timeout() { delegate.lock()->pingDidTimeout(); }
};

struct DiagnosisFixture : ::testing::Test {
  // Plain pointers to clients that the manager owns, in order of creation. An entry may be used
  // only while the manager keeps that client, but the size of the list remains a valid count of
  // clients created.
  std::vector<FakePinger*> pingers;
  bool nextSetUpOk = true;
  int updates = 0;
  int stops = 0;
  // The counters and this observation are declared before the manager and are therefore destroyed
  // after it, so a stop or a notification during the manager's destruction still finds them alive.
  foundation::Observation observation = foundation::NotificationCenter::defaultCenter().addObserver(
      Manager::kDidUpdateNotification, [this](const foundation::Notification&) { ++updates; });
  Manager manager{
      [this](const net::PingClientOptions& o,
             std::weak_ptr<net::PingClientDelegate> d) -> std::unique_ptr<net::PingClient> {
        // The timeout is shorter than the period, so an echo is settled as answered or lost before
        // the next one is due.
        EXPECT_DOUBLE_EQ(o.timeoutSeconds, 0.9);
        EXPECT_DOUBLE_EQ(o.periodSeconds, 1.0);
        auto p = std::make_unique<FakePinger>();
        p->delegate = d;
        // Read when the client is created, so a test must set nextSetUpOk before it starts
        // monitoring.
        p->setUpOk = nextSetUpOk;
        p->stops = &stops;
        pingers.push_back(p.get());
        return p;
      }};
  void drain() { foundation::DispatchQueue::main().drain(); }
};

TEST(SignalLevel, ImageAndTextByRoundTrip) {
  // Good, fair and poor in the theme's colours.
  using ui::theme::Role;
  const QColor green = ui::theme::color(Role::Success), orange = ui::theme::color(Role::Warning),
               red = ui::theme::color(Role::Danger);
  // The upper bounds are inclusive: 50 is still good and 51 is fair, 90 is still fair and 91 is
  // poor. A round trip of -1 means there is no reading yet; it gives level 0, which shares the
  // yellow picture with fair but has its own text, while the chart colour stays green.
  struct Case {
    int64_t rtt, level;
    const char* image;
    const char* key;
    QColor chart;  // bars and values change colour at the same points
  } cases[] = {{-1, 0, "ic_signal_yellow", "NetDiag_QualityChecking", green},
               {0, 1, "ic_signal_green", "NetDiag_QualityGood", green},
               {50, 1, "ic_signal_green", "NetDiag_QualityGood", green},
               {51, 2, "ic_signal_yellow", "NetDiag_QualityFair", orange},
               {90, 2, "ic_signal_yellow", "NetDiag_QualityFair", orange},
               {91, 3, "ic_signal_red", "NetDiag_QualityPoor", red},
               {900, 3, "ic_signal_red", "NetDiag_QualityPoor", red}};
  for (const auto& c : cases) {
    int64_t level = Manager::signalLevelForRtt(c.rtt);
    EXPECT_EQ(level, c.level) << c.rtt;
    EXPECT_EQ(Manager::signalImageNameForLevel(level), c.image) << c.rtt;
    EXPECT_EQ(Manager::signalQualityKeyForLevel(level), c.key) << c.rtt;
    EXPECT_EQ(Chart::colorForRttMs(c.rtt), c.chart) << c.rtt;
  }
}

TEST(DiagnosisChart, ScaleAndBars) {
  // The scale never ends below 250, and a peak equal to a step moves up to the next one: 250 gives
  // 300, while 420 gives 450. The largest sample decides, wherever it stands in the list.
  struct Case {
    std::vector<int64_t> samples;
    int64_t top;
  } cases[] = {{{}, 250}, {{199}, 250}, {{250}, 300}, {{420, 10}, 450}, {{40, 0}, 250}};
  for (const auto& c : cases) EXPECT_EQ(Chart::scaleTop(c.samples), c.top) << c.top;

  // 328 x 108: baseline at 104; two bars of (328 - 12 - 3) / 2 wide from x = 6.
  auto bars = Chart::barRects({125, 0}, QSizeF(328, 108));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0], QRectF(6, 104 - 52, 156.5, 52));        // 125 of 250 is half the height
  EXPECT_EQ(bars[1], QRectF(6 + 156.5 + 3, 101, 156.5, 3));  // 0 ms still shows 3 high
  // Many samples never make a bar narrower than 4.
  EXPECT_EQ(Chart::barRects(std::vector<int64_t>(100, 10), QSizeF(328, 108))[1].x(), 13);
}

TEST_F(DiagnosisFixture, RepliesFillTheWindowAndLostEchoesCountAsNineHundred) {
  manager.startMonitoringHost("127.0.0.1");
  drain();
  ASSERT_EQ(pingers.size(), 1u);
  EXPECT_TRUE(pingers[0]->started);
  EXPECT_EQ(manager.signalImageName(), "ic_signal_yellow");

  // The reply is given in seconds and stored in whole milliseconds, so 0.0125 becomes 13.
  pingers[0]->reply(0.0125);  // 12.5 ms rounds away from zero
  pingers[0]->timeout();
  pingers[0]->timeout();  // after a reply, failures never fall back
  drain();
  EXPECT_EQ(manager.recentSamples(), (std::vector<int64_t>{13, 900, 900}));
  EXPECT_FALSE(manager.icmpFallenBack());
  EXPECT_EQ(manager.minRttMs(), 13);
  EXPECT_EQ(manager.avgRttMs(), 604);  // 1813 / 3 = 604.33
  EXPECT_EQ(manager.peakRttMs(), 900);
  EXPECT_EQ(manager.signalImageName(), "ic_signal_red");

  // Thirty replies are enough to push out the 13 and both 900s, which is why the peak drops to 40
  // and the level returns to good.
  for (int i = 0; i < 30; ++i) pingers[0]->reply(0.040);
  drain();
  EXPECT_EQ(manager.recentSamples().size(), Manager::kMaxSamples);
  EXPECT_EQ(manager.peakRttMs(), 40);
  EXPECT_EQ(manager.signalLevel(), 1);
  // At this point 33 results have been sent. The loose bound shows that updates are announced
  // about as often as samples arrive, without fixing their exact number.
  EXPECT_GT(updates, 30);

  // The same host again keeps everything; stopping keeps the samples.
  manager.startMonitoringHost("127.0.0.1");
  // No second client was created, because the host is unchanged and its client is still running.
  EXPECT_EQ(pingers.size(), 1u);
  manager.stopMonitoring();
  // The repeated start did not stop the client either, so this is its first and only stop.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(manager.currentRttMs(), 40);
  // Stopping leaves the last figures readable; it is the reset that discards them, after which -1
  // stands for no value.
  manager.resetDiagnosis();
  EXPECT_EQ(manager.currentRttMs(), -1);
  EXPECT_EQ(manager.avgRttMs(), -1);
}

TEST_F(DiagnosisFixture, TwoFailuresBeforeAnyReplyFallBackToTheHeartbeat) {
  manager.pushHeartbeatRttSample(30);  // not in the fallback: ignored
  manager.startMonitoringHost("10.0.0.9");
  drain();
  // A single loss is recorded as 900 and pinging continues. The second loss in a row without any
  // reply switches to the heartbeat and adds no sample, so the list still holds one 900.
  pingers[0]->timeout();
  drain();
  EXPECT_EQ(manager.recentSamples(), std::vector<int64_t>{900});
  pingers[0]->timeout();
  drain();
  EXPECT_TRUE(manager.icmpFallenBack());
  EXPECT_FALSE(manager.isPinging());
  EXPECT_EQ(manager.recentSamples(), std::vector<int64_t>{900});

  manager.pushHeartbeatRttSample(70);
  // A negative round trip is dropped even during the fallback, so only the 70 is added.
  manager.pushHeartbeatRttSample(-5);
  drain();
  EXPECT_EQ(manager.recentSamples(), (std::vector<int64_t>{900, 70}));
  // The level follows the newest sample: 70 is fair, whereas the average of 900 and 70 is 485 and
  // would be poor.
  EXPECT_EQ(manager.signalLevel(), 2);
}

TEST_F(DiagnosisFixture, ASetUpFailureFallsBackAndANewHostStartsOver) {
  nextSetUpOk = false;
  manager.startMonitoringHost("10.0.0.9");
  drain();
  EXPECT_TRUE(manager.icmpFallenBack());
  // No ping has to be lost first: the failed set-up alone is enough for heartbeat samples to be
  // accepted.
  manager.pushHeartbeatRttSample(20);
  drain();
  EXPECT_EQ(manager.currentRttMs(), 20);

  nextSetUpOk = true;
  manager.startMonitoringHost("10.0.0.9");  // same host without a client: starts over
  drain();
  EXPECT_FALSE(manager.icmpFallenBack());
  EXPECT_TRUE(manager.isPinging());
  // Starting over also discards the 20 that came from the heartbeat, so figures from the two
  // sources do not mix.
  EXPECT_EQ(manager.currentRttMs(), -1);
  // An empty host is ignored and does not clear the target that is already set.
  manager.startMonitoringHost("");  // nothing
  EXPECT_EQ(manager.targetHost(), "10.0.0.9");
}

// The window follows its manager: "--" and the waiting chart first, then the value in its
// quality colour, the samples and the statistics.
TEST_F(DiagnosisFixture, TheWindowShowsTheManagersFigures) {
  // The window refers to the fixture's manager and, being local to the test, is gone before the
  // manager is.
  NetworkDiagnosisWindowController window(manager);
  EXPECT_EQ(window.currentRttField()->text(), "--");
  EXPECT_EQ(window.minField()->text(), "--");
  EXPECT_TRUE(window.chartView()->samples().empty());

  manager.startMonitoringHost("127.0.0.1");
  drain();
  // Two samples give three different statistics: minimum 20, average (20 + 120) / 2 = 70 and peak
  // 120. The newest, 120, is above 90 and so turns the current value red.
  pingers[0]->reply(0.020);
  pingers[0]->reply(0.120);
  drain();
  EXPECT_EQ(window.currentRttField()->text(), "120");
  EXPECT_EQ(window.currentRttField()->palette().color(QPalette::WindowText),
            ui::theme::color(ui::theme::Role::Danger));
  EXPECT_EQ(window.chartView()->samples(), (std::vector<int64_t>{20, 120}));
  for (auto [field, value] :
       {std::pair{window.minField(), "20"}, std::pair{window.avgField(), "70"},
        std::pair{window.peakField(), "120"}}) {
    // The statistics are marked-up text with the number between two tags. Searching for it with
    // its brackets, as in ">20<", keeps 20 from matching inside 120.
    EXPECT_TRUE(field->text().contains(QString(">%1<").arg(value))) << field->text().toStdString();
    EXPECT_TRUE(field->text().contains(" ms")) << value;
  }
  // The unit stays just after the value, on its baseline.
  EXPECT_EQ(window.unitField()->x(), window.currentRttField()->geometry().right() + 1 + 2);

  // A reset (the disconnect) empties it again.
  manager.resetDiagnosis();
  EXPECT_EQ(window.currentRttField()->text(), "--");
  EXPECT_EQ(window.peakField()->text(), "--");
}

TEST_F(DiagnosisFixture, TheWindowOpensOnceOverItsHostAndAClickOutsideClosesIt) {
  NetworkDiagnosisWindowController window(manager);
  // Without a host there is nothing to centre on, so the call shows no window.
  window.showRelativeToWindow(nullptr);
  EXPECT_FALSE(window.isVisible());

  QWidget host;
  host.setGeometry(100, 100, 960, 576);
  host.show();
  window.showRelativeToWindow(&host);
  ASSERT_TRUE(window.isVisible());
  EXPECT_EQ(window.hostWindow(), &host);
  EXPECT_EQ(window.window()->geometry().center(), host.geometry().center());
  QPoint placed = window.window()->pos();
  // Moving the window off centre makes a second placement detectable: if showing it again centred
  // it, the 30 pixels would be lost.
  window.window()->move(placed + QPoint(30, 0));
  window.showRelativeToWindow(&host);  // already shown: stays where it is
  EXPECT_EQ(window.window()->pos(), placed + QPoint(30, 0));

  QRect frame = window.window()->frameGeometry();
  // The result says whether the click was consumed. Positions are in screen coordinates, like the
  // frame: a click inside returns false and goes on to the window, while one outside closes it and
  // returns true.
  EXPECT_FALSE(window.handleMouseDown(frame.center())) << "a click inside passes";
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.handleMouseDown(frame.topLeft() - QPoint(5, 5))) << "swallowed";
  EXPECT_FALSE(window.isVisible());
  // Closing also forgets the host, so no pointer to it remains that could outlive it.
  EXPECT_EQ(window.hostWindow(), nullptr);

  // The close button and dismissing a hidden window.
  window.showRelativeToWindow(&host);
  window.closeButton()->click();
  EXPECT_FALSE(window.isVisible());
  // Dismissing a window that is already hidden must do nothing, since the close button got there
  // first.
  window.dismiss();
  EXPECT_FALSE(window.isVisible());
}

TEST(SignalImageView, AClickRunsItsBlockAndThePictureFollowsTheName) {
  KRNetworkSignalImageView icon;
  int clicks = 0;
  icon.setOnClick([&] { ++clicks; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Only a press is sent, with no release, so the block has to run on the press itself.
  QApplication::sendEvent(&icon, &press);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(icon.cursor().shape(), Qt::PointingHandCursor);
  icon.setSignal("ic_signal_red", "Network: Poor\nLatency: 120 ms");
  EXPECT_EQ(icon.imageName(), "ic_signal_red");
  EXPECT_EQ(icon.toolTip(), "Network: Poor\nLatency: 120 ms");
  QImage red = icon.pixmap().toImage();
  QImage green = KRNetworkSignalImageView::signalImage("ic_signal_green").toImage();
  // Comparing the pixels shows that the picture really changed, which the stored name alone would
  // not prove.
  EXPECT_NE(red, green);
}

// A real echo to this machine's loopback through the process's kind of ICMP socket.
TEST(DiagnosisWithIcmp, AnEchoToLoopbackGivesARoundTripTime) {
  net::IcmpSocketKind kind;
  // The probe only finds out whether a socket may be opened and of which kind. It is closed before
  // the manager opens its own.
  int probe = net::openIcmpSocket(kind);
  if (probe < 0) GTEST_SKIP() << "neither a datagram nor a raw ICMP socket is allowed here";
  ::close(probe);
  Manager manager;
  manager.startMonitoringHost("127.0.0.1");
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return manager.currentRttMs() >= 0; },
                                            std::chrono::seconds(5)));
  EXPECT_FALSE(manager.icmpFallenBack()) << net::icmpSocketKindName(kind);
  // A lost echo is recorded as 900 and would also end the wait above, so this check tells a real
  // answer from a timeout.
  EXPECT_LT(manager.currentRttMs(), 900);
  EXPECT_EQ(manager.signalLevel(), 1);
  manager.stopMonitoring();
}

// Where ICMP cannot run, the JSON channel's heartbeat round trips reach the connected screen's
// diagnosis and its window.
TEST_F(DiagnosisFixture, WithoutIcmpTheHeartbeatRoundTripsAreTheSamples) {
  using krlink::ConnectManage;
  // Time is moved by hand from here on, which makes the measured round trip exactly 64 ms however
  // long the real exchange takes.
  testsupport::VirtualTime time;
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  // Port 0 leaves the choice of a free port to the system, so port() is read only after start()
  // has succeeded.
  fakerx::FakeJsonChannel receiver("127.0.21.7", 0);
  ASSERT_TRUE(receiver.start());
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.21.7";
  device->heart_beatPort = receiver.port();
  device->haveHostModel = true;
  device->isConnect = true;
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  krlink::DataManage::sharedDataManage().setLastSendStopMirTime(0);
  auto& channel = ConnectManage::sharedConnectManage();
  channel.reset();
  channel.setOwnAddressProvider([] { return std::optional<std::string>("127.0.21.9"); });

  nextSetUpOk = false;  // no ICMP socket
  NetworkDiagnosisWindowController window(manager);
  // It holds pointers to the manager and the window, so it is declared after both and destroyed
  // before them.
  korvia::ConnectedNetworkDiagnosis diagnosis(&manager, &window);
  diagnosis.startMonitoringHost(device->mHostIp);
  drain();
  ASSERT_TRUE(manager.icmpFallenBack());

  auto heartbeats = [&] { return receiver.receivedWithKey("heartbeat").size(); };
  ASSERT_NE(channel.CreateSocket(device->mHostIp, receiver.port()), nullptr);
  // The client's first report shows that the connection carries messages, so the heartbeat is
  // started only after it has arrived.
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [&] { return receiver.receivedWithKey("reportClientInfo").size() == 1; },
      std::chrono::seconds(5)));
  channel.startChectACK();
  // A heartbeat must have gone out before the clock moves; otherwise the 64 ms would not lie
  // between it and its reply.
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return heartbeats() >= 1; }, std::chrono::seconds(5)));
  time.advance(std::chrono::milliseconds(64));
  receiver.push({{"replyHeartbeat", 0}});
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return manager.currentRttMs() >= 0; },
                                            std::chrono::seconds(5)));
  EXPECT_EQ(manager.currentRttMs(), 64);
  EXPECT_EQ(diagnosis.signalImageName(), "ic_signal_yellow");  // 51..90: fair
  EXPECT_EQ(window.currentRttField()->text(), "64");

  // The screen of an earlier connection going away later leaves this one hooked in.
  auto earlier = std::make_unique<korvia::ConnectedNetworkDiagnosis>(&manager, &window);
  // This start takes over the channel's round-trip sink, and the next line takes it back for the
  // first object. Destroying the other one must then leave the sink alone, because it no longer
  // belongs to it.
  earlier->startMonitoringHost("127.0.21.8");
  diagnosis.startMonitoringHost(device->mHostIp);
  earlier.reset();
  EXPECT_EQ(channel.rttSink(), static_cast<krlink::channel::HeartbeatRttSink*>(&diagnosis));

  diagnosis.stopMonitoring();
  diagnosis.resetDiagnosis();
  EXPECT_EQ(window.currentRttField()->text(), "--");
  // The channel, the socket and the current device are shared by the whole process, so they are
  // cleared for the tests that follow. The drain then runs blocks still queued while the objects
  // of this test exist.
  channel.reset();
  krlink::KRGlobalSocket::sharedInstance().reset();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  drain();
  receiver.stop();
  foundation::UserDefaults::setStandard(nullptr);
}

}  // namespace
