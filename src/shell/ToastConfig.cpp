#include "shell/ToastConfig.h"

#include <QApplication>

namespace korvia {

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
  c.backgroundColor = QColor(180, 40, 40);
  return c;
}

ToastConfig ToastConfig::infoConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  return c;
}

ToastConfig ToastConfig::mirrorDeniedConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  c.iconName = "small_error";
  c.backgroundColor = QColor(10, 30, 48);
  c.borderColor = QColor::fromRgbF(1, 1, 1, 0.15f);
  c.font = systemFont(13, QFont::Medium);
  c.duration = 3.0;
  c.showShadow = true;
  c.cornerRadius = 10;
  c.height = 40;
  c.topInset = 12;
  return c;
}

ToastConfig ToastConfig::mirrorConnectedConfigWithText(const std::string& text) {
  ToastConfig c;
  c.text = text;
  c.iconName = "brs_right";
  c.backgroundColor = QColor(10, 30, 48);
  c.borderColor = QColor::fromRgbF(1, 1, 1, 0.15f);
  c.font = systemFont(12, QFont::Medium);
  c.duration = 3.0;
  c.showShadow = false;
  c.cornerRadius = 10;
  c.height = 40;
  c.topInset = 12;
  return c;
}

}  // namespace korvia
