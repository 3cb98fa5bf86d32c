/*
 * Sends remote-control input to the Wayland compositor as portal notifications on a RemoteDesktop
 * session. PortalEventSink is tied to one session and one stream: it clamps points to the stream
 * and translates keys and characters to keysyms. CastSessionEventSink sits in front of it, looks
 * up the running cast on each forwarded call and passes the input to a sink made for that cast.
 * Its mutex covers both the lookup and the forwarded call, so the sink can't be replaced halfway
 * through.
 */
#include "platform/input/PortalEventSink.h"

#include <systemd/sd-bus.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/portal/CastSession.h"

namespace input {

namespace {

// Linux input event codes of the buttons (linux/input-event-codes.h).
constexpr int32_t kButtonLeft = 0x110;
constexpr int32_t kButtonRight = 0x111;
constexpr int32_t kButtonMiddle = 0x112;

}  // namespace

PortalEventSink::PortalEventSink(std::shared_ptr<portal::PortalConnection> bus, std::string session,
                                 portal::PortalStream stream)
    : bus_(std::move(bus)), session_(std::move(session)), stream_(stream) {}

// Clamps to the last pixel: on a stream 1920 wide, x 2500 becomes 1919. The inner max keeps the
// upper bound at 0 for a stream of no size, since std::clamp needs a range that isn't reversed.
void PortalEventSink::moveTo(Point at) {
  // The portal takes only positions inside the stream.
  const double x = std::clamp(at.x, 0.0, std::max(0.0, double(stream_.width) - 1));
  const double y = std::clamp(at.y, 0.0, std::max(0.0, double(stream_.height) - 1));
  const uint32_t node = stream_.nodeId;
  bus_->notify("NotifyPointerMotionAbsolute", session_, [node, x, y](sd_bus_message* m) {
    return sd_bus_message_append(m, "udd", node, x, y);
  });
  // The clamped point is kept, so pointerLocation() answers where the pointer was sent rather than
  // what was asked for.
  last_ = Point{x, y};
}

void PortalEventSink::postMouse(MouseEventType type, Point at, MouseButton button,
                                int64_t clickState) {
  const int32_t code = button == MouseButton::Left    ? kButtonLeft
                       : button == MouseButton::Right ? kButtonRight
                                                      : kButtonMiddle;
  // The move comes first, so a press or release lands at its own point; for moves and drags it is
  // all that is sent.
  moveTo(at);
  uint32_t state = 0;
  switch (type) {
    case MouseEventType::LeftMouseDown:
    case MouseEventType::RightMouseDown:
    case MouseEventType::OtherMouseDown: state = 1; break;
    case MouseEventType::LeftMouseUp:
    case MouseEventType::RightMouseUp:
    case MouseEventType::OtherMouseUp: state = 0; break;
    default: return;  // moves and drags: the button state is the compositor's own
  }
  bus_->notify("NotifyPointerButton", session_, [code, state](sd_bus_message* m) {
    return sd_bus_message_append(m, "iu", code, state);
  });
}

void PortalEventSink::keysym(uint32_t sym, bool down) {
  bus_->notify("NotifyKeyboardKeysym", session_, [sym, down](sd_bus_message* m) {
    return sd_bus_message_append(m, "iu", int32_t(sym), uint32_t(down ? 1 : 0));
  });
}

void PortalEventSink::postKey(uint16_t virtualKey, bool down) {
  auto sym = MacKeyCodeMap::keysymFor(virtualKey, commandKey_);
  if (!sym) {
    KLOG_INFO("input: ignoring unknown virtual key code %u", unsigned(virtualKey));
    return;
  }
  keysym(uint32_t(*sym), down);
}

void PortalEventSink::postScroll(int32_t wheel1, int32_t wheel2) {
  if (!wheel1 && !wheel2) return;
  // Wayland's axes grow downwards and to the right; the receiver's wheels the other way.
  const double dx = -double(wheel2);
  // Negated as a double, so even the lowest int32_t has an opposite; a wheel1 of 30, towards the
  // top, becomes -30.
  const double dy = -double(wheel1);
  bus_->notify("NotifyPointerAxis", session_,
               [dx, dy](sd_bus_message* m) { return sd_bus_message_append(m, "dd", dx, dy); });
}

std::optional<uint32_t> PortalEventSink::keysymForCharacter(char16_t c) {
  switch (c) {
    case u'\r':
    case u'\n': return 0xff0d;  // Return
    case u'\t': return 0xff09;  // Tab
    case u'\b': return 0xff08;  // BackSpace
    default: break;
  }
  // Half a surrogate pair names no character, and one char16_t can't hold the other half.
  if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  // Latin-1 keysyms are the code points; every other character has its Unicode keysym.
  if (c <= 0xFF) return uint32_t(c);
  // The euro sign, U+20AC, becomes 0x010020AC.
  return 0x01000000u | uint32_t(c);
}

bool PortalEventSink::typeCharacter(char16_t c) {
  auto sym = keysymForCharacter(c);
  if (!sym) return false;
  keysym(*sym, true);
  keysym(*sym, false);
  return true;
}

void PortalEventSink::beep() {
  // No application may ring the compositor's bell.
  KLOG_DEBUG("input: no bell on this session");
}

PortalEventSink* CastSessionEventSink::current() {
  auto cast = portal::currentCastSession();
  if (!cast || !cast->pointer) {
    sink_.reset();
    session_.reset();
    return nullptr;
  }
  // session_ shares ownership of the cast it names, so a new cast can't turn up at the same
  // address and pass for the old one.
  if (cast != session_) {
    // The cast closes its own session: this sink only posts on it.
    sink_ = std::make_unique<PortalEventSink>(cast->bus, cast->handle, cast->stream);
    // A new sink starts with Control as its default, so the choice is handed over each time; its
    // pointer location stays empty until its first mouse event.
    sink_->setCommandKey(command_);
    session_ = cast;
  }
  return sink_.get();
}

std::optional<portal::PortalStream> CastSessionEventSink::stream() {
  std::lock_guard lock(mutex_);
  auto* sink = current();
  if (!sink) return std::nullopt;
  // Copied out under the lock, since a later call may destroy the sink that holds it.
  return sink->stream();
}

void CastSessionEventSink::postMouse(MouseEventType type, Point at, MouseButton button,
                                     int64_t clickState) {
  std::lock_guard lock(mutex_);
  if (auto* sink = current()) sink->postMouse(type, at, button, clickState);
}

void CastSessionEventSink::postKey(uint16_t virtualKey, bool down) {
  std::lock_guard lock(mutex_);
  if (auto* sink = current()) sink->postKey(virtualKey, down);
}

void CastSessionEventSink::postScroll(int32_t wheel1, int32_t wheel2) {
  std::lock_guard lock(mutex_);
  if (auto* sink = current()) sink->postScroll(wheel1, wheel2);
}

bool CastSessionEventSink::typeCharacter(char16_t c) {
  std::lock_guard lock(mutex_);
  auto* sink = current();
  return sink && sink->typeCharacter(c);
}

std::optional<Point> CastSessionEventSink::pointerLocation() {
  std::lock_guard lock(mutex_);
  auto* sink = current();
  return sink ? sink->pointerLocation() : std::nullopt;
}

}  // namespace input
