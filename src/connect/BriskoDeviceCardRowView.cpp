/*
 * Paints a list row as a card and tracks its hover and selection. Mouse enter and leave go through
 * notifyHoverState, which updates the flags and then tells the delegate; each flag change
 * schedules a repaint, where currentLook derives geometry and colours from the flags.
 */
#include "connect/BriskoDeviceCardRowView.h"
#include "platform/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace korvia {

BriskoDeviceCardRowView::BriskoDeviceCardRowView(QWidget* parent) : QWidget(parent) {
  // What its texts stand on: the card's surface.
  setProperty("korviaBackground", ui::theme::color(ui::theme::Role::Surface));
  setAttribute(Qt::WA_Hover);
}

void BriskoDeviceCardRowView::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void BriskoDeviceCardRowView::setBriskoHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

void BriskoDeviceCardRowView::notifyHoverState(bool hovered) {
  if (row_ < 0) return;
  setBriskoHovered(hovered);
  // Runs before the delegate call, so the delegate sees the row already deselected.
  if (!hovered && selected_) setSelected(false);
  if (delegate_) delegate_->deviceCardRowViewDidUpdateHoverForRow(*this, row_, hovered);
}

BriskoDeviceCardRowView::CardLook BriskoDeviceCardRowView::cardLook(const QSizeF& b,
                                                                    bool emphasised) {
  CardLook look;
  // The inset is half the 1.5 stroke. A 300 by 80 emphasised row gets a 298.5 by 68.5 card at
  // (0.75, 0.75), with the 10-point gap below.
  double i = emphasised ? 0.75 : 0;
  // Qt views lay out from the top, so the card starts at the top and the gap is below it.
  look.card = QRectF(i, i, b.width() - 2 * i, b.height() - 10 - 2 * i);
  look.shadow = emphasised;
  look.fill = ui::theme::color(ui::theme::Role::Surface);
  if (emphasised) {
    look.stroke = ui::theme::color(ui::theme::Role::Accent);
    look.lineWidth = 1.5;
  } else {
    look.stroke = ui::theme::color(ui::theme::Role::Border);
    look.lineWidth = 1.0;
  }
  return look;
}

void BriskoDeviceCardRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  CardLook look = currentLook();
  QPainterPath card;
  card.addRoundedRect(look.card, 12, 12);
  if (look.shadow) {
    // A soft shadow 4 points below the card (blur 16, blue at 0.12).
    for (int k = 8; k >= 1; --k) {
      QPainterPath s;
      s.addRoundedRect(look.card.translated(0, 4).adjusted(-k, -k + 2, k, k), 12 + k, 12 + k);
      QColor glow = ui::theme::color(ui::theme::Role::Accent);
      // The eight layers overlap, each adding a 0.015 share of the opacity: all of them cover the
      // centre and fewer reach the outer edge.
      glow.setAlphaF(0.12f / 8);
      p.fillPath(s, glow);
    }
  }
  p.fillPath(card, look.fill);
  p.save();
  // Clipping to the card cuts off the stroke's outer half, so a 1.5 pen shows about 0.75.
  p.setClipPath(card);
  p.setPen(QPen(look.stroke, look.lineWidth));
  p.drawPath(card);
  p.restore();
}

void BriskoDeviceCardRowView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  notifyHoverState(true);
}

void BriskoDeviceCardRowView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  notifyHoverState(false);
}

}  // namespace korvia
