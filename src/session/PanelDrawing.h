#pragma once

#include <functional>

class QColor;
class QLabel;
class QPainter;
class QPixmap;
class QWidget;

// Small drawing helpers the session's panels share.
namespace session::panel {
// A label in a pixel-sized font and a text colour of its own.
QLabel* label(QWidget* parent, int pixelSize, const QColor& colour, bool bold = false);
// A picture of w x h points drawn at twice the resolution, for images the image set lacks.
QPixmap drawn(int w, int h, const std::function<void(QPainter&)>& draw);
}  // namespace session::panel
