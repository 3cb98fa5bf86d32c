/*
 * Builds the ready-made toast looks that ToastManager can show. Each preset starts from a default
 * ToastConfig and overrides a few fields, so a changed struct default reaches the success, error
 * and info toasts, while mirrorBanner sets its own duration, radius, height and inset. The icon
 * name is more than a picture: ToastManager also picks a slot message's kind by it.
 */
#include "shell/ToastConfig.h"

#include <QApplication>

namespace korvia {

// The cast drops any fraction, so 12.9 gives 12 pixels; Qt accepts only a result above zero.
QFont ToastConfig::systemFont(double size, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(int(size));
  f.setWeight(weight);
  return f;
}

ToastConfig ToastConfig::successConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  c.iconName = "brs_right";
  return c;
}

ToastConfig ToastConfig::errorConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  c.iconName = "small_error";
  c.backgroundColor = ui::theme::color(ui::theme::Role::Danger);
  return c;
}

// Without an icon name the text starts at the left inset, and in a slot the message counts as
// Info.
ToastConfig ToastConfig::infoConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  return c;
}

namespace {

// The banner both mirroring toasts share; they differ in icon, text size and shadow.
ToastConfig mirrorBanner(const std::string& text, const char* iconName, double fontSize,
                         bool showShadow) {
  ToastConfig c;
  c.text = text;
  c.iconName = iconName;
  c.backgroundColor = ui::theme::color(ui::theme::Role::Text);
  // A faint edge of the surface's colour around the dark banner.
  QColor edge = ui::theme::color(ui::theme::Role::Surface);
  edge.setAlphaF(0.15f);
  c.borderColor = edge;
  c.font = ToastConfig::systemFont(fontSize, QFont::Medium);
  c.duration = 3.0;
  c.showShadow = showShadow;
  c.cornerRadius = 10;
  c.height = 40;
  c.topInset = 12;
  return c;
}

}  // namespace

ToastConfig ToastConfig::mirrorDeniedConfigWithText(const std::string& text) {
  return mirrorBanner(text, "small_error", 13, true);
}

ToastConfig ToastConfig::mirrorConnectedConfigWithText(const std::string& text) {
  return mirrorBanner(text, "brs_right", 12, false);
}

}  // namespace korvia
