/*
 * Follows room camera pictures and microphone audio from a fake receiver to where they end up: an
 * in-process or file camera sink, and a loopback UDP socket in place of the virtual audio device.
 * BYOMManager ties the parts together, with a ByomController for the control protocol, a decoder
 * that writes to the sink, and an installer that decides whether the camera may be set up. Much of
 * the work is delivered on the main queue, so waits run the run loop. The later tests cover the
 * driver check, its activation through pkexec and the version rules.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/VirtualCameraSink.h"
#include "roomdev/BYOMManager.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "services/castrxhost/KRRoomDeviceRoute.h"
#include "support/TempFolder.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/castrx/LoopbackServicePack.h"
#include "support/castrx/X264Source.h"
#include "support/dbusfake/FakePkexec.h"
#include "support/roomfake/RoomControlFake.h"

namespace {

using namespace std::chrono_literals;
using castrxtest::FakeConnection;
using castrxtest::FakeRoomReceiver;

// Always reports a driver, so setupCam goes on to the sink factory without a real video device on
// the machine.
struct InstalledDriver : roomdev::CastCamDrvInstaller {
  bool isCamDrvInstalled() override { return true; }
  std::string className() const override { return "InstalledDriver"; }
};

// Runs the main queue while waiting, which the stream service and the manager's delegate need; a
// plain sleep would stall them.
bool runUntil(const std::function<bool()>& done) {
  return foundation::RunLoop::runUntil(done, foundation::seconds(10));
}

// The virtual audio device's side: datagrams on 127.0.0.1:51065.
class MicrophoneListener {
 public:
  // The port is fixed, so only one listener can exist at a time. If something else holds the port,
  // bound() is false and the test fails at once instead of waiting for audio.
  MicrophoneListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(51065);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~MicrophoneListener() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each turn gives the main queue 2 ms and then waits up to 5 ms for a datagram, so sender and
    // listener both advance on this one thread.
    while (std::chrono::steady_clock::now() < deadline) {
      // The sender's socket delivers on the main queue's terms: keep the main queue going.
      foundation::RunLoop::runFor(foundation::Duration(std::chrono::milliseconds(2)));
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      // 65536 bytes is more than the largest UDP datagram, so recv never cuts one short and the
      // resized buffer shows its true size.
      std::vector<uint8_t> buf(65536);
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) return std::nullopt;
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    return std::nullopt;
  }

 private:
  int fd_;
  bool bound_ = false;
};

// Makes 16-bit samples in the machine's byte order, rising by 64 each. With 512 samples they run
// from -16000 to 511 * 64 - 16000 = 16704, which covers both signs and stays within int16_t.
std::vector<uint8_t> monoRamp(size_t samples) {
  std::vector<uint8_t> out(samples * 2);
  for (size_t i = 0; i < samples; i++) {
    auto v = static_cast<int16_t>(static_cast<int>(i) * 64 - 16000);
    std::memcpy(&out[i * 2], &v, 2);
  }
  return out;
}

// ---- camera, end to end through the stream receiver library ----

class RoomCameraTest : public ::testing::Test {
 protected:
  RoomCameraTest() {
    // The process id and test name keep runs side by side out of each other's folder, which the
    // destructor removes with all its contents.
    dir_ = std::filesystem::temp_directory_path() /
           ("roomdev-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~RoomCameraTest() override { std::filesystem::remove_all(dir_); }

  // The manager keeps only a pointer to the controller, so the controller must outlive it. The
  // sink's 64 x 48 matches the size of the pictures the tests encode.
  std::unique_ptr<roomdev::BYOMManager> makeManager(roomdev::ByomController& controller) {
    roomdev::BYOMManager::Dependencies d;
    d.controller = &controller;
    d.installer = std::make_unique<InstalledDriver>();
    d.sinkFactory = [] { return std::make_unique<sys::InProcessCameraSink>(64, 48); };
    d.currentReceiverIp = [] { return std::optional<std::string>("127.0.0.1"); };
    return std::make_unique<roomdev::BYOMManager>(std::move(d));
  }

  shell::CastRxServicePack::Config packConfig() { return castrxtest::loopbackServiceConfig(dir_); }

  std::filesystem::path dir_;
};

TEST_F(RoomCameraTest, CameraPicturesReachTheVirtualCameraAndMicrophoneTheAudioDevice) {
  MicrophoneListener mic;
  ASSERT_TRUE(mic.bound());
  roomfake::FakeProtocolAReceiver control;
  // The receiver allows the connection in its first reply, so no separate permission request is
  // needed.
  control.setAnswer("byom_rx_allow", "1");
  roomdev::ByomController::Config cc;
  cc.protocolA.port = control.port();
  roomdev::ByomController controller(cc);
  auto manager = makeManager(controller);
  manager->startBYOM("127.0.0.1");
  manager->setupCam();
  // The sink belongs to the camera model and this is only a borrowed pointer, valid until
  // teardownCam. The cast also proves that the factory's sink is the one in use.
  auto* sink =
      dynamic_cast<sys::InProcessCameraSink*>(manager->cameraDecoder().camExModel().sink());
  ASSERT_NE(sink, nullptr);

  shell::KRRoomDeviceRoute route(*manager);
  shell::CastRxHost::Routes routes;
  routes.roomDevices = &route;
  routes.currentReceiverIp = [] { return std::optional<std::string>("127.0.0.1"); };
  shell::CastRxHost host(routes);
  shell::CastRxServicePack pack(host, packConfig());
  pack.startCastRxServicePack();

  FakeRoomReceiver receiver;
  ASSERT_TRUE(receiver.connectControl(castrx_service_control_port(pack.service())));
  ASSERT_TRUE(receiver.setup(110));
  // The reply is kept because it names the UDP port for audio, which is read from it further down.
  auto audioReply = receiver.setup(96, {{"audioFormat", 0x1000}});
  ASSERT_TRUE(audioReply);
  FakeConnection video;
  ASSERT_TRUE(video.connect(castrx_service_stream_port(pack.service())));

  // Pictures are numbered from a process-wide counter that starts at 1; this is the test
  // that delivers pictures first.
  const int64_t first = roomdev::BYOMCameraDecoder::nextFrameNumber();
  EXPECT_EQ(first, 1);
  castrxtest::H264Stream h264 = castrxtest::makeH264Stream(6, 64, 48);
  // The parameter sets go first: without them there is no decoder session, and the pictures that
  // follow could not be decoded.
  ASSERT_TRUE(video.send(FakeRoomReceiver::mediaPacket(0x200, h264.config)));
  for (size_t i = 0; i < 3; i++) {
    ASSERT_TRUE(video.send(FakeRoomReceiver::mediaPacket(0x201, h264.pictures[i])));
    // Each picture must be written before the next is sent, because the sink drops one that
    // arrives while it is still writing.
    ASSERT_TRUE(runUntil([&] { return sink->written() == i + 1; })) << i;
  }
  auto pictures = sink->pictures();
  ASSERT_EQ(pictures.size(), 3u);
  // One configuration packet builds one session, which all three pictures share.
  EXPECT_EQ(manager->cameraDecoder().session().builds(), 1);
  for (size_t i = 0; i < pictures.size(); i++) {
    // The time is the picture's number over 30, so consecutive numbers are a thirtieth of a second
    // apart.
    EXPECT_EQ(pictures[i].time, media::MediaTime::make(first + static_cast<int64_t>(i), 30));
    // The source's luma is x + y + 8 * picture.
    EXPECT_NEAR(pictures[i].i420[10 * 64 + 20], 30 + 8 * static_cast<int>(i), 4) << i;
    // The luma plane takes the first 64 * 48 = 3072 bytes, so this index is the sixth byte of the
    // first chroma plane. Both comparisons allow a few steps of difference because H.264 is lossy.
    EXPECT_NEAR(pictures[i].i420[64 * 48 + 5], 128, 3);  // grey chroma
  }

  // While the sink still writes one picture, the next is dropped.
  sink->hold(true);
  // This picture is number first + 3 and occupies the held sink. The wait for the counter makes
  // sure it got there before the next one is sent, or the wrong picture might be dropped.
  ASSERT_TRUE(video.send(FakeRoomReceiver::mediaPacket(0x201, h264.pictures[3])));
  ASSERT_TRUE(runUntil([&] { return roomdev::BYOMCameraDecoder::nextFrameNumber() == first + 4; }));
  ASSERT_TRUE(video.send(FakeRoomReceiver::mediaPacket(0x201, h264.pictures[4])));
  ASSERT_TRUE(runUntil([&] { return sink->dropped() == 1; }));
  sink->hold(false);
  ASSERT_TRUE(runUntil([&] { return sink->written() == 4; }));
  // The last written picture is the held one, not the dropped one behind it.
  EXPECT_EQ(sink->pictures().back().time, media::MediaTime::make(first + 3, 30));

  // A camera packet from anyone but the connected receiver changes nothing.
  manager->decodeCameraFrame(reinterpret_cast<const uint8_t*>(h264.config.data()),
                             h264.config.size(), 0, "127.0.0.2");
  manager->decodeCameraFrame(reinterpret_cast<const uint8_t*>(h264.pictures[5].data()),
                             h264.pictures[5].size(), 1, "127.0.0.2");
  // Runs whatever the two calls may have queued, so that the checks below do not pass merely
  // because the work had not happened yet.
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(manager->cameraDecoder().session().builds(), 1);
  // Five pictures have been numbered though only four were written: the dropped one used up a
  // number too. The stranger's picture did not.
  EXPECT_EQ(roomdev::BYOMCameraDecoder::nextFrameNumber(), first + 5);

  // Microphone: only the connected receiver's audio reaches the audio device.
  ASSERT_TRUE(runUntil([&] { return controller.getControlType() == 1; }));
  auto port = static_cast<uint16_t>(FakeRoomReceiver::replyStreamInt(audioReply->body, "dataPort"));
  std::vector<uint8_t> pcm = monoRamp(512);
  std::string payload(pcm.begin(), pcm.end());
  FakeRoomReceiver stranger("127.0.0.2");
  // The stranger sends first and with another length. Its 1000 bytes would be 500 samples and
  // arrive as 4000 bytes, so a first datagram of 4096 bytes shows it was left out.
  stranger.sendUdp(port, FakeRoomReceiver::rtpPacket(1, std::string(1000, 'x')));
  receiver.sendUdp(port, FakeRoomReceiver::rtpPacket(2, payload));
  auto datagram = mic.receive();
  ASSERT_TRUE(datagram);
  // 512 mono samples become 512 stereo frames of two 4-byte floats: 512 * 2 * 4 = 4096.
  EXPECT_EQ(datagram->size(), 4096u);

  manager->teardownCam();
  manager->stopBYOM();
}

// ---- microphone ----

TEST(RoomCamera, AStreamThatStartsOverAndOverLogsAFewLines) {
  // The decoder is used directly, without a manager. It still needs the receiver's address,
  // because it compares the sender of each packet with it.
  roomdev::BYOMCameraDecoder decoder(
      [] { return std::make_unique<sys::InProcessCameraSink>(64, 48); },
      [] { return std::optional<std::string>("127.0.0.1"); });
  castrxtest::H264Stream h264 = castrxtest::makeH264Stream(1, 64, 48);
  size_t lines = 0;
  // The log sink is process-wide and refers to the local counter, so it has to be removed before
  // the test returns.
  uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    lines += r.message.find("receiver a first frame") != std::string::npos;
  });
  for (int i = 0; i < 200; ++i) {
    // The same configuration packet is sent 200 times, each time as a stream's start. One line per
    // packet would give 200 lines; the limits below demand at least one but no more than three.
    decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(h264.config.data()),
                            h264.config.size(), 0, "127.0.0.1");
  }
  foundation::removeLogSink(sink);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u);
}

TEST(RoomMicrophone, ProtocolAConvertsMonoShortsToStereoFloats) {
  MicrophoneListener mic;
  ASSERT_TRUE(mic.bound());
  roomfake::FakeProtocolAReceiver control;
  roomdev::ByomController::Config cc;
  cc.protocolA.port = control.port();
  roomdev::ByomController controller(cc);
  roomdev::BYOMManager::Dependencies d;
  d.controller = &controller;
  roomdev::BYOMManager manager(std::move(d));

  std::vector<uint8_t> pcm = monoRamp(512);  // 1024 bytes
  manager.resetResampleValue();              // type -1: no converter
  // Had these 1024 bytes been sent after all, they would be the first datagram and fail the size
  // check below.
  manager.sendAudioData(pcm);                // nothing is sent without one
  manager.startBYOM("127.0.0.1");
  // The converter is chosen by the control type at the moment of this call, so it must be repeated
  // after startBYOM has set the type.
  manager.resetResampleValue();
  manager.sendAudioData(pcm);
  auto datagram = mic.receive();
  ASSERT_TRUE(datagram);
  ASSERT_EQ(datagram->size(), 4096u);
  std::vector<float> floats(1024);
  std::memcpy(floats.data(), datagram->data(), 4096);
  // Each sample is divided by 32768 and written to both channels: -16000 becomes -0.48828125 on
  // the left and on the right.
  for (size_t i = 0; i < 512; i++) {
    int16_t s;
    std::memcpy(&s, &pcm[i * 2], 2);
    ASSERT_FLOAT_EQ(floats[2 * i], s / 32768.0f) << i;
    ASSERT_FLOAT_EQ(floats[2 * i + 1], s / 32768.0f) << i;
  }
  manager.stopBYOM();
}

TEST(RoomMicrophone, ProtocolBResamplesEachPacketOnItsOwn) {
  MicrophoneListener mic;
  ASSERT_TRUE(mic.bound());
  roomfake::RefusingPort refused;
  roomfake::FakeProtocolBReceiver control;
  roomdev::ByomController::Config cc;
  cc.protocolA.port = refused.port();
  cc.protocolBPort = control.port();
  roomdev::ByomController controller(cc);
  roomdev::BYOMManager::Dependencies d;
  d.controller = &controller;
  roomdev::BYOMManager manager(std::move(d));
  manager.startBYOM("127.0.0.1");
  // The switch from the refused protocol A to B takes place on the main queue. Resetting the
  // converter before it is done would choose one for the wrong protocol.
  ASSERT_TRUE(runUntil([&] { return controller.getControlType() == 2; }));
  manager.resetResampleValue();
  for (int i = 0; i < 2; i++) {
    manager.sendAudioData(monoRamp(512));
    auto datagram = mic.receive();
    ASSERT_TRUE(datagram);
    EXPECT_GT(datagram->size(), 0u);
    // 8192 bytes are 1024 stereo frames, twice the number of samples put in. The exact size is
    // left open, and the second round shows that a later packet also gives output by itself.
    EXPECT_LE(datagram->size(), 8192u);
    EXPECT_EQ(datagram->size() % 8, 0u);  // whole stereo float frames
  }
  manager.stopBYOM();
}

// ---- the manager's order of use, and the disconnect ----

struct StatusRecorder : roomdev::BYOMManagerOperator {
  // Calls must come on the thread that created the recorder, which is why the list needs no lock.
  void byomStatusChangedEvent(roomdev::ByomStatus status) override {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    list.push_back(status);
  }
  std::thread::id mainThread = std::this_thread::get_id();
  std::vector<roomdev::ByomStatus> list;
};

TEST(RoomDeviceManager, CameraButtonAndDisconnectLeaveNoClientThread) {
  roomfake::FakeProtocolAReceiver control;
  control.setAnswer("", "1");
  control.setDecisionOnRequest("byom_rx_allow");
  roomdev::ByomController::Config cc;
  cc.protocolA.port = control.port();
  roomdev::ByomController controller(cc);
  roomdev::BYOMManager::Dependencies d;
  d.controller = &controller;
  d.installer = std::make_unique<InstalledDriver>();
  d.sinkFactory = [] { return std::make_unique<sys::InProcessCameraSink>(64, 48); };
  roomdev::BYOMManager manager(std::move(d));
  StatusRecorder recorder;
  manager.setDelegate(&recorder);

  manager.startBYOM("127.0.0.1");
  manager.setupCam();
  manager.openBYOM(true, true);
  // The microphone start is the last command of the opening, so the camera start and the
  // permission request have been counted by then.
  ASSERT_TRUE(control.waitCommand(roomdev::kByomMicStart));
  manager.openBYOM(true, true);  // both running: nothing more
  EXPECT_EQ(control.countCommand(roomdev::kByomCameraStart), 1u);
  EXPECT_EQ(control.countCommand(roomdev::kByomRequest), 1u);
  for (const auto& r : control.requests()) {
    if (r.command == roomdev::kByomMicStart) {
      EXPECT_NE(r.body.find("\"byom_tx_sample\":\t44100"), std::string::npos);
    }
  }
  ASSERT_TRUE(runUntil([&] { return recorder.list.size() >= 2; }));
  // The manager's reports have 0 in the first and last places, as the controller's copies do; only
  // permission and camera availability are filled in.
  EXPECT_EQ(recorder.list.back(), (roomdev::ByomStatus{0, 1, 1, 0}));

  manager.closeBYOM(true, false);
  ASSERT_TRUE(control.waitCommand(roomdev::kByomCameraStop));
  // Closing with true, false stops the camera alone and leaves the microphone running.
  EXPECT_FALSE(manager.isBYOMCameraRuning());
  EXPECT_TRUE(manager.isBYOMMicrophoneRunning());

  // Disconnect: close both, quit, then off the main thread tear the camera down and stop.
  EXPECT_GE(roomdev::ByomClient::liveWorkers(), 1);
  manager.closeBYOM(true, true);
  manager.quitBYOM();
  // The quit is sent after the microphone's stop, so once it has arrived the stop can be counted
  // without another wait.
  ASSERT_TRUE(control.waitCommand(roomdev::kByomQuit));
  EXPECT_EQ(control.countCommand(roomdev::kByomMicStop), 1u);
  std::thread background([&] {
    manager.teardownCam();
    manager.stopBYOM();
  });
  // The main thread is blocked here and its queue does not run. teardownCam and stopBYOM therefore
  // must not wait for work on the main queue, or this join would never return.
  background.join();
  EXPECT_EQ(roomdev::ByomClient::liveWorkers(), 0);
  EXPECT_EQ(roomdev::ByomMonitor::liveWorkers(), 0);
  EXPECT_EQ(controller.getControlType(), -1);
  EXPECT_FALSE(manager.cameraDecoder().camExModel().isAlreadySetupModel());
  // The recorder was declared after the manager and is destroyed before it, so the manager must
  // not keep the pointer.
  manager.setDelegate(nullptr);
}

TEST(RoomDeviceManager, SetupCamWithoutADriverIsBlocked) {
  roomdev::ByomController controller;
  roomdev::BYOMManager::Dependencies d;
  d.controller = &controller;
  // The folder does not exist and no file is given as a substitute, so there is neither a device
  // nor a fallback and the driver counts as not installed.
  d.installer =
      std::make_unique<roomdev::CastCamExInstaller>(roomdev::CastCamExInstaller::Environment{
          "Rido Vazizar Ozorad", std::filesystem::temp_directory_path() / "no-video4linux", {}});
  bool factoryCalled = false;
  d.sinkFactory = [&] {
    factoryCalled = true;
    return std::make_unique<sys::InProcessCameraSink>(64, 48);
  };
  roomdev::BYOMManager manager(std::move(d));
  EXPECT_FALSE(manager.isCamDrvInstalled());
  manager.setupCam();
  // setupCam has to stop before it asks for a sink, not merely discard one afterwards.
  EXPECT_FALSE(factoryCalled);
  EXPECT_FALSE(manager.cameraDecoder().camExModel().isAlreadySetupModel());
  EXPECT_NE(manager.cameraDriverTip().find("modprobe v4l2loopback"), std::string::npos);
  manager.openBYOM(false, true);  // no control client: the type error is logged, nothing sent
}

// ---- virtual camera back ends and the driver check ----

TEST(VirtualCamera, BackEndChosenFromDevicesAndSettings) {
  // Imitates the system's list of video devices: a folder for each device with its name in a file.
  // The names end in a line break, as they do in the real list, and must still match.
  auto root = std::filesystem::temp_directory_path() / ("v4l-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "video0");
  std::filesystem::create_directories(root / "video3");
  std::ofstream(root / "video0" / "name") << "Dummy video device\n";
  std::ofstream(root / "video3" / "name") << "Rido Vazizar Ozorad\n";
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> file;
    std::string description;
    bool installed;
  };
  // A device with the right name wins even if a file is given, as the second row shows. The file
  // is used only when no device matches, and with neither the sink stays in the process and counts
  // as not installed.
  const std::vector<Case> cases = {
      {"Rido Vazizar Ozorad", std::nullopt, "v4l2loopback /dev/video3", true},
      {"Dummy video device", "/tmp/x.y4m", "v4l2loopback /dev/video0", true},
      {"Other camera", std::filesystem::path("/tmp/x.y4m"), "Y4M file /tmp/x.y4m", true},
      {"Other camera", std::nullopt, "in-process camera", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::makeVirtualCameraSink(c.name, c.file, root)->description(), c.description)
        << c.name;
    roomdev::CastCamExInstaller installer({c.name, root, c.file});
    // The check is made by this call, so it has to come before the result is asked for.
    installer.installCamDrv();
    EXPECT_EQ(installer.isCamDrvInstalled(), c.installed) << c.name;
  }
  std::filesystem::remove_all(root);
}

// Loading the driver through polkit (a fake pkexec): success finds the camera's device and
// unblocks the camera; a failing command, refusal and cancelled authorisation leave it blocked
// and say why. The camera's name reaches modprobe as one argument, quotes and spaces intact.
TEST(CameraDriverInstaller, ActivationThroughPolkit) {
  using sys::PrivilegedOutcome;
  struct Row {
    const char* name;
    int status;
    bool makesDevice;
    PrivilegedOutcome outcome;
    bool installed;
  };
  // Success of the command is not enough: in the second row modprobe succeeds, but no device of
  // ours appears, so the camera stays blocked. The statuses 126 and 127 are those with which
  // pkexec reports a dismissed dialog and a refused authorisation.
  const Row rows[] = {
      {"loaded", 0, true, PrivilegedOutcome::Succeeded, true},
      {"loaded without our device", 0, false, PrivilegedOutcome::Succeeded, false},
      {"modprobe fails", 1, true, PrivilegedOutcome::Failed, false},
      {"cancelled", 126, true, PrivilegedOutcome::Cancelled, false},
      {"refused", 127, true, PrivilegedOutcome::Refused, false},
  };
  const std::string name = "Room Cam 'A' $(x)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The installed flag is process-wide, so without this a row that succeeded would leave it set
    // for the rows after it.
    krlink::KorviaGlobal::resetForTesting();
    testsupport::TempFolder video4linux("v4l");
    // An empty path tells the fake not to create a device.
    testsupport::FakePkexec pkexec(row.status,
                                   row.makesDevice ? video4linux.path : std::filesystem::path());
    roomdev::CastCamExInstaller installer({name, video4linux.path, std::nullopt});
    // Looks before the device exists, so the installer starts out blocked and the later result can
    // only come from the activation.
    installer.installCamDrv();
    ASSERT_FALSE(installer.isCamDrvInstalled());
    int approvals = 0;
    auto watch = foundation::NotificationCenter::defaultCenter().addObserver(
        "camExApprovedNotify", [&](const foundation::Notification&) { ++approvals; });

    std::optional<roomdev::CastCamExInstaller::Activation> result;
    // The answer arrives through the run loop, and the optional stays empty until then. It is a
    // local taken by reference, so the row must not end before the callback has run.
    installer.activateDriver(sys::PrivilegedRunner(), [&](auto a) { result = a; });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return result.has_value(); }, 10s));
    EXPECT_EQ(result->outcome, row.outcome);
    EXPECT_EQ(result->installed, row.installed);
    EXPECT_EQ(installer.isCamDrvInstalled(), row.installed);
    EXPECT_EQ(krlink::KorviaGlobal::getIsCamExInstalled(), row.installed);
    // The notice is tied to the device being found, not to the command's success: the row without
    // a device expects none.
    EXPECT_EQ(approvals, row.installed ? 1 : 0);
    if (row.status != 0) {
      EXPECT_EQ(result->detail, "fake pkexec says no");
    }
    auto args = pkexec.args();
    ASSERT_EQ(args.size(), 4u);
    // Only the file name is compared, since the folder of modprobe differs between systems.
    EXPECT_EQ(std::filesystem::path(args[0]).filename(), "modprobe");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
              (std::vector<std::string>{"v4l2loopback", "card_label=" + name, "exclusive_caps=1"}));
  }
  krlink::KorviaGlobal::resetForTesting();
}

TEST(VirtualCamera, Y4mFileIsReadBackByFfmpeg) {
  auto file =
      std::filesystem::temp_directory_path() / ("camera-" + std::to_string(getpid()) + ".y4m");
  auto h264 = castrxtest::makeH264Stream(7, 64, 48);
  // Takes the units the splitter cuts from the stream. Types 7 and 8 are H.264's sequence and
  // picture parameter sets; they are stored without their 4-byte start code, and the session is
  // built at type 8 because the sequence set comes first in the stream. Other units are decoded as
  // they are, and the latest picture is kept.
  struct Feed : media::H264DecoderBufferDelegate {
    void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> p, int type) override {
      if (type == 7) sps.assign(p.begin() + 4, p.end());
      if (type == 8) {
        pps.assign(p.begin() + 4, p.end());
        (void)session.build(sps, pps);
      }
      if (type != 7 && type != 8) last = session.decode(p);
    }
    std::vector<uint8_t> sps, pps;
    media::H264DecompressionSession session;
    media::DecodedPicturePtr last;
  } feed;
  media::H264DecoderBuffer splitter(&feed);
  // Only the configuration goes in here, so the session exists before the loop sends the first
  // picture.
  splitter.pushFirstFrameData(reinterpret_cast<const uint8_t*>(h264.config.data()),
                              static_cast<int>(h264.config.size()));
  {
    // The scope ends the sink before ffprobe runs, so that the file is complete and closed when it
    // is read.
    sys::Y4mFileCameraSink sink(file, 64, 48);
    ASSERT_TRUE(sink.start());
    for (size_t i = 0; i < h264.pictures.size(); i++) {
      splitter.pushNotFirstFrameData(reinterpret_cast<const uint8_t*>(h264.pictures[i].data()),
                                     static_cast<int>(h264.pictures[i].size()));
      ASSERT_TRUE(feed.last);
      ASSERT_TRUE(
          sink.tryWrite(feed.last, media::MediaTime::make(static_cast<int64_t>(i + 1), 30)));
      auto deadline = std::chrono::steady_clock::now() + 5s;
      // Writing is done in the background and the sink takes one picture at a time, so the loop
      // waits for each before offering the next. The deadline keeps a stuck writer from hanging
      // the test.
      while (sink.written() < i + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    }
    sink.stop();
  }
  // Counting makes ffprobe decode the whole file instead of trusting a header. The path is in
  // single quotes because popen passes the line to a shell.
  std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,width,height -of csv=p=0 '" +
      file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  // popen succeeds as soon as the shell starts, so a missing or failing ffprobe shows up here, as
  // no output.
  ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
  pclose(pipe);
  // Width, height and frame count in ffprobe's own order, not the order asked for: seven pictures
  // went in and seven come out.
  EXPECT_EQ(std::string(line), "64,48,7\n");
  std::filesystem::remove(file);
}

TEST(CameraDriverInstaller, VersionRulesAndListingParser) {
  using I = roomdev::CastCamExInstaller;
  // Parts are compared as numbers, so 10 is above 2, although as text "1.10" would sort before
  // "1.2". With equal beginnings the longer version is the higher.
  EXPECT_GT(I::compareVersion("1.10", "1.2"), 0);
  EXPECT_EQ(I::compareVersion("1.2", "1.2"), 0);
  EXPECT_LT(I::compareVersion("1.2", "1.10"), 0);
  EXPECT_LT(I::compareVersion("1.2", "1.2.1"), 0);
  struct Case {
    const char* own;
    std::optional<std::string> installed;
    bool activation;
  };
  // Activation is needed when our own version is the newer or nothing is installed. An empty own
  // version never asks for it.
  for (const Case& c : {Case{"1.10", "1.2", true}, Case{"1.2", "1.2", false},
                        Case{"", "1.2", false}, Case{"1.2", std::nullopt, true}}) {
    EXPECT_EQ(I::activationNeeded(c.own, c.installed), c.activation) << c.own;
  }
  const std::string listing =
      "1 extension(s)\n--- com.apple.system_extension.cmio\nenabled\tactive\tteamID\tbundleID "
      "(version)\tname\t[state]\n*\t*\tABCDE12345\tcom.cast.extension.camera (1.2/12)\tCamera\t"
      "[activated enabled]\n";
  EXPECT_EQ(I::installedVersionFromListing(listing, 0), std::optional<std::string>("1.2"));
  // The same listing gives no version when the second argument is 1, however good the text is.
  EXPECT_EQ(I::installedVersionFromListing(listing, 1), std::nullopt);
  std::string notEnabled = listing;
  // Both phrases are 17 characters long, so only the state changes and the rest of the line stays
  // as it was.
  notEnabled.replace(notEnabled.find("activated enabled"), 17, "activated waiting");
  EXPECT_EQ(I::installedVersionFromListing(notEnabled, 0), std::nullopt);
  EXPECT_EQ(I::installedVersionFromListing("nothing here\n", 0), std::nullopt);
  // The dotted number stands alone: "v2" or "1.2a" are not versions; "1.2.3a" gives "1.2".
  for (const auto& [text, version] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"x1.5 3.4.5", "3.4.5"},
                                                                       {"1.2a 7", std::nullopt},
                                                                       {"(1.2.3a)", "1.2"},
                                                                       {"10.0", "10.0"}}) {
    // A dot may end a number but a letter may not. In "1.2.3a" the 3 is spoilt by the letter,
    // which leaves 1.2 ended by a dot; in "1.2a" the 2 is spoilt, no dotted pair remains, and the
    // lone 7 does not count.
    EXPECT_EQ(
        I::installedVersionFromListing("com.cast.extension.camera [activated enabled] " + text, 0),
        version)
        << text;
  }
}

}  // namespace
