#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>

class QLabel;

namespace session {

class ConnectSucGlassCardView;

// The invisible button over an action card: the whole card is its face. While it is held the
// card's tint, its title, subtitle and icon dim; letting go (inside or out) restores them.
class ConnectSucActionCardButton : public QPushButton {
 public:
  explicit ConnectSucActionCardButton(QWidget* parent = nullptr);

  void link(ConnectSucGlassCardView* card, QLabel* title, QLabel* subtitle, QLabel* icon,
            const QColor& titleColor, const QColor& subtitleColor);
  void connectSuc_updatePressedAppearance(bool pressed);
  bool briskoShowsPressedAppearance() const { return pressed_; }

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QLabel* iconView() const { return icon_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<ConnectSucGlassCardView> card_;
  QPointer<QLabel> title_;
  QPointer<QLabel> subtitle_;
  QPointer<QLabel> icon_;
  QColor normalTitleColor_;
  QColor normalSubtitleColor_;
  bool pressed_ = false;
};

}  // namespace session
