/*
 * Paints small icons with QPainter in a given ink colour. control and namedStandIn choose a
 * picture by an image name, the first through controlNamed, which turns words in the name into a
 * Control kind. Both give their coordinates as fractions of the side, so that the shapes scale
 * with it. The shared shapes (page, plus, person and the like) set no pen or brush themselves and
 * take those the caller has put on the painter.
 */
#include "platform/ui/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace ui::glyph {

QPixmap drawn(QSize size, double ratio, const std::function<void(QPainter&)>& draw) {
  // The size is in device-independent units: 24 by 24 at ratio 2 makes 48 by 48 pixels, while
  // `draw` still works in 0 to 24. The ratio must be set before the painter starts for that to
  // hold.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  return pixmap;
}

QPixmap withRoomAfter(const QPixmap& image, double extra) {
  if (image.isNull() || extra <= 0) return image;
  const double ratio = image.devicePixelRatio();
  // The image's width is in device pixels but `extra` is not: 48 pixels at ratio 2 with 4 extra
  // become 48 + 8 = 56. Rounding up keeps a fraction from cutting the room short.
  QPixmap wider(int(std::ceil(image.width() + extra * ratio)), image.height());
  wider.setDevicePixelRatio(ratio);
  wider.fill(Qt::transparent);
  QPainter p(&wider);
  p.drawPixmap(0, 0, image);
  return wider;
}

// Draws the outline with its top right corner cut off by `fold`; the crease itself is left to the
// caller.
void page(QPainter& p, const QRectF& outline, double fold) {
  QPainterPath sheet;
  sheet.moveTo(outline.left(), outline.top());
  sheet.lineTo(outline.right() - fold, outline.top());
  sheet.lineTo(outline.right(), outline.top() + fold);
  sheet.lineTo(outline.right(), outline.bottom());
  sheet.lineTo(outline.left(), outline.bottom());
  sheet.closeSubpath();
  p.drawPath(sheet);
}

QPixmap document(const QColor& ink) {
  return drawn(24, 24, [&ink](QPainter& p) {
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    page(p, QRectF(QPointF(6, 3), QPointF(19, 21)), 5);
    // The crease meets the ends of the cut corner: right edge 19 less fold 5 gives (14, 3), and
    // top 3 plus 5 gives (19, 8). If the outline or the fold changes, these points must follow.
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
    p.drawLine(QPointF(9, 13), QPointF(16, 13));
    p.drawLine(QPointF(9, 17), QPointF(16, 17));
  });
}

void screenOnStand(QPainter& p, const QRectF& screen, double corner, double neck,
                   double footWidth) {
  p.drawRoundedRect(screen, corner, corner);
  // The foot lies `neck` below the screen, so the whole figure is taller than `screen` by that
  // much.
  const double x = screen.center().x(), foot = screen.bottom() + neck;
  p.drawLine(QPointF(x, screen.bottom()), QPointF(x, foot));
  p.drawLine(QPointF(x - footWidth / 2, foot), QPointF(x + footWidth / 2, foot));
}

// Each line is twice `arm` long; with `acrossOnly` the result is a minus.
void plus(QPainter& p, QPointF centre, double arm, bool acrossOnly) {
  if (!acrossOnly) p.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
  p.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
}

void person(QPainter& p, const QRectF& box) {
  const double w = box.width(), h = box.height();
  const double head = std::min(w, h) * 0.5;
  p.drawEllipse(QRectF(box.center().x() - head / 2, box.top(), head, head));
  QPainterPath shoulders;
  shoulders.moveTo(box.left(), box.bottom());
  // With both control points at half height the curve peaks at five eighths of the box. In a box
  // 60 by 72 the head ends at 30 and the shoulders rise to 45, so the two do not touch.
  shoulders.cubicTo(box.left(), box.top() + h * 0.5, box.right(), box.top() + h * 0.5, box.right(),
                    box.bottom());
  p.drawPath(shoulders);
}

namespace {

// What a control's image name says it shows, read from the name's words in any case.
enum class Control {
  None,
  Pause,
  Play,
  Stop,
  Camera,
  CameraOff,
  File,
  FullScreen,
  LeaveFullScreen,
  Disconnect,
  More,
  PinOn,
  PinOff,
  Setting,
  Casting,
  Sound,
  SoundOff,
  Source,
  Clock
};

// The first matching test wins, so the order matters: a name holding both "file" and "full" is a
// File. Words match anywhere in the name, and "Camera_Close" gives CameraOff. Even the whole-name
// comparison sees the lower-case form, so its literal must be in lower case.
Control controlNamed(const std::string& name) {
  std::string n = name;
  // tolower is undefined for negative values, which a plain char may hold; hence the unsigned
  // parameter.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
  if (has("pause")) return Control::Pause;
  if (has("play") || has("continue")) return Control::Play;
  if (has("stop")) return Control::Stop;
  if (has("camera")) return has("disable") || has("close") ? Control::CameraOff : Control::Camera;
  if (has("file")) return Control::File;
  if (has("full")) {
    return has("cancel") || has("exit") ? Control::LeaveFullScreen : Control::FullScreen;
  }
  // The floating bar's name for its enter-full-screen picture.
  if (has("crop-free")) return Control::FullScreen;
  if (has("disconnect")) return Control::Disconnect;
  if (has("more")) return Control::More;
  if (has("pin")) return has("on") ? Control::PinOn : Control::PinOff;
  if (has("setting")) return Control::Setting;
  if (has("casting")) return Control::Casting;
  if (has("volume")) return has("off") ? Control::SoundOff : Control::Sound;
  // The share-audio button's picture while the computer's sound stays with it.
  if (n == "brs_vector") return Control::SoundOff;
  if (has("source")) return Control::Source;
  if (has("clock")) return Control::Clock;
  return Control::None;
}

// A loudspeaker facing right, filling the left half of `box`.
void speaker(QPainter& p, const QRectF& box) {
  const double w = box.width(), h = box.height();
  QPainterPath cone;
  // In a box of 100 by 100 the back runs from 35 to 65 in height and the cone opens to 10 to 90 at
  // x = 45, leaving the right half free for waves or a cross.
  cone.moveTo(box.left(), box.top() + h * 0.35);
  cone.lineTo(box.left() + w * 0.2, box.top() + h * 0.35);
  cone.lineTo(box.left() + w * 0.45, box.top() + h * 0.1);
  cone.lineTo(box.left() + w * 0.45, box.bottom() - h * 0.1);
  cone.lineTo(box.left() + w * 0.2, box.bottom() - h * 0.35);
  cone.lineTo(box.left(), box.bottom() - h * 0.35);
  cone.closeSubpath();
  p.drawPath(cone);
}

}  // namespace

QPixmap control(const std::string& name, int side, const QColor& ink) {
  const Control kind = controlNamed(name);
  // An unknown name gives a null pixmap, which the caller can test for.
  if (kind == Control::None) return {};
  return drawn(side, side, [&](QPainter& p) {
    QPen pen(ink, side / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = side;
    switch (kind) {
      case Control::Pause:
        // Solid shapes set the brush to the ink; the others keep the empty brush set above and
        // stay outlines.
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(s * 0.30, s * 0.25, s * 0.13, s * 0.5), 1, 1);
        p.drawRoundedRect(QRectF(s * 0.57, s * 0.25, s * 0.13, s * 0.5), 1, 1);
        break;
      case Control::Play: {
        p.setBrush(ink);
        QPainterPath t;
        t.moveTo(s * 0.36, s * 0.25);
        t.lineTo(s * 0.74, s * 0.5);
        t.lineTo(s * 0.36, s * 0.75);
        t.closeSubpath();
        p.drawPath(t);
        break;
      }
      case Control::Stop:
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44), s * 0.06, s * 0.06);
        break;
      case Control::Camera:
      case Control::CameraOff: {
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.32, s * 0.44, s * 0.36), 2, 2);
        QPainterPath lens;
        // The path is left open on the side facing the camera's body.
        lens.moveTo(s * 0.66, s * 0.44);
        lens.lineTo(s * 0.82, s * 0.34);
        lens.lineTo(s * 0.82, s * 0.66);
        lens.lineTo(s * 0.66, s * 0.56);
        p.drawPath(lens);
        if (kind == Control::CameraOff)
          p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.8, s * 0.2));
        break;
      }
      case Control::File:
        page(p, QRectF(QPointF(s * 0.3, s * 0.2), QPointF(s * 0.72, s * 0.8)), s * 0.14);
        break;
      case Control::FullScreen:
      case Control::LeaveFullScreen:
        // Four corners; pointing out to enter full screen, in to leave it.
        for (int i = 0; i < 4; ++i) {
          const bool in = kind == Control::LeaveFullScreen;
          // The low bit of `i` picks right or left, the next one bottom or top. With s = 100 the
          // first corner is at (25, 25) with arms to (41, 25) and (25, 41). To leave full screen,
          // the corner moves to (41, 41) and the arms run back to (25, 41) and (41, 25), so the
          // mark fills the same square.
          double x = i % 2 ? s * 0.75 : s * 0.25, y = i / 2 ? s * 0.75 : s * 0.25;
          double dx = i % 2 ? -s * 0.16 : s * 0.16, dy = i / 2 ? -s * 0.16 : s * 0.16;
          if (in) {
            x += dx;
            y += dy;
            dx = -dx;
            dy = -dy;
          }
          p.drawLine(QPointF(x, y), QPointF(x + dx, y));
          p.drawLine(QPointF(x, y), QPointF(x, y + dy));
        }
        break;
      case Control::Disconnect:
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. From 120
        // over 300 degrees the arc ends at 420, that is 60, leaving a gap at the top for the line
        // below.
        p.drawArc(QRectF(s * 0.25, s * 0.27, s * 0.5, s * 0.5), 120 * 16, 300 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.48));
        break;
      case Control::More: plus(p, QPointF(s * 0.5, s * 0.5), s * 0.25); break;
      case Control::PinOn:
      case Control::PinOff:
        p.setBrush(kind == Control::PinOn ? ink : Qt::transparent);
        p.drawEllipse(QRectF(s * 0.32, s * 0.18, s * 0.36, s * 0.36));
        p.drawLine(QPointF(s * 0.5, s * 0.54), QPointF(s * 0.5, s * 0.85));
        break;
      case Control::Setting:
        p.drawEllipse(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44));
        p.drawEllipse(QRectF(s * 0.43, s * 0.43, s * 0.14, s * 0.14));
        break;
      case Control::Casting: {
        // A screen sending waves to the room.
        p.setPen(QPen(ink, s / 40.0, Qt::SolidLine, Qt::RoundCap));
        screenOnStand(p, QRectF(s * 0.12, s * 0.22, s * 0.56, s * 0.38), 6, s * 0.12, s * 0.16);
        for (int i = 0; i < 3; ++i) {
          // The radii are 0.10, 0.18 and 0.26 of the side around x = 0.72, so the widest wave ends
          // at 0.98, just inside the picture. The centre's height, 0.41, is the middle of the
          // screen (0.22 + 0.38 / 2).
          double r = s * (0.1 + 0.08 * i);
          p.drawArc(QRectF(s * 0.72 - r, s * 0.41 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        }
        break;
      }
      case Control::Sound:
      case Control::SoundOff: {
        const QRectF box(s * 0.14, s * 0.2, s * 0.72, s * 0.6);
        speaker(p, box);
        if (kind == Control::Sound) {
          // Two waves leaving it.
          for (int i = 0; i < 2; ++i) {
            // Radii of 0.12 and 0.24 around the middle put the outer wave at 0.74 of the side; the
            // speaker ends at about 0.46.
            double r = s * (0.12 + 0.12 * i);
            p.drawArc(QRectF(s * 0.5 - r, s * 0.5 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
          }
        } else {
          // A cross beside it: no sound goes out.
          p.drawLine(QPointF(s * 0.62, s * 0.38), QPointF(s * 0.84, s * 0.62));
          p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.84, s * 0.38));
        }
        break;
      }
      case Control::Source: {
        // Two arrows going round: the picture's source changes.
        p.drawArc(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), 30 * 16, 150 * 16);
        p.drawArc(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), 210 * 16, 150 * 16);
        // The first arc ends at 180 degrees, the circle's leftmost point (0.22, 0.5), where this
        // arrow has its tip; the second ends at 360 degrees, at (0.78, 0.5).
        p.drawPolyline(QPolygonF(
            {QPointF(s * 0.14, s * 0.4), QPointF(s * 0.22, s * 0.5), QPointF(s * 0.32, s * 0.42)}));
        p.drawPolyline(QPolygonF(
            {QPointF(s * 0.86, s * 0.6), QPointF(s * 0.78, s * 0.5), QPointF(s * 0.68, s * 0.58)}));
        break;
      }
      case Control::Clock:
        // A dial with its hands at ten past twelve.
        p.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
        p.drawPolyline(QPolygonF(
            {QPointF(s * 0.5, s * 0.3), QPointF(s * 0.5, s * 0.5), QPointF(s * 0.64, s * 0.58)}));
        break;
      // Never reached, as None has returned above; it keeps the switch complete for the enum.
      case Control::None: break;
    }
  });
}

// These four names are compared exactly, case included, unlike the words in controlNamed. Any
// other name goes on to control and may come back as a null pixmap.
QPixmap namedStandIn(const std::string& name, int side, const QColor& ink) {
  if (name != "userBg" && name != "yourDeviceBG" && name != "brs_Desktop" &&
      name != "sharescreen_source")
    return control(name, side, ink);
  return drawn(side, side, [&](QPainter& p) {
    const double s = side;
    // The lower limit keeps small pictures legible: a side of 13 gets 1.2 instead of 1, and a side
    // of 26 gets 2.
    p.setPen(QPen(ink, std::max(1.2, s / 13.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == "userBg") {
      person(p, QRectF(s * 0.2, s * 0.14, s * 0.6, s * 0.72));
    } else if (name == "yourDeviceBG") {
      // A laptop: the lid, and the base a little wider under it.
      p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.44), s * 0.06, s * 0.06);
      p.drawLine(QPointF(s * 0.1, s * 0.78), QPointF(s * 0.9, s * 0.78));
    } else {
      const QRectF screen(s * 0.14, s * 0.16, s * 0.72, s * 0.5);
      screenOnStand(p, screen, s * 0.06, s * 0.12, s * 0.36);
      if (name == "sharescreen_source") {
        // An arrow pointing up on the screen: its picture goes out.
        const double x = screen.center().x(), tip = screen.top() + s * 0.1;
        // With s = 100 the screen spans 16 to 66 in height; the shaft runs from 56 up to the tip
        // at 26, and the head's strokes start at 38, 12 to either side.
        p.drawLine(QPointF(x, screen.bottom() - s * 0.1), QPointF(x, tip));
        p.drawLine(QPointF(x - s * 0.12, tip + s * 0.12), QPointF(x, tip));
        p.drawLine(QPointF(x + s * 0.12, tip + s * 0.12), QPointF(x, tip));
      }
    }
  });
}

}  // namespace ui::glyph
