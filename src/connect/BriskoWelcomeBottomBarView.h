#pragma once

#include "platform/ui/StyledView.h"

namespace korvia {

// The frosted bar at the bottom of the welcome page: a light translucent material under a white
// veil at half opacity, clipped to its bounds.
class BriskoWelcomeBottomBarView : public ui::StyledView {
 public:
  explicit BriskoWelcomeBottomBarView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvia
