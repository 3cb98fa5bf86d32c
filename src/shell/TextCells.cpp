/*
 * Sets up the shell's text widgets and computes, in two static functions without side effects,
 * where text sits vertically in a given frame.
 */
#include "shell/TextCells.h"

#include <cmath>

namespace korvia {

VerticalTextFieldCell::VerticalTextFieldCell(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QRectF VerticalTextFieldCell::titleRectForBounds(const QRectF& bounds,
                                                 std::optional<double> textHeight) {
  if (!textHeight || *textHeight >= bounds.height()) return bounds;
  // Half the spare height goes above: a text 16 high in bounds 40 high at y 0 starts at 12.
  return QRectF(bounds.x(), bounds.y() + (bounds.height() - *textHeight) / 2, bounds.width(),
                *textHeight);
}

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent) : QLineEdit(parent) {}

void CustomTextFieldCell::setInsertionPointColor(const QColor& color) {
  insertionPointColor_ = color;
  QPalette pal = palette();
  pal.setColor(QPalette::Text, color);
  setPalette(pal);
}

void CustomTextFieldCell::setViewBackgroundColor(const QColor& color) {
  viewBackgroundColor_ = color;
  QPalette pal = palette();
  pal.setColor(QPalette::Base, color);
  setPalette(pal);
}

QRectF CustomTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame,
                                                                double ascender, double descender) {
  // For height 30, ascender 12 and descender -3, d is floor(15 - 9) = 6, so a frame at y 0 then
  // runs from 6 to 24.
  double d = std::floor(frame.height() * 0.5 - (ascender + descender));
  return frame.adjusted(0, d, 0, -d);
}

}  // namespace korvia
