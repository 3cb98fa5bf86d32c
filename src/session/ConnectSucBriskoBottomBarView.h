#pragma once

#include "platform/ui/BottomBar.h"

namespace session {

// The home screen's bottom bar: the pages' one bottom bar (network, file share, settings).
class ConnectSucBriskoBottomBarView : public ui::BottomBar {
 public:
  explicit ConnectSucBriskoBottomBarView(QWidget* parent = nullptr) : ui::BottomBar(parent) {}
};

}  // namespace session
