#pragma once

#include <QPixmap>
#include <filesystem>
#include <string>
#include <vector>

namespace ui {

// The application's images and localisation tables, kept in assets/ (images/<name>.png,
// localization/<language>.json, a JSON object of key to text).
class Assets {
 public:
  // $KORVIA_ASSETS when set, else the folder the program was built with.
  static std::filesystem::path directory();
  static void setDirectory(std::filesystem::path dir);

  // The named image, or a null pixmap when there is none (callers leave their view empty).
  static QPixmap imageNamed(const std::string& name);
};

// Texts by key from the table of the user's language (English when it has none). A key missing
// from the table shows as the key itself.
class Localization {
 public:
  static std::string string(const std::string& key);
  // The text used as a format: each conversion ("%@", "%d", "%ld", "%s", "%lu", ...) in turn
  // takes the next argument as it stands; "%%" is a percent sign; missing arguments stay empty.
  static std::string format(const std::string& key, const std::vector<std::string>& args);
  static std::string applyFormat(const std::string& format, const std::vector<std::string>& args);
  // "en" unless LANGUAGE/LC_ALL/LC_MESSAGES/LANG name another table that exists.
  static std::string language();
  // Forget loaded tables (tests that change the folder or language).
  static void reload();
  static void setLanguage(const std::string& language);
};

inline std::string L(const std::string& key) { return Localization::string(key); }
inline QString LQ(const std::string& key) { return QString::fromStdString(L(key)); }

}  // namespace ui
