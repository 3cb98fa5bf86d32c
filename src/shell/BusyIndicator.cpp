/*
 * Draws a ring of twelve spokes turned by an 80 ms timer, so one round takes 960 ms; starting
 * shows the widget, stopping hides it and keeps the step reached.
 */
#include "shell/BusyIndicator.h"

#include "platform/ui/Theme.h"

#include <QPainter>

namespace korvia {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  hide();
}

void BusyIndicator::startAnimation() {
  show();
  timer_.start();
}

void BusyIndicator::stopAnimation() {
  timer_.stop();
  hide();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double side = std::min(width(), height());
  p.translate(width() / 2.0, height() / 2.0);
  QPen pen;
  pen.setWidthF(side / 12.0);
  pen.setCapStyle(Qt::RoundCap);
  for (int i = 0; i < 12; ++i) {
    // The spoke at the current step is darkest; the ones behind it fade.
    int age = (step_ - i + 12) % 12;
    QColor ink = ui::theme::color(ui::theme::Role::TextSecondary);
    // Age runs from 0 to 11, so alpha falls from 255 to 57 and no spoke vanishes; at step 3, spoke
    // 5 has age 10 and alpha 75.
    ink.setAlpha(255 - age * 18);
    pen.setColor(ink);
    p.setPen(pen);
    p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
    p.rotate(30);
  }
}

}  // namespace korvia
