#pragma once

#include <QColor>
#include <QPixmap>
#include <optional>

namespace ui {

// The colour the desktop's status area wants its icons drawn in, from what the desktop says of
// its panel:
// 1. the tray's own foreground, where an X11 tray publishes it (_NET_SYSTEM_TRAY_COLORS, as the
//    GNOME, Xfce and MATE panels' trays do);
// 2. else a light ink where the desktop's palette is dark (ui::theme::desktopPalette), so the
//    panel is taken to be dark too;
// 3. else nothing: the icon as drawn (a dark glyph, for a light panel).
std::optional<QColor> panelInk();

// A glyph drawn in one colour (its alpha is its shape) drawn in `ink` instead, at every pixel
// ratio it has.
QPixmap inked(const QPixmap& glyph, const QColor& ink);

}  // namespace ui
