#include "session/ConnectSucActionCardButton.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

#include "platform/ui/FocusMark.h"
#include "platform/ui/Label.h"
#include "session/ConnectSucGlassCardView.h"

namespace session {

namespace {
constexpr double kDimmed = 0.35;
}  // namespace

ConnectSucActionCardButton::ConnectSucActionCardButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // Reachable by Tab, with a ring while it has the focus.
  ui::markKeyboardFocus(this);
}

void ConnectSucActionCardButton::link(ConnectSucGlassCardView* card, QLabel* title,
                                      QLabel* subtitle, QLabel* icon, const QColor& titleColor,
                                      const QColor& subtitleColor) {
  card_ = card;
  title_ = title;
  subtitle_ = subtitle;
  icon_ = icon;
  normalTitleColor_ = titleColor;
  normalSubtitleColor_ = subtitleColor;
}

void ConnectSucActionCardButton::connectSuc_updatePressedAppearance(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  if (card_) card_->connectSuc_setActionPressed(pressed);
  QColor title = normalTitleColor_;
  QColor subtitle = normalSubtitleColor_;
  if (pressed) {
    title.setAlphaF(float(kDimmed));
    subtitle.setAlphaF(float(kDimmed));
  }
  ui::setTextColour(title_, title);
  ui::setTextColour(subtitle_, subtitle);
  if (icon_) {
    if (pressed) {
      auto* effect = new QGraphicsOpacityEffect(icon_);
      effect->setOpacity(kDimmed);
      icon_->setGraphicsEffect(effect);
    } else {
      icon_->setGraphicsEffect(nullptr);
    }
  }
}

void ConnectSucActionCardButton::mousePressEvent(QMouseEvent* event) {
  connectSuc_updatePressedAppearance(true);
  QPushButton::mousePressEvent(event);
}

void ConnectSucActionCardButton::mouseReleaseEvent(QMouseEvent* event) {
  // The release reaches the button wherever it happens; the click is sent only inside. The
  // action may take the screen down with the button.
  QPointer<ConnectSucActionCardButton> self(this);
  QPushButton::mouseReleaseEvent(event);
  if (self) connectSuc_updatePressedAppearance(false);
}

void ConnectSucActionCardButton::paintEvent(QPaintEvent*) {
  // No face of its own: the card under it is what the user sees.
}

}  // namespace session
