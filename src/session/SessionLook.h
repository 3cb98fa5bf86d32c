#pragma once

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <string>

#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"

// The connected screens' names for the theme's colours, and the pictures they show, so no
// screen here holds a colour of its own.
namespace session::look {

using Role = ui::theme::Role;

inline QColor ink() { return ui::theme::color(Role::Text); }
inline QColor muted() { return ui::theme::color(Role::TextSecondary); }
inline QColor surface() { return ui::theme::color(Role::Surface); }
inline QColor surfaceAlt() { return ui::theme::color(Role::SurfaceAlt); }
inline QColor border() { return ui::theme::color(Role::Border); }
inline QColor accent() { return ui::theme::color(Role::Accent); }
inline QColor onAccent() { return ui::theme::color(Role::OnAccent); }
inline QColor danger() { return ui::theme::color(Role::Danger); }
inline QColor dangerSoft() { return ui::theme::color(Role::DangerSoft); }
inline QColor success() { return ui::theme::color(Role::Success); }
inline QColor warning() { return ui::theme::color(Role::Warning); }
inline QColor window() { return ui::theme::color(Role::Window); }

inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

using ui::theme::css;

// The named picture scaled down to fit `size`, or the theme's stand-in where the image set has
// none (the receiver a display, this computer a laptop).
inline QPixmap picture(const std::string& name, QSize size, double ratio = 2.0) {
  QPixmap image = ui::Assets::imageNamed(name);
  if (!image.isNull()) {
    QPixmap scaled = image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
  }
  QPixmap drawn(size * ratio);
  drawn.setDevicePixelRatio(ratio);
  drawn.fill(Qt::transparent);
  QPainter p(&drawn);
  ui::theme::paintPlaceholder(p, QRectF(QPointF(0, 0), QSizeF(size)), QString::fromStdString(name));
  return drawn;
}

}  // namespace session::look
