#pragma once

class QScrollArea;
class QWidget;

namespace ui {

// A vertical scroll area that draws nothing of its own, so its rows stand on the colour of the
// page or window around it; its contents take its width.
QScrollArea* plainScrollArea(QWidget* parent = nullptr);

}  // namespace ui
