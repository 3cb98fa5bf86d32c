#pragma once

#include "platform/ui/StyledView.h"

namespace session {

// The home screen's frosted card: translucent white with a white hairline border and a soft
// shadow. Style 0 is the large status card, style 1 an action card, whose tint dims while it is
// pressed. (Qt Widgets has no behind-window blur: the tint alone gives the glass look.)
class ConnectSucGlassCardView : public ui::StyledView {
 public:
  static constexpr double kTint = 0.55;
  static constexpr double kPressedTint = 0.35;

  explicit ConnectSucGlassCardView(double cornerRadius, long style = 0, QWidget* parent = nullptr);

  double briskoCornerRadius() const { return cornerRadius(); }
  long briskoGlassStyle() const { return style_; }
  double briskoShadowSpread() const { return spread_; }
  // Only action cards show a press.
  void connectSuc_setActionPressed(bool pressed);
  double tintAlpha() const { return backgroundColor().alphaF(); }

 private:
  long style_;
  double spread_;
};

}  // namespace session
