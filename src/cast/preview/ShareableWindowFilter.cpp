#include "cast/preview/ShareableWindowFilter.h"

#include <algorithm>
#include <map>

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
  if (type.empty() || type == "normal" || type == "dialog") return 0;
  if (type == "utility" || type == "toolbar") return 3;
  if (type == "desktop") return -2147483624;
  if (type == "dock") return 20;
  if (type == "menu" || type == "dropdown_menu" || type == "popup_menu" || type == "combo")
    return 101;
  if (type == "tooltip" || type == "notification" || type == "dnd") return 500;
  if (type == "splash") return 1000;
  return 0;
}

bool isShareableCandidate(const capture::WindowInfo& w, int ownPid,
                          const WindowFilterTable& table) {
  const bool exception = !table.alwaysOfferedClass.empty() && w.appId == table.alwaysOfferedClass;
  if (!w.onScreen && !exception) return false;
  if (w.pid == ownPid) return false;
  if (w.title.empty() && !exception) return false;
  const int layer = windowLayer(w.windowType);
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
      index.emplace(key, out.size());
      out.push_back(std::move(d));
    } else if (out[it->second].area < d.area) {
      out[it->second] = std::move(d);
    }
  }
  return out;
}

}  // namespace cast
