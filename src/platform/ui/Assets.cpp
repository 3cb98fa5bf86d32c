/*
 * Finds the asset folder, loads images from it and looks up localised texts. One process-wide
 * state behind a mutex holds an explicitly set folder, the language and the merged text table.
 * Language and table are filled on first use and dropped by a reload or a change of folder. A
 * lookup settles the language first, then builds the table if there is none; formatting passes the
 * text it finds through a separate substitution step.
 */
#include "platform/ui/Assets.h"

#include <QImageReader>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace ui {

namespace {

// An empty optional means "not settled yet", so resetting one makes the next lookup work it out
// again. Hold the mutex while touching the other fields.
struct State {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;
  std::optional<std::string> language;
  std::optional<std::map<std::string, std::string>> table;
};

State& state() {
  static State s;
  return s;
}

// The caller holds the mutex. It is not recursive, so code already under the lock calls this and
// not directory(). Only an explicitly set folder is stored; the other choices are worked out on
// each call.
std::filesystem::path directoryLocked(State& s) {
  if (s.dir) return *s.dir;
  if (const char* env = std::getenv("KORVIA_ASSETS"); env && *env) return env;
  // An installed program uses its own copy; one run from the build tree uses the sources'.
  if (auto installed = foundation::Paths::installedAssetsDir(); !installed.empty()) {
    return installed;
  }
  return KORVIA_ASSETS_DIR;
}

std::map<std::string, std::string> loadTable(const std::filesystem::path& file) {
  std::map<std::string, std::string> table;
  std::ifstream in(file);
  if (!in) return table;
  // With exceptions off, malformed JSON yields a discarded value, which fails the object test
  // below and leaves the table empty.
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) {
    KLOG_WARN("localisation table %s is not a JSON object", file.c_str());
    return table;
  }
  for (auto& [k, v] : json.items()) {
    if (v.is_string()) table[k] = v.get<std::string>();
  }
  return table;
}

std::string languageFromEnvironment(const std::filesystem::path& dir) {
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // The first non-empty variable decides alone; the later ones are not consulted even if it
    // names no existing table.
    if (!v || !*v) continue;
    std::string code(v);
    code = code.substr(0, code.find_first_of(":._@"));
    if (code == "C" || code == "POSIX") return "en";
    // "de_AT.UTF-8" was cut to "de" above, while "pt-BR" stays whole, so it tries pt-BR.json and
    // then pt.json.
    for (const std::string& candidate : {code, code.substr(0, 2)}) {
      if (std::filesystem::exists(dir / "localization" / (candidate + ".json"))) return candidate;
    }
    return "en";
  }
  return "en";
}

}  // namespace

std::filesystem::path Assets::directory() {
  std::lock_guard lock(state().mutex);
  return directoryLocked(state());
}

void Assets::setDirectory(std::filesystem::path dir) {
  std::lock_guard lock(state().mutex);
  state().dir = std::move(dir);
  state().table.reset();
  state().language.reset();
}

QPixmap Assets::imageNamed(const std::string& name) {
  auto file = directory() / "images" / (name + ".png");
  QPixmap pixmap;
  if (!pixmap.load(QString::fromStdString(file.string()))) return QPixmap();
  return pixmap;
}

std::string Localization::language() {
  std::lock_guard lock(state().mutex);
  auto& s = state();
  if (!s.language) s.language = languageFromEnvironment(directoryLocked(s));
  return *s.language;
}

void Localization::setLanguage(const std::string& language) {
  std::lock_guard lock(state().mutex);
  state().language = language;
  state().table.reset();
}

void Localization::reload() {
  std::lock_guard lock(state().mutex);
  state().table.reset();
  state().language.reset();
}

std::string Localization::string(const std::string& key) {
  // language() takes the same mutex, so it must return before the lock below, or this thread would
  // block itself.
  std::string lang = language();
  std::lock_guard lock(state().mutex);
  auto& s = state();
  if (!s.table) {
    auto dir = directoryLocked(s) / "localization";
    s.table = loadTable(dir / "en.json");
    if (lang != "en") {
      // Laid over the English entries, so a key the translation lacks still shows its English
      // text.
      for (auto& [k, v] : loadTable(dir / (lang + ".json"))) (*s.table)[k] = v;
    }
  }
  auto it = s.table->find(key);
  return it == s.table->end() ? key : it->second;
}

std::string Localization::format(const std::string& key, const std::vector<std::string>& args) {
  return applyFormat(string(key), args);
}

std::string Localization::applyFormat(const std::string& fmt,
                                      const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Skip flags, width, precision and length up to the conversion letter.
    size_t j = i + 1;
    // Only the position matters, not the width or type: "%5.2f of %@" with "3" and "7" gives "3 of
    // 7".
    while (j < fmt.size() &&
           std::string_view("-+ #0123456789.hlqLzjt").find(fmt[j]) != std::string_view::npos) {
      ++j;
    }
    // No conversion letter follows, so the rest is copied unchanged: "100%" stays "100%".
    if (j >= fmt.size()) {
      out += fmt.substr(i);
      break;
    }
    if (next < args.size()) out += args[next];
    ++next;
    i = j;
  }
  return out;
}

}  // namespace ui
