#include "connect/BriskoWelcomeBottomBarView.h"

#include <QPainter>

namespace korvia {

BriskoWelcomeBottomBarView::BriskoWelcomeBottomBarView(QWidget* parent) : ui::StyledView(parent) {
  setClipsToBounds(true);
}

void BriskoWelcomeBottomBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // No blur behind windows here: the heads-up material is drawn as its light tint.
  p.fillRect(rect(), QColor(232, 236, 240, 200));
  p.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.5f));
}

}  // namespace korvia
