#pragma once

#include "platform/ui/StyledView.h"

namespace session {

// The home screen's thin bottom bar: half-transparent white, clipping what it holds.
class ConnectSucBriskoBottomBarView : public ui::StyledView {
 public:
  explicit ConnectSucBriskoBottomBarView(QWidget* parent = nullptr) : ui::StyledView(parent) {
    QColor c(Qt::white);
    c.setAlphaF(0.5f);
    setBackgroundColor(c);
    setClipsToBounds(true);
  }
};

}  // namespace session
