#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace ui {

// A drop shadow as the screens give it: offset with y upwards (so (0, -4) falls below the view).
struct Shadow {
  QColor color = Qt::black;
  double opacity = 0;
  QPointF offset;
  double radius = 0;
  // The outline that casts the shadow; the view's rounded rectangle when absent.
  std::optional<QPainterPath> path;
};

// A view with the look of a layer: background colour with alpha, corner radius, border,
// clipping of its children to the rounded outline, and a shadow. Every property is readable,
// so tests check the look without painting.
class StyledView : public QWidget {
 public:
  explicit StyledView(QWidget* parent = nullptr);

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  void setBorder(double width, const QColor& color);
  double borderWidth() const { return borderWidth_; }
  QColor borderColor() const { return borderColor_; }
  void setClipsToBounds(bool clips);
  bool clipsToBounds() const { return clips_; }
  void setShadow(std::optional<Shadow> shadow);
  const std::optional<Shadow>& shadow() const { return shadow_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateMask();

  QColor background_ = Qt::transparent;
  double radius_ = 0;
  double borderWidth_ = 0;
  QColor borderColor_ = Qt::transparent;
  bool clips_ = false;
  std::optional<Shadow> shadow_;
};

}  // namespace ui
