#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The decisions of the preview screens as plain functions: coordinate mapping into the
// receiver's 1280 x 720 touch space (origin top left), throttles, texts and tables. Every
// point here is in top-left coordinates (y grows downwards), as Qt gives them.
namespace preview::rules {

inline constexpr double kReceiverWidth = 1280;
inline constexpr double kReceiverHeight = 720;

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const Rect&) const = default;
};

struct TouchPoint {
  long x = 0;
  long y = 0;
  bool operator==(const TouchPoint&) const = default;
};

// The 16:9 picture inside a view of w x h: full height and centred horizontally when the view
// is wider than 16:9, else full width and centred vertically. Empty when h <= 0.
Rect videoRectForBounds(double w, double h);
// A point of the embedded preview's overlay in the receiver's space: scaled over the rectangle,
// truncated toward zero, then held to 0..1280 and 0..720. None when the rectangle is empty.
std::optional<TouchPoint> overlayPoint(double px, double py, const Rect& rect);
// A point of the portrait window's content view: scaled over the whole view, truncated, not
// held to the frame. None when the view is empty.
std::optional<TouchPoint> portraitPoint(double px, double py, double w, double h);

// "MIRRORTOUCHEVENT\r\n<action>\r\n{x,y}\r\n" (0 press, 2 move, 1 release).
std::string touchText(int action, TouchPoint p);
// "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{x,y}\r\n": a long press.
std::string longPressText(TouchPoint p);

// At most one move per 15 ms: a move no more than 15 ms after the last one sent is dropped.
class MoveThrottle {
 public:
  bool pass(double nowMs) {
    if (nowMs - lastMoveTime_ <= 15) return false;
    lastMoveTime_ = nowMs;
    return true;
  }

 private:
  double lastMoveTime_ = 0;
};

// "%02ld:%02ld" of minutes and seconds, minutes not wrapped (3725 s is "62:05").
std::string elapsedText(int64_t seconds);

// The portrait window: h = int(16 * int(S / 16) - M), w = 9 * h / 16 (integer division), S the
// first screen's height and M its menu-bar height.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
Size portraitWindowSize(double screenHeight, double menuBarHeight);

// Whether the toolbar keeps, drops or gains the Back item ("backToolBar") for a receiver kind:
// the identifiers of the items after the rule, Back inserted at min(count, 2).
std::vector<std::string> toolbarForServerType(std::vector<std::string> items, uint64_t serverType);

// A toolbar button in moderator mode, by the receiver's mirrorModel.
enum class ToolbarOutcome { Run, CloseWindow, Warn, Nothing };
ToolbarOutcome toolbarOutcome(bool moderatorMode, int32_t mirrorModel);

// The receiver's key codes (Android numbering) for the editing keys of the hidden field.
inline constexpr int64_t kKeyBack = 4;
inline constexpr int64_t kKeyHome = 3;
inline constexpr int64_t kKeyEnter = 66;
inline constexpr int64_t kKeyDelete = 67;
inline constexpr int64_t kKeyForwardDelete = 112;
enum class EditingKey { Return, Backspace, ForwardDelete, Other };
std::optional<int64_t> receiverKeyCode(EditingKey key);

// Text typed into the hidden field as the receiver takes it: runs of text for "CONTENT" with
// their length in UTF-16 code units, and every line break (CR LF, CR or LF) as an Enter key,
// so no line break ever travels inside a command.
struct TypedPiece {
  std::string text;    // empty for an Enter key
  int64_t length = 0;  // UTF-16 code units
  bool enter = false;
  bool operator==(const TypedPiece&) const = default;
};
std::vector<TypedPiece> splitTypedText(std::string_view utf8);
int64_t utf16Length(std::string_view utf8);

// The annotation canvas: its point in the receiver's frame, as real numbers.
struct PaintPoint {
  double x = 0;
  double y = 0;
};
PaintPoint annotationPoint(double px, double py, double w, double h);
// The local line width: the pen size less 1.4 in a window, less 0.4 in full screen.
double annotationLineWidth(int32_t size, bool fullScreen);

}  // namespace preview::rules
