#include "platform/ui/ScrollArea.h"

#include <QFrame>
#include <QScrollArea>

namespace ui {

QScrollArea* plainScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea{background: transparent;}");
  scroll->viewport()->setAutoFillBackground(false);
  // Only the viewport itself: a bare rule would reach every control in the rows.
  scroll->viewport()->setStyleSheet("#qt_scrollarea_viewport{background: transparent;}");
  return scroll;
}

}  // namespace ui
