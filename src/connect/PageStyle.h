#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/StyledView.h"

namespace korvia::pagestyle {

inline QColor rgba(double r, double g, double b, double a = 1.0) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(a));
}

// The glass look: white at 0.55 with a white border at 0.65 and a soft shadow.
inline void glass(ui::StyledView* v, double corner, double shadowOpacity, double blur) {
  v->setCornerRadius(corner);
  v->setBackgroundColor(rgba(1, 1, 1, 0.55));
  v->setBorder(1, rgba(1, 1, 1, 0.65));
  v->setShadow(ui::Shadow{Qt::black, shadowOpacity, QPointF(0, -2), blur * 0.5, std::nullopt});
}

// The pages' light text buttons (Refresh, History, Back).
inline constexpr const char* kSecondaryButtonStyle =
    "QPushButton{background: rgba(255,255,255,140); border: 1px solid rgba(255,255,255,166);"
    "border-radius: 8px; color: rgb(64,64,64); padding: 0 12px;}";

// Room either side of a text button's title on the list and IP/PIN pages: what the search box's
// Connect button leaves (80 wide for a title of about 50 pixels).
inline constexpr int kTextButtonPadding = 15;

// A text button's width from its title in the font it is drawn with (style sheet included): the
// title, the padding either side and a one-pixel border each side, so any title fits.
inline int textButtonWidth(QPushButton* b) {
  b->ensurePolished();
  return QFontMetrics(b->font()).horizontalAdvance(b->text()) + 2 * (kTextButtonPadding + 1);
}

// Lays a page out before it is first shown (callers and tests read its geometry then): each
// layout from the page down, so nested ones work with their parent's new size.
inline void activateLayouts(QWidget* page) {
  std::vector<QWidget*> todo{page};
  for (size_t i = 0; i < todo.size(); ++i) {
    if (QLayout* l = todo[i]->layout()) l->activate();
    for (QObject* child : todo[i]->children())
      if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) todo.push_back(w);
  }
}

// The pages' soft background when the picture is not shipped.
inline void paintPageBackground(QPainter& p, const QRect& r) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor(232, 240, 252));
  g.setColorAt(1, QColor(246, 248, 252));
  p.fillRect(r, g);
}

// The searching animation's four frames: a dot that grows rings.
inline std::vector<QPixmap> searchingFrames() {
  std::vector<QPixmap> frames;
  for (int i = 1; i <= 4; ++i) {
    QPixmap pm(120, 120);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 115, 217));
    p.drawEllipse(QPointF(60, 60), 10, 10);
    for (int ring = 1; ring <= i; ++ring) {
      QColor c(38, 115, 217, 200 - ring * 40);
      p.setPen(QPen(c, 3));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(60, 60), 10 + ring * 11, 10 + ring * 11);
    }
    frames.push_back(pm);
  }
  return frames;
}

}  // namespace korvia::pagestyle
