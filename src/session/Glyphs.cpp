/*
 * Draws small line icons with QPainter: drawn prepares a transparent pixmap and passes its painter
 * to a callback, and the shape helpers stroke onto that painter with whatever pen and brush the
 * caller has set.
 */
#include "session/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace session::glyph {

QPixmap drawn(QSize size, double ratio, const std::function<void(QPainter&)>& draw) {
  // The buffer is sized in physical pixels while the callback paints in logical ones: 24 by 24 at
  // ratio 2 gives 48 by 48 pixels, still addressed as 0 to 24.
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
    // The crease must end where page cuts the corner: with right 19, top 3 and fold 5 the cut runs
    // from (14, 3) to (19, 8).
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

}  // namespace session::glyph
