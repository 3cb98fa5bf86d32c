/*
 * Turns a receiver's byte stream into mouse, key and scroll events on the environment's sink.
 * Incoming bytes are cut into records, checked against pause, setting and grant, then dispatched
 * by code; some codes only take effect together with the record before them. Button records,
 * writing strokes and touches share the button flags, which decide whether a move is posted as a
 * drag. Timers on the main queue end idle strokes and run the scroll glide. They capture the
 * controller itself, so they have to be invalidated before it goes away.
 */
#include "cast/remote/RemoteController.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "link/DataManage.h"
#include "link/settings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace cast {

using input::MouseButton;
using input::MouseEventType;
using input::Point;

namespace {

// Seconds without a new point after which a writing stroke is ended.
constexpr double kWritingModeStrokeTimeout = 0.4;
constexpr double kLongPressSeconds = 0.4;
constexpr double kInertiaInterval = 0.016;
constexpr double kInertiaDecay = 0.95;
constexpr double kInertiaMinimumVelocity = 2;
constexpr int64_t kKeyboardViewerDebounceMs = 350;
// In squared receiver units, so no root is needed: a step of (200, 0) gives 40000 and continues
// the stroke, (200, 1) gives 40001 and breaks it.
constexpr int64_t kMaxStrokeJumpSquared = 40001;  // below this a point continues the stroke
constexpr int32_t kKeyboardViewerKey = 0xFFC4;
constexpr size_t kUnknownCodesRemembered = 64;

// Negation that can't overflow: the most negative amount becomes the most positive one.
int32_t negated(int32_t v) {
  return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v;
}

// Rounds half away from zero into the 32-bit range.
int32_t roundToInt32(double v) {
  double r = std::round(v);
  // Clamped before the cast, because converting an out-of-range double to int32_t is undefined.
  r = std::clamp(r, double(std::numeric_limits<int32_t>::min()),
                 double(std::numeric_limits<int32_t>::max()));
  return int32_t(r);
}

int64_t steadyMilliseconds() { return int64_t(foundation::uptimeMs()); }

// A point inside a rectangle, from its origin to origin + size - 1 in each axis.
Point clampInto(const capture::Rect& r, Point p) {
  // The max keeps the upper bound from falling below the origin for an empty rectangle, which
  // std::clamp doesn't permit.
  double maxX = r.x + std::max(0.0, r.width - 1);
  double maxY = r.y + std::max(0.0, r.height - 1);
  return {std::clamp(p.x, r.x, maxX), std::clamp(p.y, r.y, maxY)};
}

Point pointIn(const capture::Rect& r, double fx, double fy) {
  // For a display 1920 wide at x = 0, fraction 1.0 gives 1920, which is held to 1919, the last
  // column.
  return clampInto(r, {r.x + r.width * fx, r.y + r.height * fy});
}

void postV2Mode(bool on) {
  foundation::NotificationCenter::defaultCenter().post(
      RemoteController::kV2ModeDidChangeNotification, {}, {{"isV2TouchMode", on}});
}

}  // namespace

RemoteController::RemoteController(krlink::DevicePtr device, RemoteControlEnvironment environment,
                                   uint16_t port)
    : mDevice_(std::move(device)),
      env_(std::move(environment)),
      port_(port),
      remoteSocket_(std::make_unique<net::AsyncTcpSocket>(this)) {
  // Read once: the choice between extended-display and ordinary mapping is made here, not per
  // record.
  isCastSourceExtendDisplay_ = sharing()->castSourceType() == 1;
}

krlink::ReceiverConnectionPtr RemoteController::sharing() const {
  // Resolved at each call, so without a connection of its own the controller follows whichever one
  // is current.
  return krlink::connectionOrCurrent(env_.connection);
}

RemoteController::~RemoteController() {
  withdrawPermissionWindow();
  // Detached first, so the socket has no delegate to call while the members are being destroyed.
  if (remoteSocket_) remoteSocket_->setDelegate(nullptr);
  invalidateWritingModeTimer();
  if (inertiaTimer_) inertiaTimer_->invalidate();
}

void RemoteController::startController() {
  if (!mDevice_ || !remoteSocket_) return;
  // The first read is queued only when connect returns nothing; receive() queues the following
  // ones.
  if (remoteSocket_->connect(mDevice_->mHostIp, port_, kConnectTimeout)) return;
  remoteSocket_->readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
}

// Ends the session: stroke, touch and glide state is reset and listeners are told the second
// protocol is off before the socket closes. The delegate stays null afterwards and
// startController() doesn't set it again.
void RemoteController::stopController() {
  invalidateWritingModeTimer();
  writingModeDragging_ = false;
  v2TouchPending_ = false;
  stopInertia();
  v2ThreeFingerDragging_ = false;
  v2TouchActive_ = false;
  isV2TouchSupport_ = false;
  postV2Mode(false);
  withdrawPermissionWindow();
  if (remoteSocket_) {
    remoteSocket_->disconnect();
    remoteSocket_->setDelegate(nullptr);
  }
}

void RemoteController::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t) {
  receive(data);
}

void RemoteController::didDisconnect(net::AsyncTcpSocket&,
                                     const std::optional<foundation::Error>&) {
  // No record can come any more: the question the window asks is over.
  withdrawPermissionWindow();
}

// ---- record loop ----

void RemoteController::receive(std::span<const uint8_t> bytes) {
  // Reads needn't end on record boundaries. With 40 bytes buffered, two records are handled and
  // the last 8 bytes wait for the next read.
  mReceiveData_.insert(mReceiveData_.end(), bytes.begin(), bytes.end());
  bool sawHandshake = false;
  size_t offset = 0;
  while (mReceiveData_.size() - offset >= Record::kSize) {
    Record r = Record::decode(
        std::span<const uint8_t, Record::kSize>(mReceiveData_.data() + offset, Record::kSize));
    if (isDropped(r)) {
      // Stored all the same, but as no code, so it completes no pair.
      r.type = 0;
    } else {
      handle(r);
      if (r.code() == kHandshakeCode) sawHandshake = true;
    }
    // Stored after handling, so while a record is handled prevevent_ is still the one before it.
    // Pairs depend on this order, and they work across reads too.
    prevevent_ = r;
    offset += Record::kSize;
  }
  mReceiveData_.erase(mReceiveData_.begin(), mReceiveData_.begin() + std::ptrdiff_t(offset));
  // Reads on only while still attached; once stopController() has cleared the delegate, the chain
  // of reads ends here.
  if (remoteSocket_ && remoteSocket_->delegate() == this)
    remoteSocket_->readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  // A batch with an accepted handshake doesn't raise the permission question; a later batch
  // without one can.
  if (!sawHandshake) checkPermission();
}

bool RemoteController::isGranted() const {
  return !env_.isProcessTrusted || env_.isProcessTrusted();
}

bool RemoteController::isDropped(const Record& r) const {
  // A pause drops the handshake as well.
  if (sharing()->isPaused()) return true;
  if (remoteControlAllowed(isGranted())) return false;
  // Touch back off or no grant from the user: the records go nowhere, as the system itself drops
  // the events of a process it does not trust. While only the grant is missing the protocol
  // handshake still counts: it drives nothing.
  return r.code() != kHandshakeCode || !remoteControlAllowed(true);
}

// Callers treat mode 1 as writing mode. While this application is frontmost the mode is 0, so
// writing mode is off whatever the setting says.
int64_t RemoteController::effectiveTouchBackMode() const {
  if (env_.isApplicationActive && env_.isApplicationActive()) return 0;
  return krlink::settings::getTouchBackMode();
}

void RemoteController::handle(const Record& r) {
  const int32_t code = r.code();
  switch (code) {
    case 1:
    case 131:
      // This key value is a command to toggle the keyboard viewer, taken on release; it isn't
      // passed on as a key release.
      if (r.value == kKeyboardViewerKey)
        toggleKeyboardViewer();
      else
        keyUp(r.value);
      break;
    case 2:
    case 130: keyDown(r); break;
    case 4:
      // Must run before mouseUp(), so the stroke's timer can't post another release later.
      clearStrokeForButtonRecord("UP");
      mouseUp(r);
      break;
    case 5:
      clearStrokeForButtonRecord("DOWN");
      mouseDown(r);
      break;
    case 6:
    case 14: break;  // first halves of pairs
    case 7:
      if (prevevent_.code() == 6) mouseMoveX(prevevent_, r);
      break;
    case 8:
      // Code 8 has two roles: right after code 2 it releases a key, otherwise it is the first half
      // of the pair that code 9 completes.
      if (prevevent_.code() == 2) keyUp(r.value);
      break;
    case 9:
      // The code 8 record carries x and this one y. Without its partner, a 9 is ignored.
      if (prevevent_.code() == 8) {
        if (effectiveTouchBackMode() == 1)
          writingModeMove(prevevent_.value, r.value);
        else
          mouseMovePercentX(prevevent_, r);
      }
      break;
    case 10:
      // Wheel input is ignored during a slide show and in writing mode. Code 14 followed by 10
      // scrolls both axes, 10 alone only vertically.
      if (!sharing()->isPPTSlideShow() && effectiveTouchBackMode() != 1) {
        if (prevevent_.code() == 14)
          scrollWheelW(prevevent_, r);
        else
          scrollWheelZ(r);
      }
      break;
    case 13: simulateKeyWithUnichar(r); break;
    case 100: touchBegin(r); break;
    case 101: touchMove(r); break;
    case 102:
    case 103: touchEnd(); break;
    case 110:
      if (!sharing()->isPPTSlideShow() && effectiveTouchBackMode() != 1) scroll110(r);
      break;
    case 120:
      // The fourth field chooses the button: 1 means right, other values left.
      click(getMousePointWithPercentX(r.value, r.secondOperand()),
            r.tv_nsec == 1 ? MouseButton::Right : MouseButton::Left, 1);
      break;
    case 121:
      click(getMousePointWithPercentX(r.value, r.secondOperand()), MouseButton::Left, 2);
      break;
    case kHandshakeCode:
      isV2TouchSupport_ = true;
      postV2Mode(true);
      if (auto suffix = mayLog("handshake")) {
        KLOG_INFO("RemoteController [Protocol] V2 handshake ACK%s", suffix->c_str());
      }
      break;
    default:
      // A receiver newer than this sender may send codes we don't know; say so once per code,
      // and past the first few codes through the limit, as a hostile one may send every code.
      if (loggedUnknownCodes_.contains(code)) break;
      if (loggedUnknownCodes_.size() < kUnknownCodesRemembered) {
        loggedUnknownCodes_.insert(code);
        KLOG_INFO("RemoteController ignoring unknown record code %d", code);
      } else if (auto suffix = mayLog("unknown code")) {
        KLOG_INFO("RemoteController ignoring unknown record code %d%s", code, suffix->c_str());
      }
      break;
  }
}

// ---- points ----

Point RemoteController::pointerPosition() {
  // Without a sink, or when it can't tell the position, the result is 0,0.
  if (env_.sink)
    if (auto p = env_.sink->pointerLocation()) return *p;
  return {};
}

Point RemoteController::buttonPoint() {
  // On the extended display buttons act at the last point mapped from the receiver, not at the
  // pointer position the sink reports.
  return isCastSourceExtendDisplay_ ? truePoint_ : pointerPosition();
}

Point RemoteController::getMousePointWithPercentX(int32_t x, int32_t y) {
  // The fractions are single precision, as the receiver computes them; values outside the
  // area are held to its edges.
  const float fxSingle = float(x) / float(kCoordinateUnits);
  const float fySingle = float(y) / float(kCoordinateUnits);
  const double fx = std::clamp(double(fxSingle), 0.0, 1.0);
  const double fy = std::clamp(double(fySingle), 0.0, 1.0);
  // Exactly 0,0 means "no position given", not the top left corner: it yields the current pointer,
  // or on the extended display the last mapped point. 0,1 is mapped normally.
  const bool both0 = x == 0 && y == 0;
  auto main = [&]() -> capture::Rect {
    if (env_.screen)
      if (auto r = env_.screen->mainDisplayBounds()) return *r;
    return {};
  };
  if (!isCastSourceExtendDisplay_) {
    if (both0) return pointerPosition();
    if (sharing()->castSourceType() == 2 && env_.screen) {
      // The window's bounds are fetched for each point, so a window moved during the share is
      // followed. Unknown or empty bounds fall back to the main display.
      auto bounds = env_.screen->windowBounds(sharing()->castWindowID());
      if (bounds && !bounds->empty()) return pointIn(*bounds, fx, fy);
    }
    return pointIn(main(), fx, fy);
  }
  if (!both0) {
    std::optional<capture::Rect> bounds;
    if (env_.screen) bounds = env_.screen->displayBounds(sharing()->virtualDisplayID());
    // A virtual display that is gone leaves the main display as the only sensible target.
    truePoint_ = pointIn(bounds && !bounds->empty() ? *bounds : main(), fx, fy);
  }
  return truePoint_;
}

// ---- mouse and keys ----

void RemoteController::mouseDown(const Record& r) {
  // The low byte is the button, the rest the click count: 0x0201 is button 1 (right) with count 2.
  const int button = r.value & 0xFF;
  const int64_t clickState = r.value >> 8;
  MouseEventType type = MouseEventType::OtherMouseDown;
  MouseButton which = MouseButton::Center;
  if (button == 0) {
    // The flag makes postMove() send drags until the matching release.
    mouse1Clicked_ = true;
    type = MouseEventType::LeftMouseDown;
    which = MouseButton::Left;
  } else if (button == 1) {
    mouse2Clicked_ = true;
    type = MouseEventType::RightMouseDown;
    which = MouseButton::Right;
  } else {
    mouse3Clicked_ = true;
  }
  if (env_.sink) env_.sink->postMouse(type, buttonPoint(), which, clickState);
}

void RemoteController::mouseUp(const Record& r) {
  const int button = r.value & 0xFF;
  const int64_t clickState = r.value >> 8;
  MouseEventType type = MouseEventType::OtherMouseUp;
  MouseButton which = MouseButton::Center;
  if (button == 0) {
    // Clears what mouseDown() set, so later moves are plain again unless another button is held.
    mouse1Clicked_ = false;
    type = MouseEventType::LeftMouseUp;
    which = MouseButton::Left;
  } else if (button == 1) {
    mouse2Clicked_ = false;
    type = MouseEventType::RightMouseUp;
    which = MouseButton::Right;
  } else {
    mouse3Clicked_ = false;
  }
  if (env_.sink) env_.sink->postMouse(type, buttonPoint(), which, clickState);
}

void RemoteController::postMove(Point p) {
  if (!env_.sink) return;
  // One drag type is sent per move, in the order left, right, other: with left and right both
  // held, it is a left drag.
  if (mouse1Clicked_)
    env_.sink->postMouse(MouseEventType::LeftMouseDragged, p, MouseButton::Left, 0);
  else if (mouse2Clicked_)
    env_.sink->postMouse(MouseEventType::RightMouseDragged, p, MouseButton::Right, 0);
  else if (mouse3Clicked_)
    env_.sink->postMouse(MouseEventType::OtherMouseDragged, p, MouseButton::Center, 0);
  else
    env_.sink->postMouse(MouseEventType::MouseMoved, p, MouseButton::Left, 0);
}

void RemoteController::mouseMoveX(const Record&, const Record&) {
  // The relative pair carries deltas that the receivers never fill in meaningfully; it only
  // nudges applications with a move at the pointer's current position.
  postMove(buttonPoint());
}

void RemoteController::mouseMovePercentX(const Record& prev, const Record& r) {
  // The first record's value is x, the second's y.
  postMove(getMousePointWithPercentX(prev.value, r.value));
}

void RemoteController::keyDown(const Record& r) {
  if (env_.sink) env_.sink->postKey(uint16_t(r.value & 0xFFFF), true);
}

void RemoteController::keyUp(int32_t value) {
  if (env_.sink) env_.sink->postKey(uint16_t(value & 0xFFFF), false);
}

void RemoteController::simulateKeyWithUnichar(const Record& r) {
  // The value has to fit one UTF-16 unit. U+1F600 is 128512, for example, so it only beeps.
  if (r.value < 0 || r.value >= 65536) {
    if (env_.sink) env_.sink->beep();
    return;
  }
  if (env_.sink && !env_.sink->typeCharacter(char16_t(r.value))) {
    if (auto suffix = mayLog("no key")) {
      KLOG_DEBUG("RemoteController no key types U+%04X%s", unsigned(r.value), suffix->c_str());
    }
  }
}

// Posts press and release at one point without touching the button flags. A double click is a
// single press and release marked with count 2, not two pairs.
void RemoteController::click(Point p, MouseButton button, int64_t clickState) {
  if (!env_.sink) return;
  const bool right = button == MouseButton::Right;
  env_.sink->postMouse(right ? MouseEventType::RightMouseDown : MouseEventType::LeftMouseDown, p,
                       button, clickState);
  env_.sink->postMouse(right ? MouseEventType::RightMouseUp : MouseEventType::LeftMouseUp, p,
                       button, clickState);
}

// Nothing returned means the line is to be left out; otherwise the text is appended to it. The
// peer sets the pace of the records, so logging each one could flood the log.
std::optional<std::string> RemoteController::mayLog(std::string_view kind) {
  auto verdict = peerLines_.admit("receiver", kind);
  if (!verdict) return std::nullopt;
  return foundation::PeerWarningLimiter::suffix(verdict);
}

void RemoteController::toggleKeyboardViewer() {
  if (auto suffix = mayLog("keyboard viewer")) {
    KLOG_INFO("Receive notification to toggle KeyboardViewer%s", suffix->c_str());
  }
  const int64_t now = steadyMilliseconds();
  // After a toggle at 1000 ms, a request at 1350 is ignored and one at 1351 passes. Ignored
  // requests don't move curTime_, so repeated ones can't extend the wait.
  if (now - curTime_ > kKeyboardViewerDebounceMs) {
    curTime_ = now;
    foundation::NotificationCenter::defaultCenter().post(kToggleKeyboardViewerNotification);
  }
}

// Ends a stroke without posting a release, as the button record being handled posts its own event
// next. With the timer disarmed and the flag cleared, endWritingModeDrag() can't add another for
// this stroke.
void RemoteController::clearStrokeForButtonRecord(const char* which) {
  if (!writingModeDragging_) return;
  if (auto suffix = mayLog("stroke cleared")) {
    KLOG_INFO("[WritingMode] Explicit MOUSE_%s received — clearing writing drag state%s", which,
              suffix->c_str());
  }
  invalidateWritingModeTimer();
  writingModeDragging_ = false;
}

void RemoteController::checkPermission() {
  auto touchBack = krlink::settings::getTouchBackValue();
  // Asking needs the setting to be exactly "1", while remoteControlAllowed() also accepts an unset
  // one.
  if (sharing()->isPaused() || !touchBack || *touchBack != "1") return;
  if (isGranted()) return;
  // Asked at the first record of every session that lacks the grant, the very first one too:
  // no system prompt asks in its place.
  if (hasAskedPermission_) return;
  // Set before anything is shown, so this controller asks at most once, even when no presenter is
  // installed.
  hasAskedPermission_ = true;
  static std::atomic<uint64_t> lastAsk{0};
  RemoteControlPermissionPrompt prompt;
  // Incremented first, so numbering starts at 1 and 0 can stand for "no question open".
  prompt.ask = ++lastAsk;
  if (mDevice_)
    prompt.receiverName = mDevice_->mDevicename.empty() ? mDevice_->mHostIp : mDevice_->mDevicename;
  // Where this share cannot carry input whatever the answer, the window says when Allow acts.
  const bool actsNow = !env_.runningShareTakesInput || env_.runningShareTakesInput();
  if (!actsNow) prompt.textKey = RemoteControlPermissionPrompt::kNextShareTextKey;
  KLOG_INFO(
      "RemoteController the receiver asks to control this computer; records dropped "
      "until the user allows it%s",
      actsNow ? "" : " (a grant given now acts from the next share)");
  if (!env_.showPermissionWindow) return;
  // Stored before the window is shown, so a withdrawal during that call already finds the number.
  ask_ = prompt.ask;
  env_.showPermissionWindow(prompt);
}

void RemoteController::withdrawPermissionWindow() {
  if (ask_ == 0) return;
  const uint64_t ask = ask_;
  // Cleared before the callback. Stop, disconnect and destruction can each come here, and only the
  // first withdraws the question.
  ask_ = 0;
  KLOG_INFO("RemoteController the share or connection that asked ended; its question is withdrawn");
  if (env_.withdrawPermissionWindow) env_.withdrawPermissionWindow(ask);
}

// ---- scrolling ----

void RemoteController::scrollWheelW(const Record& horizontal, const Record& vertical) {
  const int32_t w = horizontal.value;
  const int32_t z = vertical.value;
  if (w == 0 && z == 0) return;
  // The sink takes the vertical amount first, and both signs are flipped: a vertical 3 alone is
  // posted as (-3, 0).
  if (env_.sink) env_.sink->postScroll(negated(z), negated(w));
}

void RemoteController::scrollWheelZ(const Record& vertical) {
  // A default record has value 0, so nothing scrolls horizontally.
  Record none;
  scrollWheelW(none, vertical);
}

void RemoteController::scroll110(const Record& r) {
  const int32_t dw = negated(r.value);
  const int32_t dz = negated(r.secondOperand());
  // Tells touchEnd() that this touch scrolled, so lifting the finger may start the glide.
  isScrolling_ = true;
  // A moving average weighted toward the newest step, so one uneven step doesn't set the glide
  // speed alone. From rest, two steps of 10 give 7, then 0.3 * 7 + 0.7 * 10 = 9.1.
  inertiaVelocityW_ = 0.3 * inertiaVelocityW_ + 0.7 * dw;
  inertiaVelocityZ_ = 0.3 * inertiaVelocityZ_ + 0.7 * dz;
  if (env_.sink) env_.sink->postScroll(dz, dw);
}

void RemoteController::startInertiaIfNeeded() {
  // Both axes must be slow to skip the glide; one fast axis is enough to start it.
  if (std::abs(inertiaVelocityW_) < kInertiaMinimumVelocity &&
      std::abs(inertiaVelocityZ_) < kInertiaMinimumVelocity)
    return;
  if (inertiaTimer_) inertiaTimer_->invalidate();
  inertiaTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                              foundation::seconds(kInertiaInterval), true,
                                              [this] { inertiaTimerFired(); });
}

// Each tick decays the speed first, then posts the rounded rest. Starting at 20, the value first
// falls below 0.5 on the 72nd tick, about 1.15 seconds in, rounds to 0 and stops the timer.
void RemoteController::inertiaTimerFired() {
  inertiaVelocityW_ *= kInertiaDecay;
  inertiaVelocityZ_ *= kInertiaDecay;
  const int32_t w = roundToInt32(inertiaVelocityW_);
  const int32_t z = roundToInt32(inertiaVelocityZ_);
  if (w == 0 && z == 0) {
    stopInertia();
    return;
  }
  if (env_.sink) env_.sink->postScroll(z, w);
}

// Also forgets the scroll itself, so a touchEnd() that follows starts no glide unless new scroll
// records arrive.
void RemoteController::stopInertia() {
  if (inertiaTimer_) inertiaTimer_->invalidate();
  inertiaTimer_.reset();
  isScrolling_ = false;
  inertiaVelocityW_ = 0;
  inertiaVelocityZ_ = 0;
}

// ---- writing mode ----

void RemoteController::writingModeMove(int32_t x, int32_t y) {
  const Point p = getMousePointWithPercentX(x, y);
  bool continued = false;
  if (writingModeDragging_) {
    // Widened before subtracting, since the difference of two 32-bit values may not fit in 32
    // bits. The distance uses raw receiver units, so it doesn't depend on the display's size.
    const int64_t dx = int64_t(x) - writingModeLastX_;
    const int64_t dy = int64_t(y) - writingModeLastY_;
    // 64-bit, and saturating: coordinates come from the peer and may be anything.
    const double distance = double(dx) * double(dx) + double(dy) * double(dy);
    if (distance < double(kMaxStrokeJumpSquared)) {
      postMove(p);
      continued = true;
    } else {
      // A jump is taken as a new stroke: the old one is released here, and the code below presses
      // again at the new point.
      endWritingModeDrag();
    }
  }
  if (!continued) {
    // Here the button is held without a stroke, for instance by a button record: the move is
    // posted as a drag and no second press is sent.
    if (mouse1Clicked_) {
      postMove(p);
    } else {
      // Has to precede setting the flag, so the pointer travels to the start with the button up
      // and draws no line on the way.
      postMove(p);
      mouse1Clicked_ = true;
      writingModeDragging_ = true;
      if (env_.sink) env_.sink->postMouse(MouseEventType::LeftMouseDown, p, MouseButton::Left, 1);
    }
  }
  writingModeLastX_ = x;
  writingModeLastY_ = y;
  // Each point restarts the 0.4 second wait, so the stroke ends only after a gap in the points.
  resetWritingModeTimer();
}

void RemoteController::invalidateWritingModeTimer() {
  if (writingModeTimer_) writingModeTimer_->invalidate();
  writingModeTimer_.reset();
}

void RemoteController::resetWritingModeTimer() {
  invalidateWritingModeTimer();
  writingModeTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                  foundation::seconds(kWritingModeStrokeTimeout),
                                                  false, [this] { writingModeTimerFired(); });
}

void RemoteController::writingModeTimerFired() {
  writingModeTimer_.reset();
  // A three-finger or long-press drag lasts until touchEnd(), however long the fingers rest.
  if (v2ThreeFingerDragging_) return;
  if (auto suffix = mayLog("stroke timer")) {
    KLOG_INFO("RemoteController [WritingMode] Timer fired (400ms elapsed) — ending drag%s",
              suffix->c_str());
  }
  // For a touch that hasn't moved yet there is no stroke, so this does nothing and lifting the
  // finger still clicks.
  endWritingModeDrag();
}

void RemoteController::endWritingModeDrag() {
  // Lets callers end a stroke without checking for one; no stray release is posted.
  if (!writingModeDragging_) return;
  writingModeDragging_ = false;
  mouse1Clicked_ = false;
  // The release goes to the pointer's current place, or to the last mapped point on the extended
  // display.
  const Point p = buttonPoint();
  if (env_.sink) env_.sink->postMouse(MouseEventType::LeftMouseUp, p, MouseButton::Left, 1);
  if (auto suffix = mayLog("drag ended")) {
    KLOG_INFO("RemoteController [WritingMode] drag ended at (%.1f,%.1f), last (%d,%d)%s", p.x, p.y,
              writingModeLastX_, writingModeLastY_, suffix->c_str());
  }
}

// ---- second touch protocol ----

void RemoteController::v2MoveCursorTo(Point p) {
  // Posts a plain move whatever the button flags say, unlike postMove().
  if (env_.sink) env_.sink->postMouse(MouseEventType::MouseMoved, p, MouseButton::Left, 0);
}

void RemoteController::threeFingerDragBegin(Point p) {
  invalidateWritingModeTimer();
  v2TouchPending_ = false;
  // Any running stroke is released before the new press. This must come before mouse1Clicked_ is
  // set below, as ending a stroke clears that flag.
  endWritingModeDrag();
  v2MoveCursorTo(p);
  v2ThreeFingerDragging_ = true;
  mouse1Clicked_ = true;
  if (env_.sink) env_.sink->postMouse(MouseEventType::LeftMouseDown, p, MouseButton::Left, 1);
}

void RemoteController::touchBegin(const Record& r) {
  // A new touch halts a glide still running from the previous scroll.
  stopInertia();
  const Point p = getMousePointWithPercentX(r.value, r.secondOperand());
  const uint32_t fingers = r.tv_nsec;
  const auto now = foundation::now();
  // A begin while the last touch hasn't ended: 500 ms after that touch began it starts a
  // long-press drag, after 200 ms the old touch is discarded and this one counts as new.
  if (v2TouchActive_ && fingers <= 2) {
    const double elapsed = std::chrono::duration<double>(now - v2TouchBeginTime_).count();
    if (elapsed >= kLongPressSeconds) {
      if (auto suffix = mayLog("long press")) {
        KLOG_INFO("RemoteController [V2] Long-press drag BEGIN at (%.1f,%.1f)%s", p.x, p.y,
                  suffix->c_str());
      }
      threeFingerDragBegin(p);
      return;
    }
    if (auto suffix = mayLog("quick re-touch")) {
      KLOG_INFO("RemoteController [V2] Quick re-touch (%.0fms < 400ms), resetting touch state%s",
                elapsed * 1000, suffix->c_str());
    }
    v2TouchActive_ = false;
    v2TouchPending_ = false;
    endWritingModeDrag();
  }
  v2TouchActive_ = true;
  v2TouchBeginTime_ = now;
  if (fingers >= 3) {
    threeFingerDragBegin(p);
  } else if (effectiveTouchBackMode() == 1) {
    // In writing mode the press is held back: movement turns the touch into a stroke, lifting
    // without movement into a click.
    v2TouchPending_ = true;
    v2TouchBeginPoint_ = p;
    writingModeLastX_ = r.value;
    writingModeLastY_ = r.secondOperand();
    resetWritingModeTimer();
  } else {
    // Outside writing mode one or two fingers only move the pointer; no button goes down.
    v2MoveCursorTo(p);
  }
}

void RemoteController::touchMove(const Record& r) {
  const Point p = getMousePointWithPercentX(r.value, r.secondOperand());
  if (v2ThreeFingerDragging_) {
    if (env_.sink) env_.sink->postMouse(MouseEventType::LeftMouseDragged, p, MouseButton::Left, 0);
    return;
  }
  if (effectiveTouchBackMode() != 1) {
    v2MoveCursorTo(p);
    return;
  }
  // First movement of a held-back touch. The press goes to where the finger came down, so the
  // stroke includes the stretch up to the current point.
  if (v2TouchPending_ && !writingModeDragging_) {
    v2TouchPending_ = false;
    mouse1Clicked_ = true;
    writingModeDragging_ = true;
    if (env_.sink)
      env_.sink->postMouse(MouseEventType::LeftMouseDown, v2TouchBeginPoint_, MouseButton::Left, 1);
  }
  if (writingModeDragging_ && env_.sink)
    env_.sink->postMouse(MouseEventType::LeftMouseDragged, p, MouseButton::Left, 0);
  resetWritingModeTimer();
}

void RemoteController::touchEnd() {
  invalidateWritingModeTimer();
  // At most one of these branches runs: release a three-finger drag, click for a touch that never
  // moved, or release the stroke.
  if (v2ThreeFingerDragging_) {
    v2ThreeFingerDragging_ = false;
    mouse1Clicked_ = false;
    if (env_.sink)
      env_.sink->postMouse(MouseEventType::LeftMouseUp, buttonPoint(), MouseButton::Left, 1);
  } else if (v2TouchPending_ && !writingModeDragging_) {
    v2TouchPending_ = false;
    // Clicks where the finger came down, not at the pointer, which a held-back touch hasn't moved.
    click(v2TouchBeginPoint_, MouseButton::Left, 1);
  } else if (writingModeDragging_) {
    endWritingModeDrag();
  }
  v2TouchPending_ = false;
  v2TouchActive_ = false;
  if (isScrolling_ && effectiveTouchBackMode() != 1) {
    // Cleared first, so a second end record without new scrolling doesn't restart the glide.
    isScrolling_ = false;
    startInertiaIfNeeded();
  }
}

}  // namespace cast
