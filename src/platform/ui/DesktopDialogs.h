#pragma once

namespace ui {

// Called before the application object is made. Qt's platform theme for the desktop portal,
// unless the user names a theme of their own (QT_QPA_PLATFORMTHEME): it keeps the theme Qt would
// have taken for the desktop under it and shows the portal's file chooser, the desktop's own,
// where the session has one; Qt's own dialog stays where there is none (or where the theme's
// plugin is not installed, when Qt takes the desktop's theme as before).
void preferDesktopFileChooser();

}  // namespace ui
