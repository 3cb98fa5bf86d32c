#include "session/ConnectSucGlassCardView.h"

#include "session/SessionLook.h"

namespace session {

namespace {
// The theme's surface, translucent.
QColor white(double alpha) { return look::withAlpha(look::surface(), alpha); }
}  // namespace

ConnectSucGlassCardView::ConnectSucGlassCardView(double cornerRadius, long style, QWidget* parent)
    : ui::StyledView(parent), style_(style), spread_(style == 1 ? -2 : -4) {
  setCornerRadius(cornerRadius);
  setBorder(1, white(0.65));
  setBackgroundColor(white(kTint));
  // The shadow is drawn from an outline pulled in by the spread, so it shows mostly below.
  ui::Shadow shadow;
  shadow.color = look::ink();
  if (style == 1) {
    shadow.opacity = 0.05;
    shadow.offset = QPointF(0, -4);
    shadow.radius = 7;
  } else {
    shadow.opacity = 0.12;
    shadow.offset = QPointF(0, -8);
    shadow.radius = 12;
  }
  setShadow(shadow);
}

void ConnectSucGlassCardView::connectSuc_setActionPressed(bool pressed) {
  if (style_ != 1) return;
  setBackgroundColor(white(pressed ? kPressedTint : kTint));
}

}  // namespace session
