/*
 * Makes text labels and small pictures for panels.
 */
#include "session/PanelDrawing.h"

#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace session::panel {

QLabel* label(QWidget* parent, int pixelSize, const QColor& colour, bool bold) {
  auto* l = new QLabel(parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

QPixmap drawn(int w, int h, const std::function<void(QPainter&)>& draw) {
  // The buffer is doubled each way: 10 x 10 points become 20 x 20 pixels. With the ratio set
  // before painting starts, `draw` still works in points.
  QPixmap p(w * 2, h * 2);
  p.setDevicePixelRatio(2);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  return p;
}

}  // namespace session::panel
