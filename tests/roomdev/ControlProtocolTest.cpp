/*
 * Runs the two room control clients, and the controller that chooses between them, against fake
 * receivers on the loopback address. A client works on its own thread and delivers its status
 * through a callback, which Reports stores under a lock so that the test thread can wait for it.
 * The fakes record the requests they get, and the tests compare these and the reports with exact
 * expected lists. Conditions set by a worker are polled with waitUntil, but a controller's switch
 * from protocol A to B happens on the main queue and needs the run loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "roomdev/ByomClient.h"
#include "roomdev/ByomController.h"
#include "roomdev/ByomMonitor.h"
#include "support/DeepDocuments.h"
#include "support/roomfake/RoomControlFake.h"

namespace {

using namespace std::chrono_literals;
using roomdev::ByomStatus;

// Reports as the clients deliver them, with a bounded wait.
struct Reports {
  // The user pointer must be the Reports object itself. It has to outlive the client that calls
  // back, which is why tests declare it before the client: locals are destroyed in reverse order.
  static void callback(ByomStatus status, void* user) {
    auto* self = static_cast<Reports*>(user);
    {
      std::lock_guard lock(self->mutex);
      self->list.push_back(status);
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a held
    // mutex.
    self->cv.notify_all();
  }
  // Waits for at least this many reports, so one that came early or an extra one does not hang the
  // test. Tests that forbid extras compare the size afterwards.
  bool waitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return list.size() >= count; });
  }
  // Returns a copy, because the worker may still append while the test reads.
  std::vector<ByomStatus> get() {
    std::lock_guard lock(mutex);
    return list;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ByomStatus> list;
};

// Short intervals let a test see heartbeats and retries within milliseconds. Fields not set here,
// such as the I/O time-out, keep their defaults and are changed by the tests that need it.
roomdev::ByomClient::Config fastA(uint16_t port) {
  roomdev::ByomClient::Config c;
  c.port = port;
  c.heartbeatMs = 20;
  c.idleWaitMs = 5;
  c.pauseMs = 10;
  return c;
}

roomdev::ByomMonitor::Config fastB() {
  roomdev::ByomMonitor::Config c;
  c.checkIntervalMs = 20;
  c.turnSleepMs = 5;
  return c;
}

// Polls every millisecond on the calling thread and does not run the main queue. A condition that
// depends on work queued there would never come true here; use RunLoop::runUntil for that.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- protocol A ----

TEST(ProtocolA, ExactRequestsAndOnePermissionRequest) {
  // An empty permission with the camera available makes the client ask for permission; the fake
  // then decides to allow it when the request arrives.
  roomfake::FakeProtocolAReceiver fake;
  fake.setAnswer("", "1");
  fake.setDecisionOnRequest("byom_rx_allow");
  Reports reports;
  roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(fake.port()));
  client.startCamera(1280, 720, 30);
  client.startMicphone(44100, 1);
  client.start();
  ASSERT_TRUE(fake.waitCommand(roomdev::kByomMicStart));

  // The camera and microphone starts were queued before the worker ran, yet go out only after the
  // server information (32) and the permission request (16). The wait above was for the last of
  // the four, so the list is complete.
  EXPECT_EQ(fake.commands(), (std::vector<int>{32, 16, 1, 4}));
  auto requests = fake.requests();
  for (size_t i = 0; i < requests.size(); i++) {
    EXPECT_EQ(requests[i].cseq, static_cast<int>(i));  // SETUP and OPTIONS share the counter
    EXPECT_EQ(requests[i].version, 20240315);
    EXPECT_EQ(requests[i].url, "rtsp://127.0.0.1");
  }
  // The length counts the body's bytes with tabs and line breaks: 3 for the opening, 17 for the
  // quoted key, 2 for colon and tab, 24 for the quoted value and 2 for the ending make 48.
  EXPECT_EQ(requests[0].raw,
            "SETUP rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 0\r\nVersion: 20240315\r\nCommand: 32\r\n"
            "Content-Length: 48\r\n\r\n{\n\t\"byom_tx_command\":\t\"byom_tx_get_serverinfo\"\n}");
  auto body = [&](int code) {
    for (const auto& r : requests) {
      if (r.command == code) return r.body;
    }
    return std::string();
  };
  EXPECT_EQ(body(1),
            "{\n\t\"byom_tx_command\":\t\"byom_tx_camera_start\",\n\t\"byom_tx_fmt\":\t"
            "\"byom_tx_fmt_h264\",\n\t\"byom_tx_width\":\t1280,\n\t\"byom_tx_height\":\t720,\n"
            "\t\"byom_tx_fps\":\t30\n}");
  EXPECT_EQ(body(4),
            "{\n\t\"byom_tx_command\":\t\"byom_tx_mic_start\",\n\t\"byom_tx_sample\":\t44100,\n"
            "\t\"byom_tx_channel\":\t1,\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_pcm\"\n}");
  EXPECT_EQ(body(16), "{\n\t\"byom_tx_command\":\t\"byom_tx_request\"\n}");
  ASSERT_TRUE(reports.waitFor(2));
  // The second value is the permission: -1 while undecided, 1 once allowed. The first report comes
  // from the server information and the second from the decision, with the rest unchanged.
  EXPECT_EQ(reports.get(), (std::vector<ByomStatus>{{1, -1, 1, 1}, {1, 1, 1, 1}}));

  // Quit clears the camera's flag only.
  EXPECT_TRUE(client.cameraActive());
  client.quit();
  ASSERT_TRUE(fake.waitCommand(roomdev::kByomQuit));
  EXPECT_FALSE(client.cameraActive());
  EXPECT_TRUE(client.micphoneActive());
  // Permission is asked for once in the client's whole run, although two starts were waiting for
  // it.
  EXPECT_EQ(fake.countCommand(16), 1u);
}

TEST(ProtocolA, DenyIsReportedAndEndsTheWorker) {
  roomfake::FakeProtocolAReceiver fake;
  fake.setAnswer("", "1");
  fake.setDecisionOnRequest("byom_rx_deny");
  Reports reports;
  roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(fake.port()));
  client.startCamera(1280, 720, 30);
  client.start();
  ASSERT_TRUE(reports.waitFor(2));
  EXPECT_EQ(reports.get()[1], (ByomStatus{1, 0, 1, 1}));
  // The count covers the workers of all clients in the process, so it reaches 0 only if earlier
  // tests have ended theirs too.
  EXPECT_TRUE(waitUntil([] { return roomdev::ByomClient::liveWorkers() == 0; }));
  // The queued camera start waits for permission, so a denial means it is never sent.
  EXPECT_EQ(fake.countCommand(1), 0u);
  client.stop();
  EXPECT_EQ(reports.get().size(), 2u);  // stop reports nothing more
}

TEST(ProtocolA, QueueKeepsOneOfEachCodeAtTheBack) {
  // This client is never started, so nothing takes commands out and the queue can be read as it
  // was filled.
  roomdev::ByomClient client("127.0.0.1", nullptr, nullptr);
  client.startCamera(1280, 720, 30);
  client.startCamera(1280, 720, 30);
  client.startMicphone(44100, 1);
  EXPECT_EQ(client.queuedCommands(), (std::deque<int>{1, 4}));
  client.startCamera(640, 480, 15);
  // Asking again moves the camera's code from the front to the back: 1, 4 becomes 4, 1. A new size
  // therefore does not leave an older start in the queue beside it.
  EXPECT_EQ(client.queuedCommands(), (std::deque<int>{4, 1}));
}

TEST(ProtocolA, RepliesSetTheFlagsAsTheirTypesSay) {
  struct Case {
    const char* available;
    int expected;  // the reported camera-available value
  };
  // The text is placed in the reply as raw JSON, hence the inner quotes. A string is read as a
  // number, with 0 for one without digits, and a number other than 0 counts as 1, as 5 does.
  for (const Case& c : {Case{"\"1\"", 1}, Case{"5", 1}, Case{"\"abc\"", 0}, Case{"0", 0}}) {
    roomfake::FakeProtocolAReceiver fake;
    fake.setAnswer("byom_rx_allow", c.available);
    Reports reports;
    roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(fake.port()));
    client.start();
    ASSERT_TRUE(reports.waitFor(1)) << c.available;
    EXPECT_EQ(reports.get()[0], (ByomStatus{1, 1, c.expected, 1})) << c.available;
  }
  // true is ignored, and an empty reply still reports the first time: (1, -1, 0, 1).
  for (const char* available : {"true", ""}) {
    roomfake::FakeProtocolAReceiver fake;
    fake.setAnswer("", available);
    Reports reports;
    roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(fake.port()));
    client.start();
    ASSERT_TRUE(reports.waitFor(1)) << available;
    EXPECT_EQ(reports.get()[0], (ByomStatus{1, -1, 0, 1})) << available;
  }
  // A reply nested beyond the peer limit is not read at all, not even its permission.
  roomfake::FakeProtocolAReceiver fake;
  // The permission is set to allow, so the -1 in the report below shows that the whole reply was
  // rejected and not just the nested value.
  fake.setAnswer("byom_rx_allow", testsupport::nestedJson(100));
  Reports reports;
  roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(fake.port()));
  client.start();
  ASSERT_TRUE(reports.waitFor(1));
  EXPECT_EQ(reports.get()[0], (ByomStatus{1, -1, 0, 1}));
}

TEST(ProtocolA, SilentHeartbeatsCountNothingSixFailuresReconnect) {
  roomfake::FakeProtocolAReceiver fake;
  fake.setAnswer("byom_rx_allow", "1");
  fake.setSilentOnOptions(true);
  auto config = fastA(fake.port());
  // Each unanswered heartbeat ends after 30 ms, which keeps the eleven of them short.
  config.ioTimeoutMs = 30;
  roomdev::ByomClient client("127.0.0.1", nullptr, nullptr, config);
  client.start();
  ASSERT_TRUE(fake.waitRequests(12));  // get-server-information and ten unanswered heartbeats
  // Time-outs alone must not cost the connection: the client is still on its first one.
  EXPECT_EQ(fake.connections(), 1);

  fake.resetConnection();  // every later send or receive on it fails
  ASSERT_TRUE(waitUntil([&] { return fake.requests().back().connection == 2; }));
  auto requests = fake.requests();
  // The list may already hold later requests of the new connection, so the first one is searched
  // for. A new connection starts the handshake afresh, with the counter at 0 and the server
  // information (32) ahead of anything else.
  auto first = std::find_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.connection == 2; });
  EXPECT_EQ(first->cseq, 0);
  EXPECT_EQ(first->command, 32);
}

TEST(ProtocolA, StopDuringABlockedExchangeReturnsAtOnce) {
  roomfake::FakeProtocolAReceiver fake;
  fake.setSilent(true);
  auto config = fastA(fake.port());
  // A stop that waited for the exchange's time-out would take minutes; the bound is far above
  // what a stop takes on a loaded machine.
  config.ioTimeoutMs = 600000;
  roomdev::ByomClient client("127.0.0.1", nullptr, nullptr, config);
  client.start();
  // Once the request has arrived, the worker is waiting for a reply that will not come, which is
  // the state stop has to break.
  ASSERT_TRUE(fake.waitRequests(1));
  auto begin = std::chrono::steady_clock::now();
  client.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_EQ(roomdev::ByomClient::liveWorkers(), 0);
}

TEST(ProtocolA, FailedConnectionIsReportedWhenItHappens) {
  roomfake::RefusingPort refused;
  Reports reports;
  roomdev::ByomClient client("127.0.0.1", Reports::callback, &reports, fastA(refused.port()));
  client.start();
  ASSERT_TRUE(reports.waitFor(1));
  // Permission and camera are both -1, unknown, since nothing was ever received; the final 0
  // stands for the failed connection.
  EXPECT_EQ(reports.get()[0], (ByomStatus{1, -1, -1, 0}));
  client.stop();
  EXPECT_EQ(reports.get().size(), 1u);  // exactly one report per failed client
}

// ---- protocol B ----

TEST(ProtocolB, AvailabilityAnswersReportAsTheTableSays) {
  roomfake::FakeProtocolBReceiver fake;
  fake.setAvailability("0");
  Reports reports;
  roomdev::ByomMonitor monitor("127.0.0.1", fake.port(), Reports::callback, &reports, fastB());
  monitor.start();
  ASSERT_TRUE(reports.waitFor(1));
  struct Step {
    const char* answer;
    std::optional<ByomStatus> report;
  };
  const std::vector<Step> steps = {
      {"1", ByomStatus{2, 1, 1, 1}},
      {"2", std::nullopt},
      {"0", ByomStatus{2, -1, -1, 1}},
      {"10", ByomStatus{2, 1, 1, 1}},
  };
  // A first answer of "0" gives permission with no camera. The same answer after "1" gives -1 for
  // both, as the third step shows, so the report depends on what came before.
  EXPECT_EQ(reports.get()[0], (ByomStatus{2, 1, 0, 1}));
  size_t expected = 1;
  for (const auto& step : steps) {
    // Read before the answer is changed. A question that slips in between may still get the old
    // text, and the margin of three below allows for it.
    size_t checks = fake.commands().size();
    fake.setAvailability(step.answer);
    // Two more questions answered with the new text.
    ASSERT_TRUE(waitUntil([&] { return fake.commands().size() >= checks + 3; }));
    if (step.report) {
      expected++;
      ASSERT_TRUE(reports.waitFor(expected));
      EXPECT_EQ(reports.get().back(), *step.report) << step.answer;
    }
    // Checked for silent steps too: "2" after "1" must add nothing, so the count stays at 2.
    EXPECT_EQ(reports.get().size(), expected) << step.answer;
  }
}

TEST(ProtocolB, RequestsSendTheirCommands) {
  roomfake::FakeProtocolBReceiver fake;
  roomdev::ByomMonitor monitor("127.0.0.1", fake.port(), nullptr, nullptr, fastB());
  // Both requests are in place before the worker starts, so a single pass sends them and the order
  // is fixed, camera first.
  monitor.setCameraRequest(true);
  monitor.setMicphoneRequest(true);
  monitor.start();
  ASSERT_TRUE(fake.waitCommand("MicrophoneStart"));
  EXPECT_EQ(fake.commandsExceptChecks(),
            (std::vector<std::string>{"CameraStart\n1280x720", "MicrophoneStart"}));
  // The fake sees the command before the client has its reply, so the running flag can lag behind
  // and is waited for. The camera's exchange was finished earlier and needs no wait.
  EXPECT_TRUE(waitUntil([&] { return monitor.micphoneRunning(); }));
  EXPECT_TRUE(monitor.cameraRunning());
}

TEST(ProtocolB, AStopWhoseExchangeFailsIsSentAgainAndNotUndoneByARestart) {
  roomfake::FakeProtocolBReceiver fake;
  roomdev::ByomMonitor monitor("127.0.0.1", fake.port(), nullptr, nullptr, fastB());
  monitor.setCameraRequest(true);
  monitor.start();
  ASSERT_TRUE(waitUntil([&] { return monitor.cameraRunning(); }));
  // The connection is broken in place of an answer to the first stop, so the monitor cannot tell
  // whether the stop took effect.
  fake.resetOn("CameraStop");
  monitor.setCameraRequest(false);
  ASSERT_TRUE(fake.waitCommand("CameraStop\r\n", 2));
  EXPECT_TRUE(waitUntil([&] { return !monitor.cameraRunning(); }));
  EXPECT_EQ(fake.connections(), 2);
  // No second start may stand between the two stops: on reconnecting, the camera still counts as
  // running but is no longer requested, so the stop is repeated instead.
  EXPECT_EQ(
      fake.commandsExceptChecks(),
      (std::vector<std::string>{"CameraStart\n1280x720", "CameraStop\r\n", "CameraStop\r\n"}));
}

TEST(ProtocolB, ARunningCameraIsRestartedAfterAReconnection) {
  roomfake::FakeProtocolBReceiver fake;
  roomdev::ByomMonitor monitor("127.0.0.1", fake.port(), nullptr, nullptr, fastB());
  monitor.setCameraRequest(true);
  monitor.start();
  ASSERT_TRUE(waitUntil([&] { return monitor.cameraRunning(); }));
  fake.resetConnection();
  // The request is still set here, so the new connection gets the start again without any call
  // from the test.
  ASSERT_TRUE(fake.waitCommand("CameraStart\n1280x720", 2));
  EXPECT_EQ(fake.connections(), 2);
}

TEST(ProtocolB, FourthFailedConnectionEndsTheWorkerAfterPauses) {
  roomfake::RefusingPort refused;
  Reports reports;
  auto begin = std::chrono::steady_clock::now();
  // Uses the default configuration, not fastB, because the length of the pauses is what is
  // measured.
  roomdev::ByomMonitor monitor("127.0.0.1", refused.port(), Reports::callback, &reports);
  monitor.start();
  ASSERT_TRUE(reports.waitFor(1));
  // Three pauses of at least 100 ms between the four attempts: no tight loop.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  EXPECT_EQ(reports.get()[0], (ByomStatus{2, -1, -1, 0}));
  EXPECT_TRUE(waitUntil([] { return roomdev::ByomMonitor::liveWorkers() == 0; }));
  monitor.stop();
  monitor.stop();  // a second stop does nothing
  EXPECT_EQ(reports.get().size(), 1u);
}

TEST(ProtocolB, StopWhileAReceiveIsBlockedReturnsAtOnce) {
  roomfake::FakeProtocolBReceiver fake;
  fake.setSilent(true);
  roomdev::ByomMonitor monitor("127.0.0.1", fake.port(), nullptr, nullptr, fastB());
  monitor.start();
  ASSERT_TRUE(fake.waitCommand("CameraAvailabilityCheck"));
  // The receive waits without a time-out: a stop that did not wake it would not return at all.
  // The bound only keeps that from holding the run.
  auto begin = std::chrono::steady_clock::now();
  monitor.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_EQ(roomdev::ByomMonitor::liveWorkers(), 0);
}

// ---- controller ----

struct RecordingOperator : roomdev::ByomControllerOperator {
  // Feeds the controller's reports into the same store the clients' callback uses, so they can be
  // waited for in the same way.
  void byomStateChangedAction(ByomStatus status) override { reports.callback(status, &reports); }
  Reports reports;
};

// Protocol B's port is set beside its configuration because the monitor takes the port as a
// separate argument, whereas protocol A's client has it in its own.
roomdev::ByomController::Config controllerConfig(uint16_t portA, uint16_t portB) {
  roomdev::ByomController::Config c;
  c.protocolA = fastA(portA);
  c.protocolB = fastB();
  c.protocolBPort = portB;
  return c;
}

TEST(Controller, ProtocolARefusedFallsBackToProtocolB) {
  roomfake::RefusingPort refused;
  roomfake::FakeProtocolBReceiver fakeB;
  RecordingOperator op;
  {
    roomdev::ByomController controller(controllerConfig(refused.port(), fakeB.port()));
    controller.setDelegate(&op);
    controller.init("127.0.0.1");
    // Protocol A is chosen first, so the type is 1 until the refused connection has been handled
    // on the main queue.
    EXPECT_EQ(controller.getControlType(), 1);
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] { return controller.hasProtocolBClient() && !controller.hasProtocolAClient(); },
        foundation::seconds(5)));
    EXPECT_EQ(controller.getControlType(), 2);
    controller.startCamera(1280, 720, 30);
    controller.startMicphone(22050, 1);
    // The worker sends each request on its own pass, in no promised order.
    ASSERT_TRUE(fakeB.waitCommand("MicrophoneStart"));
    EXPECT_TRUE(waitUntil([&] { return controller.getIsMicPhoneRuning(); }));
    EXPECT_TRUE(waitUntil([&] { return controller.getIsCameraRunning(); }));
    controller.quitByom();  // nothing under protocol B
    // The delegate's copies carry allowed and camera available only.
    ASSERT_TRUE(op.reports.waitFor(2));
    // The first copy comes from protocol A's failed connection, the second from protocol B's first
    // answer. The outer fields, which the clients fill with protocol and connection, stay 0.
    EXPECT_EQ(op.reports.get()[0], (ByomStatus{0, -1, -1, 0}));
    EXPECT_EQ(op.reports.get()[1], (ByomStatus{0, 1, 1, 0}));
    controller.unInit();
    EXPECT_EQ(controller.getControlType(), -1);
  }
  EXPECT_EQ(roomdev::ByomClient::liveWorkers(), 0);
  EXPECT_EQ(roomdev::ByomMonitor::liveWorkers(), 0);
}

TEST(Controller, AFallBackAskedForBeforeAStopIsIgnored) {
  roomfake::RefusingPort refused;
  roomfake::FakeProtocolBReceiver fakeB;
  RecordingOperator op;
  roomdev::ByomController controller(controllerConfig(refused.port(), fakeB.port()));
  controller.setDelegate(&op);
  controller.init("127.0.0.1");
  // This wait blocks the main thread without running its queue, so the switch to protocol B is
  // sure to be still pending when unInit is called.
  ASSERT_TRUE(op.reports.waitFor(1));  // the failure is in, its switch queued on main
  controller.setDelegate(nullptr);
  controller.unInit();
  // Runs the pending switch now. It must notice that the controller has been stopped; otherwise it
  // would create a protocol B client that nobody ends.
  foundation::DispatchQueue::main().drain();
  EXPECT_FALSE(controller.hasProtocolBClient());
  EXPECT_EQ(controller.getControlType(), -1);
  EXPECT_EQ(fakeB.connections(), 0);
}

}  // namespace
