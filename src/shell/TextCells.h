#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRectF>
#include <optional>

namespace korvia {

// A wrapping text that centres itself vertically; it always wraps by words, whatever a caller
// asks.
class VerticalTextFieldCell : public QLabel {
 public:
  explicit VerticalTextFieldCell(QWidget* parent = nullptr);
  void setWraps(bool) { setWordWrap(true); }
  bool wraps() const { return wordWrap(); }
  // The text's rectangle in bounds for a text measuring textHeight at the bounds' width; an
  // empty cell (no height) uses the bounds.
  static QRectF titleRectForBounds(const QRectF& bounds, std::optional<double> textHeight);
};

// An editable text centred vertically by its font's ascender and descender, with its own caret
// and background colours.
class CustomTextFieldCell : public QLineEdit {
 public:
  explicit CustomTextFieldCell(QWidget* parent = nullptr);
  void setInsertionPointColor(const QColor& color);
  QColor insertionPointColor() const { return insertionPointColor_; }
  void setViewBackgroundColor(const QColor& color);
  QColor viewBackgroundColor() const { return viewBackgroundColor_; }
  // The frame inset vertically by floor(height / 2 - (ascender + descender)), descender < 0.
  static QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, double ascender,
                                                    double descender);

 private:
  QColor insertionPointColor_;
  QColor viewBackgroundColor_;
};

// A button that shows the pointing hand over its whole area.
class KRPinConnectButton : public QPushButton {
 public:
  explicit KRPinConnectButton(QWidget* parent = nullptr) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
  }
};

}  // namespace korvia
