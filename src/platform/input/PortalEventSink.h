#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input/EventSink.h"
#include "platform/input/MacKeyCodeMap.h"
#include "platform/portal/PortalConnection.h"

namespace input {

// Posts input into a Wayland session through the desktop portal's RemoteDesktop interface, on
// a session with the keyboard and the pointer and a monitor as its screen-cast source, whose
// stream absolute pointer positions are given on. Points are in the stream's logical
// pixels (the stream's top left is 0,0). Wayland lets no application read the pointer, so
// the pointer's location is the last one posted.
class PortalEventSink final : public EventSink {
 public:
  // Posts on a session someone else opened and closes (the running cast's).
  PortalEventSink(std::shared_ptr<portal::PortalConnection> bus, std::string session,
                  portal::PortalStream stream);
  PortalEventSink(const PortalEventSink&) = delete;
  PortalEventSink& operator=(const PortalEventSink&) = delete;

  // The stream pointer positions land on; its size is the area the receiver's coordinates
  // map onto.
  const portal::PortalStream& stream() const { return stream_; }

  void postMouse(MouseEventType type, Point at, MouseButton button, int64_t clickState) override;
  void postKey(uint16_t virtualKey, bool down) override;
  void postScroll(int32_t wheel1, int32_t wheel2) override;
  bool typeCharacter(char16_t c) override;
  std::optional<Point> pointerLocation() override { return last_; }
  void beep() override;
  void setCommandKey(MacKeyCodeMap::CommandKey command) { commandKey_ = command; }

  // The keysym that types a UTF-16 code unit by itself, or nothing (half a surrogate pair,
  // control characters without a key).
  static std::optional<uint32_t> keysymForCharacter(char16_t c);

 private:
  void moveTo(Point at);
  void keysym(uint32_t keysym, bool down);

  std::shared_ptr<portal::PortalConnection> bus_;
  std::string session_;
  portal::PortalStream stream_;
  std::optional<Point> last_;
  MacKeyCodeMap::CommandKey commandKey_ = MacKeyCodeMap::CommandKey::Control;
};

// Remote control in the running cast's own portal session (a RemoteDesktop session that shares
// the screen as well), so pointer positions land on the stream the receiver sees. Input while
// no such cast runs goes nowhere; a new cast's session is taken up as it comes.
class CastSessionEventSink final : public EventSink {
 public:
  explicit CastSessionEventSink(
      MacKeyCodeMap::CommandKey command = MacKeyCodeMap::CommandKey::Control)
      : command_(command) {}

  // The running cast's stream, when remote control can use it.
  std::optional<portal::PortalStream> stream();

  void postMouse(MouseEventType type, Point at, MouseButton button, int64_t clickState) override;
  void postKey(uint16_t virtualKey, bool down) override;
  void postScroll(int32_t wheel1, int32_t wheel2) override;
  bool typeCharacter(char16_t c) override;
  std::optional<Point> pointerLocation() override;
  void beep() override {}

 private:
  // The sink on the running cast's session, or null; called with mutex_ held.
  PortalEventSink* current();

  std::mutex mutex_;
  const MacKeyCodeMap::CommandKey command_;
  std::shared_ptr<const void> session_;  // the cast session sink_ posts on
  std::unique_ptr<PortalEventSink> sink_;
};

}  // namespace input
