#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace korvia {

// The menu operations the device-list page, the IP/PIN page and the connected screen share:
// export the logs (the connected screen fetches the receiver's log first), About, rename this
// computer, the cast-request answer, keep aspect ratio, touch back, whether receivers may control
// this computer at all, and the settings button.
// A screen makes one, hands it its view, and attaches menu() where it shows its menu.
// Everything runs on the main thread.
class KRPageMenu {
 public:
  enum class Screen { DeviceList, IpPin, Connected };
  // A receiver log of this size or less is no log (an empty or error answer).
  static constexpr size_t kMinServerLogBytes = 512;

  struct Hooks {
    std::function<void(QWidget* over)> showAbout;       // the About window
    std::function<void(QWidget* anchor)> showSettings;  // the settings panel
    // Shows the log folder to the user; by default the desktop's file manager opens it.
    std::function<void(const std::filesystem::path& folder)> revealFolder;
    // The archive is written or has failed (main queue).
    std::function<void(bool ok, const std::filesystem::path& archive)> archiveDone;
    int64_t serverLogPort = 8000;
  };

  KRPageMenu(Screen screen, QWidget* view, Hooks hooks);
  // Makes the menu for a screen and opens it from the view's context menu (right click).
  static std::unique_ptr<KRPageMenu> attachAsContextMenu(Screen screen, QWidget* view, Hooks hooks);
  static std::unique_ptr<KRPageMenu> attachAsContextMenu(Screen screen, QWidget* view) {
    return attachAsContextMenu(screen, view, Hooks());
  }
  ~KRPageMenu();
  KRPageMenu(const KRPageMenu&) = delete;
  KRPageMenu& operator=(const KRPageMenu&) = delete;

  // The settings button's anchors in order of preference (the first that exists is used; the
  // view when none does).
  void setSettingsAnchors(std::vector<QPointer<QWidget>> anchors) { anchors_ = std::move(anchors); }
  // The screen's menu; its actions are named after the operations and follow the settings.
  QMenu* menu();
  QAction* action(const std::string& name) const;

  void logMenuItemAction();
  // Reveals the folder, then zips it in the background into "<bundle>ClientLog-<time>.zip"
  // inside it; returns the archive's path.
  std::filesystem::path createZipLog(const std::filesystem::path& folder);
  void aboutMenuItemAction();
  void nameMenuItemAction();
  void castRequest_autoAcceptMenuItemAction();
  void castRequest_needAuthMenuItemAction();
  void maintainAspectRatioAction();
  void touchBackAction();
  // Gives or takes back the user's grant that lets receivers control this computer.
  void allowBackControlAction();
  // The screen's own settings button (showView_/searchView_/connectView_buttonExpand...).
  void buttonExpand_mouseDownOperator();

  // The log folder every export packs.
  static std::filesystem::path logFolder();

 private:
  void refreshChecks();
  void receivedServerLog(const std::filesystem::path& folder, const std::filesystem::path& path,
                         const std::optional<std::string>& data);

  Screen screen_;
  QPointer<QWidget> view_;
  Hooks hooks_;
  std::vector<QPointer<QWidget>> anchors_;
  std::unique_ptr<QMenu> menu_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
