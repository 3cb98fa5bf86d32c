/*
 * Sets the environment variable from which Qt picks its platform theme, unless it already holds a
 * non-empty value.
 */
#include "platform/ui/DesktopDialogs.h"

#include <cstdlib>

namespace ui {

void preferDesktopFileChooser() {
  const char* named = std::getenv("QT_QPA_PLATFORMTHEME");
  if (named && *named) return;
  ::setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 1);
}

}  // namespace ui
