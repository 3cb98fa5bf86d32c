/*
 * Reduces a captured window list to the entries a user can pick for sharing. A window has to pass
 * the table's tests on owner, title, layer, size and class; survivors with the same application
 * and title are then merged into one entry. Nothing is kept between calls except the constant
 * default table, so the result depends only on the arguments.
 */
#include "cast/preview/ShareableWindowFilter.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/foundation/Log.h"

namespace cast {

const WindowFilterTable& WindowFilterTable::standard() {
  static const WindowFilterTable table{
      // Docks, panels and menu bars standing in for the Dock, the menu bar and Control Center.
      {"Plank", "Cairo-dock", "Latte-dock", "Docky", "Xfce4-panel", "Mate-panel", "Lxpanel",
       "Tint2", "Polybar", "Gnome-panel", "Plasmashell"},
      "GoldenDict",
  };
  return table;
}

int windowLayer(std::string_view type) {
  // The layers of the table in the header, by EWMH window type.
  static constexpr std::pair<std::string_view, int> kLayers[] = {
      {"normal", 0},
      {"dialog", 0},
      {"utility", 3},
      {"toolbar", 3},
      {"desktop", -2147483624},
      {"dock", 20},
      {"menu", 101},
      {"dropdown_menu", 101},
      {"popup_menu", 101},
      {"combo", 101},
      {"tooltip", 500},
      {"notification", 500},
      {"dnd", 500},
      {"splash", 1000},
  };
  for (const auto& [name, layer] : kLayers) {
    if (name == type) return layer;
  }
  return 0;  // no type, or one this table does not know: an ordinary window
}

bool isShareableCandidate(const capture::WindowInfo& w, int ownPid,
                          const WindowFilterTable& table) {
  // The exception waives only the on-screen and title tests; the process, layer, size and class
  // tests still apply. The emptiness check keeps a table without such a class from matching
  // windows whose appId is empty.
  const bool exception = !table.alwaysOfferedClass.empty() && w.appId == table.alwaysOfferedClass;
  if (!w.onScreen && !exception) return false;
  if (w.pid == ownPid) return false;
  if (w.title.empty() && !exception) return false;
  const int layer = windowLayer(w.windowType);
  // With the default 0..10, a utility window (3) passes, while a dock (20) and the desktop
  // (negative) fail.
  if (layer < table.lowestLayer || layer > table.highestLayer) return false;
  if (w.frame.width < table.minimumSide || w.frame.height < table.minimumSide) return false;
  return std::find(table.excludedClasses.begin(), table.excludedClasses.end(), w.appId) ==
         table.excludedClasses.end();
}

std::vector<WindowDescription> shareableWindows(const std::vector<capture::WindowInfo>& windows,
                                                int ownPid, const WindowFilterTable& table) {
  std::map<std::string, size_t> index;
  std::vector<WindowDescription> out;
  for (const auto& w : windows) {
    // Logging precedes the filter, so rejected windows are logged too. Its 150 limit is separate
    // from minimumSide.
    if (w.pid != ownPid && w.frame.width > 150 && w.frame.height > 150) {
      KLOG_INFO("[WindowLog] ID:%u, AppName:%s, BundleID:%s, Title:%s, Layer:%ld, isOnScreen:%d",
                w.id, w.appName.c_str(), w.appId.c_str(), w.title.c_str(),
                long(windowLayer(w.windowType)), int(w.onScreen));
    }
    if (!isShareableCandidate(w, ownPid, table)) continue;
    WindowDescription d{w.id, w.title, w.appName.empty() ? w.title : w.appName, w.appId,
                        w.frame.width * w.frame.height};
    const std::string key = w.appId + "-" + w.title;
    auto it = index.find(key);
    if (it == index.end()) {
      // A position is stored, not a pointer, because growing the vector would move its elements.
      index.emplace(key, out.size());
      out.push_back(std::move(d));
    } else if (out[it->second].area < d.area) {
      // Replacing in place keeps the first-seen order: areas 40000, 90000, 90000 under one key
      // leave the second window in the first one's slot.
      out[it->second] = std::move(d);
    }
  }
  return out;
}

}  // namespace cast
