/*
 * Runs CastManager against fake receivers on loopback addresses, with a clock that the tests move
 * by hand, and checks which sessions exist, which status codes are reported and when the streams
 * start and stop. The shared device list holds the chosen receivers, and confirming it brings the
 * manager's sessions into line. Most tests give the manager fake video and audio streams that
 * count calls; the last two let it choose a real stream class over a fake capture. Network effects
 * arrive later than the call that causes them, so they are awaited, while the manager's own state
 * is often checked at once.
 */
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "cast/FakeCaptureProvider.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/SCKVideoStream.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "cast/session/CastManager.h"
#include "cast/session/StreamCastVideoSource.h"
#include "link/CastMoreListManager.h"
#include "link/KorviaGlobal.h"
#include "linkchannel/LogCapture.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/system/InProcessVirtualDisplayBackend.h"

using namespace sessiontest;
using cast::CastManager;

namespace {

constexpr const char* kFirst = "127.0.12.2";
constexpr const char* kSecond = "127.0.12.3";
constexpr const char* kThird = "127.0.12.4";

// Keeps the address beside each code, so a test can show which receiver a report was about as well
// as the order of the codes.
struct StatusRecorder : cast::CastManagerOperator {
  std::vector<std::pair<std::string, int64_t>> codes;
  void monitorCallBack(const krlink::DevicePtr& d, int64_t code) override {
    codes.emplace_back(d->mHostIp, code);
  }
  std::vector<int64_t> values() const {
    std::vector<int64_t> v;
    for (auto& c : codes) v.push_back(c.second);
    return v;
  }
};

struct PickerRecorder : cast::CastMoreWindowOperator {
  int reloads = 0;
  void updatList() override { ++reloads; }
};

// Both overrides hold for the whole process until they are cleared, which TearDown does by passing
// nullopt.
void pretendSystem(foundation::OSVersion os, const std::string& brand) {
  foundation::ProcessInfo::overrideOSVersion(os);
  foundation::ProcessInfo::overrideCpuBrand(brand);
}

// The device list, the system overrides and the virtual display flag are shared by the whole
// process, so the fixture resets them to keep one test's choices out of the next.
class CastManagerTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    list().clearDevsList();
  }
  void TearDown() override {
    list().clearDevsList();
    foundation::ProcessInfo::overrideOSVersion(std::nullopt);
    foundation::ProcessInfo::overrideCpuBrand(std::nullopt);
    // The manager sets this flag when it takes the virtual display path, and a flag left set would
    // keep a later test's cast from making the display.
    krlink::KorviaGlobal::setIsCreatedVirtualDisplay(false);
  }
  static krlink::CastMoreListManager& list() { return krlink::CastMoreListManager::getInstance(); }

  // Builds a cast on the fixture's own fakes. The factories hand out the same video and audio
  // objects each time, so their counters add up over several casts in one test. The callbacks
  // capture the fixture, so the manager must be released before the fixture goes away.
  std::shared_ptr<CastManager> startCast(const std::string& first = kFirst) {
    cast::CastManagerEnvironment e;
    e.session = env();
    e.makeVideoStream = [this](bool, const krlink::DevicePtr&) { return video; };
    e.makeAudioStream = [this] { return audio; };
    e.castSourceType = [this] { return sourceType; };
    e.castMoreWinController = &picker;
    e.clearVideoSockList = [this] { ++videoSockListClears; };
    e.cleanupVirtualDisplay = [this] { ++virtualDisplayCleanups; };
    auto m = CastManager::create(device(first), e);
    // The delegate is attached after creation, so the codes that the tests expect are ones
    // reported after create() has returned.
    m->setCastManagerDelegate(&status);
    return m;
  }
  // A cast whose video stream is the real one of the system's class, over a fake capture, with
  // the virtual display in process.
  cast::CastManagerEnvironment realStreamEnv() {
    cast::CastManagerEnvironment e;
    e.session = env();
    // With no makeVideoStream set, the manager picks the stream class itself and builds it from
    // this environment. The capture provider is shared, so its stream count runs on across casts.
    e.videoStreamEnvironment = [this] {
      cast::VideoStreamEnvironment v;
      v.capture = capture;
      v.encoderSettings.preset = "ultrafast";
      v.notifications = &center_;
      return v;
    };
    e.makeAudioStream = [this] { return audio; };
    e.castSourceType = [this] { return sourceType; };
    e.castMoreWinController = &picker;
    e.clearVideoSockList = [] {};
    // Takes the place of the counting cleanup callback, so tests look at the back end's live
    // displays instead of a counter.
    e.virtualDisplayManager = displays.get();
    return e;
  }
  // Lets the virtual display manager, its back end and the main queue run their steps.
  void settleDisplays() {
    // One pass may not be enough: a step run on one queue can post work to another that was
    // already emptied in this pass. Repeating the three lets such chains finish.
    for (int i = 0; i < 4; ++i) {
      displays->waitUntilIdle();
      displayBackend->flush();
      foundation::DispatchQueue::main().drain();
    }
  }
  // True once the receiver has seen a SET_PARAMETER and has accepted exactly one video and one
  // remote connection. The accepted counts are totals, so a receiver that has already served an
  // earlier cast in the test no longer matches.
  bool casting(fakecast::FakeCastReceiver& rx) {
    return waitFor([&] {
      return rx.count("SET_PARAMETER") >= 1 && rx.video().connectionsAccepted() == 1 &&
             rx.remoteAccepted() == 1;
    });
  }
  // Waits for the receivers first and then for the manager's side, since a receiver can accept a
  // connection before the manager has reacted to it. Each session accounts for one capture start
  // or one key frame request: three sessions give 1 + 2 = 3. The counters never go down, so use it
  // before a session has ended.
  bool everyoneCasting(const std::shared_ptr<CastManager>& m) {
    // Each session's address must belong to a receiver the test has created, because the result of
    // the lookup is dereferenced.
    for (auto& [ip, session] : m->rtspDict())
      if (!casting(*receiverAt(ip))) return false;
    return waitFor([&] {
      return video->captureStarts + video->keyFrameRequests == int(m->rtspDict().size());
    });
  }

  std::shared_ptr<castfake::FakeCaptureProvider> capture =
      std::make_shared<castfake::FakeCaptureProvider>();
  std::shared_ptr<sys::InProcessVirtualDisplayBackend> displayBackend =
      std::make_shared<sys::InProcessVirtualDisplayBackend>();
  // Has to stay below displayBackend: members are initialised in declaration order, and this one
  // is built from it.
  std::shared_ptr<cast::KRVirtualDisplayManager> displays =
      cast::KRVirtualDisplayManager::create(displayBackend);
  StatusRecorder status;
  PickerRecorder picker;
  int videoSockListClears = 0;
  int virtualDisplayCleanups = 0;
};

TEST_F(CastManagerTest, OneCaptureFeedsThreeReceiversAndTheListDecidesWhoIsIn) {
  auto& rx1 = receiver(kFirst);
  auto& rx2 = receiver(kSecond);
  auto& rx3 = receiver(kThird);
  list().addDevice(device(kSecond));
  list().addDevice(device(kThird));

  auto m = startCast();
  EXPECT_EQ(CastManager::activeManager(), m);
  // Audio starts with the cast itself, before the test has waited for a receiver.
  EXPECT_EQ(audio->starts, 1);
  ASSERT_TRUE(casting(rx1));
  EXPECT_EQ(video->captureStarts, 1);  // capture waits for the first video connection

  // The list names two devices, and the first receiver has its session from creation, so three
  // sessions are expected.
  m->castMoreConfirmBtnClickEvent();
  ASSERT_EQ(m->rtspDict().size(), 3u);
  ASSERT_TRUE(everyoneCasting(m));
  // One capture; each receiver that joined later asked for a key frame instead.
  EXPECT_EQ(video->captureStarts, 1);
  EXPECT_EQ(video->keyFrameRequests, 2);
  EXPECT_EQ(audio->connected.size(), 3u);
  EXPECT_TRUE(
      waitFor([&] { return rx2.rtpPackets().size() == 1 && rx3.rtpPackets().size() == 1; }));

  // Start-up accounts for one SET_PARAMETER per receiver, so a count of two means the change was
  // sent exactly once to each.
  m->sendScreenChange();
  for (auto* rx : {&rx1, &rx2, &rx3})
    EXPECT_TRUE(waitFor([&] { return rx->count("SET_PARAMETER") == 2; }));

  // Unticking one receiver in the picker stops exactly its session.
  list().removeDevice(kSecond);
  m->castMoreConfirmBtnClickEvent();
  EXPECT_EQ(m->rtspDict().size(), 2u);
  EXPECT_FALSE(m->getRtsp2ByIp(kSecond));
  // The session has already left the dictionary at this point; the TEARDOWN and the closing of
  // both connections reach the receiver afterwards.
  ASSERT_TRUE(waitFor([&] {
    return rx2.count("TEARDOWN") == 1 && rx2.video().connectionsClosed() == 1 &&
           rx2.remoteClosed() == 1;
  }));
  // Moving the clock makes the heartbeats due, and the growing OPTIONS count shows that the two
  // remaining sessions are still alive, not merely still listed.
  time.advanceSeconds(2);
  for (auto* rx : {&rx1, &rx3}) {
    EXPECT_EQ(rx->count("TEARDOWN"), 0u);
    EXPECT_EQ(rx->video().connectionsClosed(), 0);
    EXPECT_TRUE(waitFor([&] { return rx->count("OPTIONS") >= 3; }));
  }
  EXPECT_EQ(video->captureStops, 0);

  // Only the first receiver's session reports, and only 0 and 2.
  for (auto& [ip, code] : status.codes) EXPECT_EQ(ip, kFirst);
  EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2}));
}

TEST_F(CastManagerTest, AReceiverDroppingLeavesTheOthersCasting) {
  auto& rx1 = receiver(kFirst);
  auto& rx2 = receiver(kSecond);
  auto& rx3 = receiver(kThird);
  list().addDevice(device(kSecond));
  list().addDevice(device(kThird));
  auto m = startCast();
  m->castMoreConfirmBtnClickEvent();
  ASSERT_TRUE(everyoneCasting(m));

  // Unlike unticking, this end comes from the receiver. The manager has to take the device off the
  // list itself and reload the picker, or the next confirmation would bring the device back.
  rx3.video().closeConnections();
  ASSERT_TRUE(waitFor([&] { return m->rtspDict().size() == 2; }));
  EXPECT_FALSE(list().findDeviceByIp(kThird));
  EXPECT_EQ(picker.reloads, 1);
  // Losing the video connection must still end the session in full: the receiver gets its TEARDOWN
  // and the remote connection is closed.
  EXPECT_TRUE(waitFor([&] { return rx3.count("TEARDOWN") == 1 && rx3.remoteClosed() == 1; }));
  EXPECT_EQ(video->captureStops, 0);
  time.advanceSeconds(2);
  EXPECT_TRUE(waitFor([&] { return rx1.count("OPTIONS") >= 3 && rx2.count("OPTIONS") >= 3; }));
  EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2}));

  // A receiver whose control port refuses is never reported either.
  rx2.stop();
  // The test creates no receiver at this address, so there is nothing to take the control
  // connection.
  list().addDevice(device("127.0.12.7"));
  m->castMoreConfirmBtnClickEvent();
  time.advanceSeconds(1);
  EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2}));
}

// The casts here share one recorder, so each later block clears the codes before it starts. Each
// block also uses its own address, which keeps a receiver's connection totals from carrying over.
TEST_F(CastManagerTest, StatusCodesOfTheFirstReceiver) {
  // 0 and 2, then −1 when its video connection is closed by the receiver.
  {
    auto& rx = receiver(kFirst);
    auto m = startCast();
    ASSERT_TRUE(casting(rx));
    ASSERT_TRUE(waitFor([&] { return status.codes.size() == 2; }));
    rx.video().closeConnections();
    ASSERT_TRUE(waitFor([&] { return status.codes.size() == 3; }));
    EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2, -1}));
    EXPECT_TRUE(m->rtspDict().empty());
    m->stopCastPack(false);
  }
  // −8 after six unanswered beats.
  {
    status.codes.clear();
    auto& rx = receiver(kSecond);
    auto m = startCast(kSecond);
    ASSERT_TRUE(casting(rx));
    rx.setAnswerOptions(false);
    for (int i = 0; i < 6; ++i) {
      time.advanceSeconds(1);
      // Waiting for the count after each second keeps the clock from running ahead of the session:
      // the count reads 1 after the first second and 6 after the sixth.
      ASSERT_TRUE(waitFor([&] { return m->rtsp2()->unansweredBeats() == i + 1; }));
    }
    // Six misses alone do not end the session; the seventh second does. The code is checked
    // without a wait because it is reported while the clock is being moved.
    time.advanceSeconds(1);
    EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2, -8}));
    EXPECT_TRUE(
        waitFor([&] { return rx.video().connectionsClosed() == 1 && rx.remoteClosed() == 1; }));
    EXPECT_TRUE(waitFor([&] { return m->rtspDict().empty(); }));
    m->stopCastPack(false);
  }
  // −1 for a refused control connection, −6 for one that times out.
  {
    status.codes.clear();
    auto m = startCast("127.0.12.8");
    ASSERT_TRUE(waitFor([&] { return !status.codes.empty(); }));
    EXPECT_EQ(status.values(), (std::vector<int64_t>{-1}));
    m->stopCastPack(false);
  }
  {
    status.codes.clear();
    // Declared before the environment and the manager, because the connect callback below holds a
    // reference to it and must not outlive it.
    Blackhole hole("127.0.12.9");
    cast::CastManagerEnvironment e;
    e.session = env();
    e.session.connectTimeout = 3.0;  // well before the beat gives up
    // Keeps the host and the time-out but replaces the port with that of the blackhole, so the
    // attempt stays pending until the test clock ends it.
    e.session.connect = [&](net::AsyncTcpSocket& s, const std::string& host, uint16_t, double t) {
      return s.connect(host, hole.port(), t);
    };
    e.makeVideoStream = [this](bool, const krlink::DevicePtr&) { return video; };
    e.makeAudioStream = [this] { return audio; };
    e.cleanupVirtualDisplay = [] {};
    e.clearVideoSockList = [] {};
    auto m = CastManager::create(device("127.0.12.9"), e);
    m->setCastManagerDelegate(&status);
    time.advanceSeconds(3);
    ASSERT_TRUE(waitFor([&] { return status.codes.size() == 1; }));
    EXPECT_EQ(status.values(), (std::vector<int64_t>{-6}));
    // The time-out at 3 seconds reports −6 but does not stop the heartbeat: three more seconds,
    // six in all, add −8.
    time.advanceSeconds(3);
    EXPECT_EQ(status.values(), (std::vector<int64_t>{-6, -8}));
    m->stopCastPack(false);
  }
}

TEST_F(CastManagerTest, StopEndsEverySessionAndTheStreams) {
  auto& rx1 = receiver(kFirst);
  auto& rx2 = receiver(kSecond);
  list().addDevice(device(kSecond));
  auto m = startCast();
  m->castMoreConfirmBtnClickEvent();
  ASSERT_TRUE(everyoneCasting(m));

  m->setMirrorPause(true);
  EXPECT_TRUE(video->paused);
  EXPECT_TRUE(m->getPauseMark());
  m->setMirrorPause(false);
  EXPECT_FALSE(m->getPauseMark());

  // Passing false leaves the virtual display in place. The sessions, streams and list are expected
  // to be finished when the call returns, while the receivers notice a little later.
  m->stopCastPack(false);
  EXPECT_TRUE(m->rtspDict().empty());
  EXPECT_EQ(video->captureStops, 1);
  EXPECT_EQ(audio->stops, 1);
  EXPECT_TRUE(list().getCastMoreIpList().empty());
  EXPECT_EQ(videoSockListClears, 1);
  EXPECT_EQ(virtualDisplayCleanups, 0);
  // The stopped manager is no longer the active one, even though this test still holds it.
  EXPECT_FALSE(CastManager::activeManager());
  for (auto* rx : {&rx1, &rx2})
    EXPECT_TRUE(waitFor([&] {
      return rx->count("TEARDOWN") == 1 && rx->video().connectionsClosed() == 1 &&
             rx->remoteClosed() == 1;
    }));
  // The receiver can no longer move the pointer.
  rx1.sendRemote(std::string(32, '\0'));
  // The busy state outlasts the stop for a short time: it still holds after 0.2 seconds and is
  // over after 0.4.
  time.advanceSeconds(0.2);
  EXPECT_EQ(remotes.linkFor(kFirst)->bytesActedOn, 0u);
  EXPECT_TRUE(m->isBusy());
  time.advanceSeconds(0.2);
  EXPECT_FALSE(m->isBusy());
  EXPECT_EQ(status.values(), (std::vector<int64_t>{0, 2}));

  // The flag is honoured even on a stopped cast: the display cleanup runs once while the capture
  // stop count stays at 1.
  m->stopCastPack(true);  // a second stop finds nothing more to stop
  EXPECT_EQ(video->captureStops, 1);
  EXPECT_EQ(virtualDisplayCleanups, 1);
  m.reset();  // the release of a stopped cast stops nothing more
  EXPECT_EQ(virtualDisplayCleanups, 1);
}

// A cast released without a stop is stopped, its virtual display removed; one stopped without
// removing it (a re-cast, whose next cast shows the display) keeps it through its release.
TEST_F(CastManagerTest, TheReleaseRemovesTheVirtualDisplayOnlyOfACastNeverStopped) {
  for (bool stoppedFirst : {false, true}) {
    SCOPED_TRACE(stoppedFirst ? "stopped, keeping the display" : "never stopped");
    virtualDisplayCleanups = 0;
    auto m = startCast();
    if (stoppedFirst) m->stopCastPack(false);
    // Drops the test's reference, which releases the manager. The cleanup count then goes from 0
    // to 1 for a cast that was never stopped and stays at 0 for the other.
    m.reset();
    EXPECT_EQ(virtualDisplayCleanups, stoppedFirst ? 0 : 1);
  }
}

// An empty address leaves a manager with nothing to connect: it is not busy, and a second later it
// still has no code to report.
TEST_F(CastManagerTest, AReceiverWithoutAnAddressGetsNoSession) {
  auto m = startCast("");
  EXPECT_TRUE(m->rtspDict().empty());
  EXPECT_FALSE(m->isBusy());
  time.advanceSeconds(1);
  EXPECT_TRUE(status.codes.empty());
}

// The version decides before the processor does. From 13.2 on the type is 2 for both brands; below
// that "Apple" gives 1 and other brands, "unknow" included, give 0. So 13.1 on "Apple" gives 1,
// while 13.2 on "Intel" gives 2.
TEST_F(CastManagerTest, TheSystemChoosesTheCaptureClass) {
  struct Case {
    foundation::OSVersion os;
    const char* brand;
    int64_t type;
    const char* sessionLine;
  } cases[] = {
      {{13, 1, 0}, "Intel", 0, "rtsp2 intelVideoStream"},
      {{12, 6, 0}, "unknow", 0, "rtsp2 intelVideoStream"},
      {{13, 1, 0}, "Apple", 1, "rtsp2 armVideoStream"},
      {{13, 2, 0}, "Apple", 2, "rtsp2 sckVideoStream"},
      {{13, 2, 0}, "Intel", 2, "rtsp2 sckVideoStream"},
      {{15, 0, 0}, "Apple", 2, "rtsp2 sckVideoStream"},
  };
  krlink::KorviaGlobal::setIsCreatedVirtualDisplay(true);  // the display has its own test
  auto& rx = receiver(kFirst);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.brand) + " " + std::to_string(c.os.major) + "." +
                 std::to_string(c.os.minor));
    pretendSystem(c.os, c.brand);
    linkchanneltest::LogCapture log;
    // The provider is shared by all the cases, so a new capture shows as a rise of one over this
    // value and not as a fixed total.
    const size_t streamsBefore = capture->streamCount();
    auto m = CastManager::create(device(kFirst), realStreamEnv());
    EXPECT_EQ(m->videoStreamType(), c.type);
    EXPECT_EQ(m->rtsp2()->videoType(), c.type);
    // Hides the fixture's fake video of the same name: from here to the end of the loop body,
    // video is the stream the manager chose.
    const auto& video = m->videoStream();
    const auto source = std::dynamic_pointer_cast<cast::StreamCastVideoSource>(video);
    ASSERT_TRUE(source);
    const auto& stream = source->stream();
    // The three checks each compare against the expected type, so the matching class must be found
    // and the other two must not be.
    EXPECT_EQ(bool(std::dynamic_pointer_cast<cast::INTELVideoStream>(stream)), c.type == 0);
    EXPECT_EQ(bool(std::dynamic_pointer_cast<cast::ARMVideoStream>(stream)), c.type == 1);
    EXPECT_EQ(bool(std::dynamic_pointer_cast<cast::SCKVideoStream>(stream)), c.type == 2);
    EXPECT_EQ(log.count("[CastManager init] CPU: " + std::string(c.brand) +
                        ", videoStreamType: " + std::to_string(c.type) + ", castSourceType: 0"),
              1u);
    EXPECT_EQ(log.count(c.sessionLine), 1u);

    // The receiver's video connection coming up starts that class's capture.
    ASSERT_TRUE(waitFor([&] { return capture->streamCount() == streamsBefore + 1; }));
    EXPECT_TRUE(video->isStreaming());
    EXPECT_EQ(log.count("state=1 streamType=" + std::to_string(c.type)), 1u);
    m->stopCastPack(false);
    // One receiver serves all the cases and its totals keep growing, so closed equal to accepted
    // means that no connection of this cast is left when the next one begins.
    ASSERT_TRUE(waitFor(
        [&] { return rx.video().connectionsClosed() == rx.video().connectionsAccepted(); }));
    EXPECT_FALSE(capture->last()->running);
  }
}

TEST_F(CastManagerTest, TheScreenInputPathMakesTheUnappliedVirtualDisplayOncePerRun) {
  // This system selects the path that makes the virtual display. The empty address below keeps
  // sessions out of it, so that the display is the only effect to watch.
  pretendSystem({13, 1, 0}, "Apple");
  linkchanneltest::LogCapture log;
  auto m = CastManager::create(device(""), realStreamEnv());
  settleDisplays();
  EXPECT_EQ(displayBackend->liveDisplays(), 1u);
  EXPECT_TRUE(krlink::KorviaGlobal::getIsCreatedVirtualDisplay());
  EXPECT_EQ(log.count("just tag for judge!"), 1u);
  m->stopCastPack(false);
  EXPECT_EQ(displayBackend->liveDisplays(), 1u);  // it stays until a stop that removes it
  m->stopCastPack(true);
  // The display is removed through the manager's queues, so the count is read only after they have
  // settled.
  settleDisplays();
  EXPECT_EQ(displayBackend->liveDisplays(), 0u);
  m.reset();

  // No later cast of the same run makes it again.
  m = CastManager::create(device(""), realStreamEnv());
  settleDisplays();
  EXPECT_EQ(displayBackend->liveDisplays(), 0u);
  m.reset();

  // With the extended display as the source only the flag is set; the other paths leave it.
  struct Case {
    const char* brand;
    int64_t source;
    bool flagAfter;
  } cases[] = {{"Apple", 1, true}, {"Intel", 0, false}, {"Intel", 1, false}};
  // The flag is cleared before each cast so that its value afterwards comes from that cast alone.
  // "Apple" with source 1 sets it without making a display; both "Intel" rows leave it false.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.brand) + " source " + std::to_string(c.source));
    pretendSystem({13, 1, 0}, c.brand);
    krlink::KorviaGlobal::setIsCreatedVirtualDisplay(false);
    // The environment's callback reads this member when it is called, so it has to be set before
    // the manager is created.
    sourceType = c.source;
    m = CastManager::create(device(""), realStreamEnv());
    settleDisplays();
    EXPECT_EQ(displayBackend->liveDisplays(), 0u);
    EXPECT_EQ(krlink::KorviaGlobal::getIsCreatedVirtualDisplay(), c.flagAfter);
    m->stopCastPack(false);
    m.reset();
  }
  // The capture of the log spans the whole test, so a total of one means that the first cast wrote
  // the line and none of the later ones did.
  EXPECT_EQ(log.count("just tag for judge!"), 1u);
}

}  // namespace
