#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>

namespace korvia {

// A button drawn entirely in code: a chosen set of rounded corners, separate looks for normal
// and pressed, a decorated title, and an optional pointing hand. Its action runs on a release
// inside after a press inside.
class QDCustomBtn : public QWidget {
 public:
  // rectCorners bits (the top is the top as seen).
  static constexpr int kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8;

  struct Look {
    QString title;
    QFont font;
    QColor titleColor;
    QColor backgroundColor;
    QPixmap backgroundImage;
  };

  explicit QDCustomBtn(QWidget* parent = nullptr);

  void setRectCorners(int corners);
  int rectCorners() const { return rectCorners_; }
  void setRadius(double radius);
  double radius() const { return radius_; }
  void setDefaultTitle(const QString& t);
  void setSelectedTitle(const QString& t);
  void setDefaultTitleColor(const QColor& c);
  void setSelectedTitleColor(const QColor& c);
  void setDefaultFont(const QFont& f);
  void setSelectedFont(const QFont& f);
  void setDefaultBackgroundColor(const QColor& c);
  void setSelectedBackgroundColor(const QColor& c);
  void setTextAlignment(int alignment);  // 0 left, 1 centred, other right
  int textAlignment() const { return textAlignment_; }
  void setTextUnderLineStyle(int style);  // 0 none, 1 single, 2 double underline, 3/4 strike
  int textUnderLineStyle() const { return textUnderLineStyle_; }
  void setIsHandCursor(bool on);
  void setAction(std::function<void(QDCustomBtn&)> action) { action_ = std::move(action); }
  bool isMouseDown() const { return mouseDown_; }
  QString defaultTitle() const { return defaultTitle_.value_or(QString()); }

  // The look drawn now: the pressed look's values where set while pressed, the defaults
  // otherwise; then "按钮", the system font at 17 and black for what is still missing.
  Look currentLook() const;
  // The outline filled with the background.
  static QPainterPath shapePath(const QRectF& bounds, int corners, double radius);
  // Where a title of the given size goes in the bounds.
  static QRectF titleRect(const QSizeF& bounds, const QSizeF& text, int alignment);
  // Redraws asked for while in a view hierarchy (tests count them).
  int redrawRequests() const { return redraws_; }

  // Press and release at a point of the button, as the mouse handlers pass them on.
  void pressAt(QPointF point);
  void releaseAt(QPointF point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setNeedsDisplay();

  int rectCorners_ = 0;
  double radius_ = 0;
  std::optional<QString> defaultTitle_, selectedTitle_;
  std::optional<QColor> defaultTitleColor_, selectedTitleColor_;
  std::optional<QFont> defaultFont_, selectedFont_;
  std::optional<QColor> defaultBackgroundColor_, selectedBackgroundColor_;
  int textAlignment_ = 0;
  int textUnderLineStyle_ = 0;
  bool isHandCursor_ = false;
  bool mouseDown_ = false;
  int redraws_ = 0;
  std::function<void(QDCustomBtn&)> action_;
};

}  // namespace korvia
