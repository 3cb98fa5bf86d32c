#include "platform/ui/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace ui::glyph {

QPixmap drawn(QSize size, double ratio, const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  return pixmap;
}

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
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
    p.drawLine(QPointF(9, 13), QPointF(16, 13));
    p.drawLine(QPointF(9, 17), QPointF(16, 17));
  });
}

void screenOnStand(QPainter& p, const QRectF& screen, double corner, double neck,
                   double footWidth) {
  p.drawRoundedRect(screen, corner, corner);
  const double x = screen.center().x(), foot = screen.bottom() + neck;
  p.drawLine(QPointF(x, screen.bottom()), QPointF(x, foot));
  p.drawLine(QPointF(x - footWidth / 2, foot), QPointF(x + footWidth / 2, foot));
}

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
  shoulders.cubicTo(box.left(), box.top() + h * 0.5, box.right(), box.top() + h * 0.5, box.right(),
                    box.bottom());
  p.drawPath(shoulders);
}

QPixmap namedStandIn(const std::string& name, int side, const QColor& ink) {
  if (name != "userBg" && name != "yourDeviceBG" && name != "brs_Desktop" &&
      name != "sharescreen_source")
    return {};
  return drawn(side, side, [&](QPainter& p) {
    const double s = side;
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
        p.drawLine(QPointF(x, screen.bottom() - s * 0.1), QPointF(x, tip));
        p.drawLine(QPointF(x - s * 0.12, tip + s * 0.12), QPointF(x, tip));
        p.drawLine(QPointF(x + s * 0.12, tip + s * 0.12), QPointF(x, tip));
      }
    }
  });
}

}  // namespace ui::glyph
