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
#include "platform/ui/Theme.h"

namespace korvia::pagestyle {

using ui::theme::Role;

// A theme colour at another opacity (veils and soft fills over the page).
inline QColor withAlpha(Role role, double alpha) {
  QColor c = ui::theme::color(role);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// A card or box on the page: the theme's surface with its border and a soft shadow.
inline void card(ui::StyledView* v, double corner, double shadowOpacity, double blur) {
  v->setCornerRadius(corner);
  v->setBackgroundColor(ui::theme::color(Role::Surface));
  v->setBorder(1, ui::theme::color(Role::Border));
  v->setShadow(
      ui::Shadow{ui::theme::color(Role::Text), shadowOpacity, QPointF(0, -2), blur * 0.5, {}});
  v->setProperty("korviaBackground", ui::theme::color(Role::Surface));
}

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

// The searching animation's four frames: a dot that grows rings, in the accent colour.
inline std::vector<QPixmap> searchingFrames() {
  std::vector<QPixmap> frames;
  const QColor accent = ui::theme::color(Role::Accent);
  for (int i = 1; i <= 4; ++i) {
    QPixmap pm(120, 120);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QPointF(60, 60), 10, 10);
    for (int ring = 1; ring <= i; ++ring) {
      QColor c = accent;
      c.setAlpha(200 - ring * 40);
      p.setPen(QPen(c, 3));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(60, 60), 10 + ring * 11, 10 + ring * 11);
    }
    frames.push_back(pm);
  }
  return frames;
}

}  // namespace korvia::pagestyle
