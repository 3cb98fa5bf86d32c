/*
 * Paints a rounded background with a border, and keeps a widget mask and a drop shadow effect in
 * step with the stored look. The mask depends on the radius, the clip flag and the size, so a
 * change to one of these goes through updateMask(); colours and the border need only a repaint.
 */
#include "platform/ui/StyledView.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QRegion>

#include "platform/ui/Geometry.h"

namespace ui {

StyledView::StyledView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void StyledView::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void StyledView::setCornerRadius(double radius) {
  radius_ = radius;
  updateMask();
  update();
}

void StyledView::setBorder(double width, const QColor& color) {
  borderWidth_ = width;
  borderColor_ = color;
  update();
}

void StyledView::setClipsToBounds(bool clips) {
  clips_ = clips;
  updateMask();
}

void StyledView::setShadow(std::optional<Shadow> shadow) {
  shadow_ = std::move(shadow);
  if (!shadow_) {
    setGraphicsEffect(nullptr);
    return;
  }
  // The widget owns the effect once it is set.
  auto* effect = new QGraphicsDropShadowEffect(this);
  QColor c = shadow_->color;
  // Both alphas count: a colour at 0.5 with an opacity of 0.4 casts its shadow at 0.2.
  c.setAlphaF(c.alphaF() * shadow_->opacity);
  effect->setColor(c);
  effect->setOffset(toQtOffset(shadow_->offset));
  // A layer's shadow radius is a blur radius; Qt's blur radius spreads about twice as wide.
  effect->setBlurRadius(shadow_->radius * 2);
  setGraphicsEffect(effect);
}

void StyledView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect());
  // A stroke straddles its path, so the path moves in by half the border: a width of 2 insets it
  // by 1, and the stroke stays inside the widget.
  if (borderWidth_ > 0)
    r = r.adjusted(borderWidth_ / 2, borderWidth_ / 2, -borderWidth_ / 2, -borderWidth_ / 2);
  QPainterPath outline;
  outline.addRoundedRect(r, radius_, radius_);
  p.fillPath(outline, background_);
  if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
    p.setPen(QPen(borderColor_, borderWidth_));
    p.drawPath(outline);
  }
}

void StyledView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateMask();
}

void StyledView::updateMask() {
  if (!clips_ || radius_ <= 0) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  // A mask works in whole pixels, so the clipped edge is not antialiased.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace ui
