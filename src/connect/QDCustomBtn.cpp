/*
 * Draws a button from stored values and turns a press and release into one call of its action.
 * Setters store a changed value and ask for a repaint; paintEvent then takes the colours, font and
 * title from currentLook(), the outline from shapePath() and the title's place from titleRect().
 * The mouse handlers go through pressAt() and releaseAt(), which flip mouseDown_, the flag that
 * brings in the pressed look.
 */
#include "connect/QDCustomBtn.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace korvia {

QDCustomBtn::QDCustomBtn(QWidget* parent) : QWidget(parent) {}

// Without a parent nothing is counted or repainted, but the setter has already stored its value,
// so a later paint shows it.
void QDCustomBtn::setNeedsDisplay() {
  if (!parentWidget()) return;
  ++redraws_;
  update();
}

// The return leaves the whole setter, so an unchanged value asks for no repaint. An optional that
// is still empty differs from any value, so its first setting counts.
#define KR_SET(member, value)    \
  do {                           \
    if (member == value) return; \
    member = value;              \
    setNeedsDisplay();           \
  } while (0)

void QDCustomBtn::setRectCorners(int corners) { KR_SET(rectCorners_, corners); }
void QDCustomBtn::setRadius(double radius) { KR_SET(radius_, radius); }
void QDCustomBtn::setDefaultTitle(const QString& t) { KR_SET(defaultTitle_, t); }
void QDCustomBtn::setSelectedTitle(const QString& t) { KR_SET(selectedTitle_, t); }
void QDCustomBtn::setDefaultTitleColor(const QColor& c) { KR_SET(defaultTitleColor_, c); }
void QDCustomBtn::setSelectedTitleColor(const QColor& c) { KR_SET(selectedTitleColor_, c); }
void QDCustomBtn::setDefaultFont(const QFont& f) { KR_SET(defaultFont_, f); }
void QDCustomBtn::setSelectedFont(const QFont& f) { KR_SET(selectedFont_, f); }
void QDCustomBtn::setDefaultBackgroundColor(const QColor& c) { KR_SET(defaultBackgroundColor_, c); }
void QDCustomBtn::setSelectedBackgroundColor(const QColor& c) {
  KR_SET(selectedBackgroundColor_, c);
}
void QDCustomBtn::setTextAlignment(int alignment) { KR_SET(textAlignment_, alignment); }
void QDCustomBtn::setTextUnderLineStyle(int style) { KR_SET(textUnderLineStyle_, style); }

#undef KR_SET

// Only the cursor changes, so no repaint is requested.
void QDCustomBtn::setIsHandCursor(bool on) {
  isHandCursor_ = on;
  if (on) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

QDCustomBtn::Look QDCustomBtn::currentLook() const {
  // Each part falls back on its own: with just a pressed title set, a pressed button shows that
  // title in the default font and colours. The test is for a value being set, so an empty title
  // counts as one.
  auto pick = [this](const auto& selected, const auto& normal) {
    return mouseDown_ && selected ? selected : normal;
  };
  Look look;
  auto title = pick(selectedTitle_, defaultTitle_);
  auto font = pick(selectedFont_, defaultFont_);
  auto color = pick(selectedTitleColor_, defaultTitleColor_);
  auto background = pick(selectedBackgroundColor_, defaultBackgroundColor_);
  look.title = title ? *title : QString::fromUtf8("按钮");
  if (font) {
    look.font = *font;
  } else {
    look.font = QApplication::font();
    look.font.setPixelSize(17);
  }
  look.titleColor = color ? *color : QColor(Qt::black);
  look.backgroundColor = background ? *background : QColor(Qt::transparent);
  return look;
}

QPainterPath QDCustomBtn::shapePath(const QRectF& r, int corners, double radius) {
  QPainterPath path;
  if (corners == 0) {
    path.addRect(r);
    return path;
  }
  // Here -1 stands for all four corners; other non-zero values are read as bits below.
  if (corners == -1) {
    path.addRoundedRect(r, radius, radius);
    return path;
  }
  auto rad = [&](int bit) { return (corners & bit) ? radius : 0.0; };
  double tl = rad(kTopLeft), tr = rad(kTopRight), bl = rad(kBottomLeft), br = rad(kBottomRight);
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  // Qt counts angles anticlockwise from three o'clock, so 90 with a sweep of -90 runs clockwise
  // from the circle's top to its right. With the right edge at 100 and a radius of 8, the line
  // above stops at 92, the middle of a box from 84 to 100, where the arc begins.
  if (tr > 0) path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
  path.closeSubpath();
  return path;
}

// A 50 by 20 title in an 80 by 36 button gets y 8, and x 0, 15 or 30 for left, centred or right.
QRectF QDCustomBtn::titleRect(const QSizeF& b, const QSizeF& t, int alignment) {
  double y = (b.height() - t.height()) / 2;
  double x = alignment == 0   ? 0
             : alignment == 1 ? (b.width() - t.width()) / 2
                              : b.width() - t.width();
  return QRectF(QPointF(x, y), t);
}

void QDCustomBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Look look = currentLook();
  QPainterPath shape = shapePath(QRectF(rect()), rectCorners_, radius_);
  p.fillPath(shape, look.backgroundColor);
  QFont font = look.font;
  font.setUnderline(textUnderLineStyle_ == 1 || textUnderLineStyle_ == 2);
  font.setStrikeOut(textUnderLineStyle_ == 3 || textUnderLineStyle_ == 4);
  p.setFont(font);
  p.setPen(look.titleColor);
  QFontMetricsF fm(font);
  // The huge height lets the title wrap at the button's width without a limit on lines. Alignment
  // then moves the measured block as a whole; wrapped lines still start at its left edge.
  QRectF bounding = fm.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap, look.title);
  QRectF target = titleRect(size(), bounding.size(), textAlignment_);
  p.drawText(target, Qt::TextWordWrap, look.title);
}

// A press outside leaves mouseDown_ false, so the release that follows does nothing.
void QDCustomBtn::pressAt(QPointF point) {
  if (!rect().contains(point.toPoint())) return;
  mouseDown_ = true;
  setNeedsDisplay();
}

void QDCustomBtn::releaseAt(QPointF point) {
  if (!mouseDown_) return;
  // Cleared before the action runs, so the action sees the button as released. A release outside
  // also ends the pressed look, but without the action.
  mouseDown_ = false;
  setNeedsDisplay();
  if (rect().contains(point.toPoint()) && action_) action_(*this);
}

void QDCustomBtn::mousePressEvent(QMouseEvent* event) { pressAt(event->position()); }
void QDCustomBtn::mouseReleaseEvent(QMouseEvent* event) { releaseAt(event->position()); }

}  // namespace korvia
