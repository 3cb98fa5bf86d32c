#pragma once

#include <memory>
#include <string>

class QMainWindow;
class QMenu;
class QWidget;

namespace ui {
class StatusItem;
}

namespace korvia {

class IgnoreMouseView;

// The process-wide objects of the user interface: the only main window, the device-search page,
// the status item with its two images, and the overlay that blocks the mouse over the main
// window. Main thread only.
class KorviaGlobalUI {
 public:
  static constexpr const char* kStatusImageNormal = "icon_Korvia_normal";
  static constexpr const char* kStatusImageActive = "icon_Korvia_active";

  // The first window stays; a null one is ignored.
  static void setOnlyWindow(QMainWindow* window);
  static QMainWindow* getOnlyWindow();
  static void setSearchView(QWidget* view);
  static QWidget* getSearchView();
  // Replaces the main window's content view; the previous one is taken out (not destroyed:
  // pages belong to their controllers). Null takes the content out.
  static void setContentView(QWidget* view);
  static QWidget* contentView();

  // Creates the status item with the menu, showing the normal image.
  static void initStatusItem(QMenu* menu);
  static ui::StatusItem* statusItem();
  // Shows one of the two status images by name. The casting flag's setter calls it (on the
  // main queue) with the active image exactly when casting.
  static void setStatusImage(const std::string& name);

  // Lays the mouse-blocking overlay over the main window's content (YES) or takes it away.
  static void setIgnoreWindowMouseEvent(bool ignore);
  static IgnoreMouseView* ignoreMouseView();

  // Drops every object (tests, and the end of the application).
  static void reset();
};

}  // namespace korvia
