#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "connect/WelcomeViewController.h"
#include "platform/foundation/NotificationCenter.h"

class QAction;
class QMainWindow;
class QMenu;
class QObject;

namespace foundation {
class Timer;
}

namespace korvia {

class AppServices;
class UpdateDetailDialog;
class SearchDeviceViewController;
class ShowDeviceViewController;

// Decides what happens, in which order, from start-up until the process ends; owns the main
// window, the main menu and the status item's menu, and is the welcome page's delegate.
class AppDelegate : public WelcomeViewControllerDelegate {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr const char* kKeepAwakeReason = "Korvia cast screen";
  // The names the two searches for receivers go by (discovery's log says who stops).
  static constexpr const char* kListPageSearch = "the list page";
  static constexpr const char* kPickerSearch = "the picker";

  explicit AppDelegate(AppServices& services);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // How the application is asked to end (the application quits its event loop; tests record).
  void setTerminateHandler(std::function<void()> handler) { terminate_ = std::move(handler); }

  // Returns false when this copy must end at once (another copy runs).
  bool applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  // Runs once, however termination was asked for.
  void applicationWillTerminate();
  // Gives the system's sound back: during a cast, the output saved when it began becomes the
  // default output again. The first step of every shut-down, and the one step a second
  // termination signal still waits for; safe from any thread, and harmless to repeat.
  void restoreAudioOutput();
  bool applicationShouldHandleReopen();

  void showMainWindow();
  // The main window's close button. With a status area the window hides (the status item
  // brings it back); without one nothing could bring it back, so closing quits as Quit does,
  // asking first while a receiver is connected. True when the window may close.
  bool windowShouldClose();
  void showHideWindow() { showMainWindow(); }
  void appQuit();
  void terminateSelf();
  void checkLocationTips();
  // The automatic check found an update: shows the dialog unless the user cancelled it less
  // than three days ago (an update the service marks immediate shows all the same).
  void popUpdateDialog(const std::string& text, bool immediate);
  void StartUpdate();
  UpdateDetailDialog* updateDialog() const { return updateDialog_.get(); }

  void welcomeViewControllerDidTapGetStarted(WelcomeViewController& page) override;
  void welcomeViewControllerDidTapSettings(WelcomeViewController& page,
                                           const WelcomeEvent& event) override;

  // Main menu.
  void initMenus();
  void initSatausItem();
  void castRequestSetChange();
  void maintainAspectRatioSetChange();
  void touchBackSetChange();
  void remoteControlAllowedChange();
  void aboutClickAction();
  void deviceNameClickAction();
  void castRequestSub_autoAcceptClickAction();
  void castRequestSub_needAuthClickAction();
  void maintainAspectRatio();
  void touchBackAction();
  // Allow Remote Control: the user gives or takes back the grant that lets receivers control
  // this computer (`input::InputPermission`); its mark follows the grant wherever it changes.
  void allowBackControlClickAction();

  QMainWindow* window() const { return window_.get(); }
  WelcomeViewController* welcomeViewController() const { return welcome_.get(); }
  ShowDeviceViewController* showDeviceViewController() const { return listPage_.get(); }
  SearchDeviceViewController* searchDeviceViewController() const { return searchPage_.get(); }
  QMenu* statusMenu() const { return statusMenu_.get(); }
  // Main-menu items by outlet name ("castRequest_subMenuAutoAccept", "touchBack", ...).
  QAction* menuItem(const std::string& outlet) const;

 private:
  void addListen();
  void buildMainMenu();
  void applyCastRequestValue(bool storeWhenAbsent);

  AppServices& services_;
  std::function<void()> terminate_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<QObject> closeWatch_;
  std::unique_ptr<WelcomeViewController> welcome_;
  // The pages before a connection: the IP/PIN page and the list page that owns the connect flow.
  std::unique_ptr<SearchDeviceViewController> searchPage_;
  std::unique_ptr<ShowDeviceViewController> listPage_;
  std::unique_ptr<QMenu> statusMenu_;
  std::vector<std::pair<std::string, QAction*>> items_;
  std::vector<foundation::Observation> observers_;
  std::shared_ptr<foundation::Timer> locationTimer_;
  std::unique_ptr<UpdateDetailDialog> updateDialog_;
  std::atomic<bool> terminated_{false};
};

}  // namespace korvia
