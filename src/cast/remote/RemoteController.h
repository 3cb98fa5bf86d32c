#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/remote/RemoteControlRecord.h"
#include "link/Device.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

// Carries out the receiver's remote-control records on this machine while casting: pointer
// moves, clicks, drags, keys, typed text, scrolling with inertia, writing-mode strokes and the
// second touch protocol's gestures. One per cast session; it connects out to the receiver,
// reads 16-byte records and never writes anything back. Everything runs on the main queue.
class RemoteController : public net::AsyncTcpSocketDelegate {
 public:
  static constexpr uint16_t kRemoteControlPort = 52020;
  static constexpr double kConnectTimeout = 6.0;
  // Record coordinates are fractions of the target area in these units.
  static constexpr int32_t kCoordinateUnits = 11000;
  // The receiver announces the second touch protocol.
  static constexpr int32_t kHandshakeCode = 201;

  static constexpr const char* kV2ModeDidChangeNotification = "RemoteControllerV2ModeDidChange";
  static constexpr const char* kToggleKeyboardViewerNotification = "toggleKeyboardViewer";

  explicit RemoteController(
      krlink::DevicePtr device,
      RemoteControlEnvironment environment = RemoteControlEnvironment::system(),
      uint16_t port = kRemoteControlPort);
  ~RemoteController() override;
  RemoteController(const RemoteController&) = delete;
  RemoteController& operator=(const RemoteController&) = delete;

  // Connects to the receiver (6 s time-out) and starts reading. A failure to start is silent.
  void startController();
  // Ends every stroke, touch, drag and inertia, and closes the connection. The permission
  // window this executor showed goes with its share.
  void stopController();

  // The bytes of one read, as the connection delivers them (tests feed records here directly).
  void receive(std::span<const uint8_t> bytes);

  bool isV2TouchSupport() const { return isV2TouchSupport_; }
  bool hasAskedPermission() const { return hasAskedPermission_; }
  bool isWritingModeDragging() const { return writingModeDragging_; }
  bool isInertiaRunning() const { return inertiaTimer_ != nullptr; }

  // net::AsyncTcpSocketDelegate
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  // The receiver's remote-control connection ended: nothing it asked stays open.
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

 private:
  using Record = RemoteControlRecord;

  // The user's grant as the environment answers it (`remoteControlAllowed` adds touch back).
  bool isGranted() const;
  bool isDropped(const Record& r) const;
  void handle(const Record& r);
  int64_t effectiveTouchBackMode() const;

  // Points from record units.
  input::Point getMousePointWithPercentX(int32_t x, int32_t y);
  input::Point pointerPosition();
  input::Point buttonPoint();

  void mouseDown(const Record& r);
  void mouseUp(const Record& r);
  void postMove(input::Point p);
  void mouseMoveX(const Record& prev, const Record& r);
  void mouseMovePercentX(const Record& prev, const Record& r);
  void keyDown(const Record& r);
  void keyUp(int32_t value);
  void simulateKeyWithUnichar(const Record& r);
  void click(input::Point p, input::MouseButton button, int64_t clickState);
  void toggleKeyboardViewer();
  void clearStrokeForButtonRecord(const char* which);
  void checkPermission();
  // Closes the permission window this executor showed, if it still shows its ask.
  void withdrawPermissionWindow();
  // Whether a line the receiver's records cause, of `kind`, may be written now; the suffix to
  // write with it.
  std::optional<std::string> mayLog(std::string_view kind);

  // Gestures and scrolling.
  void scrollWheelW(const Record& horizontal, const Record& vertical);
  void scrollWheelZ(const Record& vertical);
  void scroll110(const Record& r);
  void writingModeMove(int32_t x, int32_t y);
  void v2MoveCursorTo(input::Point p);
  void threeFingerDragBegin(input::Point p);
  void touchBegin(const Record& r);
  void touchMove(const Record& r);
  void touchEnd();
  void endWritingModeDrag();
  void resetWritingModeTimer();
  void invalidateWritingModeTimer();
  void writingModeTimerFired();
  void startInertiaIfNeeded();
  void inertiaTimerFired();
  void stopInertia();

  krlink::DevicePtr mDevice_;
  RemoteControlEnvironment env_;
  krlink::ReceiverConnectionPtr sharing() const;
  uint16_t port_;
  std::unique_ptr<net::AsyncTcpSocket> remoteSocket_;
  std::vector<uint8_t> mReceiveData_;
  Record prevevent_;

  bool mouse1Clicked_ = false;
  bool mouse2Clicked_ = false;
  bool mouse3Clicked_ = false;
  bool isV2TouchSupport_ = false;
  bool hasAskedPermission_ = false;
  uint64_t ask_ = 0;  // the ask of the permission window shown and not yet withdrawn
  bool isCastSourceExtendDisplay_ = false;
  int64_t curTime_ = 0;  // ms on the scheduler's clock of the last keyboard-viewer toggle
  input::Point truePoint_;
  std::set<int32_t> loggedUnknownCodes_;  // at most kUnknownCodesRemembered
  // The receiver decides how often its records come, not how much is logged: ten lines of a
  // kind per 10 s.
  foundation::PeerWarningLimiter peerLines_{foundation::PeerWarningLimiter::Limits{
      .window = std::chrono::seconds(10), .perSource = 10, .perKind = 10}};

  bool writingModeDragging_ = false;
  std::shared_ptr<foundation::Timer> writingModeTimer_;
  int32_t writingModeLastX_ = 0;
  int32_t writingModeLastY_ = 0;
  bool v2TouchPending_ = false;
  input::Point v2TouchBeginPoint_;
  bool v2ThreeFingerDragging_ = false;
  bool v2TouchActive_ = false;
  foundation::TimePoint v2TouchBeginTime_{};
  double inertiaVelocityW_ = 0;
  double inertiaVelocityZ_ = 0;
  std::shared_ptr<foundation::Timer> inertiaTimer_;
  bool isScrolling_ = false;
};

}  // namespace cast
