#pragma once

#include <QColor>
#include <QFont>
#include <optional>
#include <string>

#include "platform/ui/Theme.h"

namespace korvia {

// One toast's text and look, in the theme's colours. Every field has the value of a fresh
// configuration; the presets change only what they name.
struct ToastConfig {
  bool showShadow = false;
  std::optional<std::string> iconName;
  std::string text;
  QColor backgroundColor = ui::theme::color(ui::theme::Role::Text);
  std::optional<QColor> borderColor;
  QColor textColor = ui::theme::color(ui::theme::Role::Surface);
  QFont font = systemFont(12, QFont::Medium);
  double duration = 4.0;
  double cornerRadius = 10;
  double height = 40;
  double iconSize = 16;
  double topInset = 12;
  double horizontalInset = 14;
  double iconTextSpacing = 8;

  static ToastConfig successConfigWithText(const std::string& text);
  static ToastConfig errorConfigWithText(const std::string& text);
  static ToastConfig infoConfigWithText(const std::string& text);
  static ToastConfig mirrorDeniedConfigWithText(const std::string& text);
  static ToastConfig mirrorConnectedConfigWithText(const std::string& text);

  // The system font at a size in points and a weight.
  static QFont systemFont(double size, QFont::Weight weight);
};

}  // namespace korvia
