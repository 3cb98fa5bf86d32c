/*
 * Calculations for the preview screens that keep no state: each result depends on the arguments
 * and fixed constants alone. They place the picture, map points into the receiver's frame, format
 * touch commands and times, choose toolbar behaviour and split typed text.
 */
#include "preview/PreviewRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace preview::rules {

namespace {
constexpr double kAspect = 16.0 / 9.0;
}

// A view of 1000 x 450 is wider than 16:9, so the picture is 800 x 450 with x = 100. A zero width
// yields an empty rectangle, which overlayPoint() turns away.
Rect videoRectForBounds(double w, double h) {
  if (h <= 0) return {};
  if (w / h > kAspect) {
    double vw = h * kAspect;
    return {(w - vw) / 2, 0, vw, h};
  }
  double vh = w / kAspect;
  return {0, (h - vh) / 2, w, vh};
}

std::optional<TouchPoint> overlayPoint(double px, double py, const Rect& r) {
  if (r.empty()) return std::nullopt;
  long x = static_cast<long>(std::trunc((px - r.x) * kReceiverWidth / r.w));
  long y = static_cast<long>(std::trunc((py - r.y) * kReceiverHeight / r.h));
  // Both ends are included, so 1280 itself can come out. With a picture 800 wide at x = 100, a
  // press at 500 gives 640, and one at 50 gives -80, held to 0.
  x = std::clamp<long>(x, 0, static_cast<long>(kReceiverWidth));
  y = std::clamp<long>(y, 0, static_cast<long>(kReceiverHeight));
  return TouchPoint{x, y};
}

// A drag past the edge keeps its sign: -10 in a view 360 wide gives -35.
std::optional<TouchPoint> portraitPoint(double px, double py, double w, double h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  return TouchPoint{static_cast<long>(std::trunc(px * kReceiverWidth / w)),
                    static_cast<long>(std::trunc(py * kReceiverHeight / h))};
}

std::string touchText(int action, TouchPoint p) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "MIRRORTOUCHEVENT\r\n%d\r\n{%ld,%ld}\r\n", action, p.x, p.y);
  return buf;
}

std::string longPressText(TouchPoint p) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{%ld,%ld}\r\n", p.x,
                p.y);
  return buf;
}

std::string elapsedText(int64_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02ld:%02ld", static_cast<long>(seconds / 60),
                static_cast<long>(seconds % 60));
  return buf;
}

Size portraitWindowSize(double screenHeight, double menuBarHeight) {
  // A screen height of 1080 with a menu bar of 24 gives 67 * 16 - 24 = 1048, and a width of 589.
  int h = static_cast<int>(16.0 * std::floor(screenHeight / 16.0) - menuBarHeight);
  return {9 * h / 16, h};
}

std::vector<std::string> toolbarForServerType(std::vector<std::string> items, uint64_t serverType) {
  auto it = std::find(items.begin(), items.end(), "backToolBar");
  if (it != items.end()) {
    if (serverType == 1) items.erase(it);
  } else if (serverType != 1) {
    // The bound keeps the insertion inside the list: with one item Back goes last, and with none
    // it becomes the only item.
    items.insert(items.begin() + static_cast<long>(std::min<size_t>(items.size(), 2)),
                 "backToolBar");
  }
  return items;
}

ToolbarOutcome toolbarOutcome(bool moderatorMode, int32_t mirrorModel) {
  if (!moderatorMode) return ToolbarOutcome::Run;
  switch (mirrorModel) {
    case 0: return ToolbarOutcome::CloseWindow;
    case 1:
    case 3: return ToolbarOutcome::Run;
    case 2: return ToolbarOutcome::Warn;
    default: return ToolbarOutcome::Nothing;
  }
}

std::optional<int64_t> receiverKeyCode(EditingKey key) {
  switch (key) {
    case EditingKey::Return: return kKeyEnter;
    case EditingKey::Backspace: return kKeyDelete;
    case EditingKey::ForwardDelete: return kKeyForwardDelete;
    case EditingKey::Other: return std::nullopt;
  }
  return std::nullopt;
}

int64_t utf16Length(std::string_view s) {
  int64_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length. A stray continuation or invalid byte counts as one
    // unit and one byte, so the loop moves on whatever the input; a sequence cut off at the end
    // still counts as a whole character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    units += len == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    i += len;
  }
  return units;
}

// "ab\r\n\ncd" gives "ab" with length 2, two Enter pieces, then "cd" with length 2. Empty runs are
// left out, so adjacent breaks have no text piece between them.
std::vector<TypedPiece> splitTypedText(std::string_view s) {
  std::vector<TypedPiece> out;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) out.push_back({run, utf16Length(run), false});
    run.clear();
  };
  // Going byte by byte cannot split a character, as UTF-8 never uses the CR or LF byte inside a
  // longer sequence.
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r' || s[i] == '\n') {
      flush();
      out.push_back({"", 0, true});
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') i++;
    } else {
      run.push_back(s[i]);
    }
  }
  flush();
  return out;
}

// Neither truncated nor held to the frame; an empty view gives the origin instead of no point.
PaintPoint annotationPoint(double px, double py, double w, double h) {
  if (w <= 0 || h <= 0) return {};
  return {px * kReceiverWidth / w, py * kReceiverHeight / h};
}

double annotationLineWidth(int32_t size, bool fullScreen) {
  return static_cast<double>(size) - (fullScreen ? 0.4 : 1.4);
}

}  // namespace preview::rules
