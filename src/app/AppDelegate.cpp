#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "app/AppServices.h"
#include "app/ConnectedScreenParts.h"
#include "cast/preview/KRScreenPreviewSource.h"
#include "connect/CastMoreWindowController.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "link/settings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowPlacement.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/QuitConfirmWindowController.h"
#include "shell/ShellKeys.h"
#include "shell/UpdateDetailDialog.h"

namespace korvia {

namespace {
foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }

// Gives each item of a menu (or of the menu bar) an access key: the first letter of its title
// that no earlier item of the same menu uses. Titles come from the strings table, which has no
// access-key marks of its own.
void addAccessKeys(const QList<QAction*>& actions) {
  QString used;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    QString text = action->text().remove('&');
    for (qsizetype i = 0; i < text.size(); ++i) {
      QChar c = text.at(i).toLower();
      if (!c.isLetterOrNumber() || used.contains(c)) continue;
      used.append(c);
      text.insert(i, '&');
      break;
    }
    action->setText(text);
  }
}

// Quit keeps Ctrl+Q whatever the platform theme binds to the standard key, and shows it in
// every menu, the status item's context menu included.
void bindQuitShortcut(QAction* quit) {
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutVisibleInContextMenu(true);
}

// Hands the main window's close requests to the delegate before the window acts on them.
class MainWindowCloseWatch : public QObject {
 public:
  MainWindowCloseWatch(QWidget* window, std::function<bool()> shouldClose)
      : window_(window), shouldClose_(std::move(shouldClose)) {
    window_->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::Close) return false;
    if (shouldClose_()) return false;
    event->ignore();
    return true;
  }

 private:
  QWidget* window_;
  std::function<bool()> shouldClose_;
};
}  // namespace

AppDelegate::AppDelegate(AppServices& services)
    : services_(services), terminate_([] {
        // Behind what is already queued, so the follow-ups of the shut-down's window closes run
        // before the loop ends.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
      }) {}

AppDelegate::~AppDelegate() {
  observers_.clear();
  closeWatch_.reset();
  QuitConfirmWindowController::resetShared();
  if (locationTimer_) locationTimer_->invalidate();
  if (window_ && window_->centralWidget()) {
    // Pages belong to their controllers, not to the window.
    QWidget* content = window_->takeCentralWidget();
    content->setParent(nullptr);
  }
  cast::PreviewSourceEnvironment::setMainWindowIdSource(nullptr);
  removeRemoteControlPrompt();
  CastMoreWindowController::sharedCastMoreWindow().setDiscovery({}, {});
  updateDialog_.reset();
  KorviaGlobalUI::reset();
  listPage_.reset();
  searchPage_.reset();
  welcome_.reset();
}

bool AppDelegate::applicationWillFinishLaunching() {
  // 1. Single running copy.
  if (!services_.acquireSingleCopy()) {
    KLOG_INFO("another copy of %s is running; this one ends",
              foundation::ProcessInfo::bundleName().c_str());
    return false;
  }
  // 2. First run after installation: reset the privacy decisions; only a reset that printed
  // something counts, otherwise it is tried again at the next launch.
  if (!defaults().hasKey(keys::kFirstTimeInstallPkg)) {
    std::string out = services_.resetPrivacyDecisions(foundation::ProcessInfo::bundleIdentifier());
    KLOG_INFO("runscriptRet = %s", out.c_str());
    if (!out.empty()) {
      defaults().setString(keys::kFirstTimeInstallPkg, keys::kNotFirstTimeInstallPkg);
      defaults().setInteger(keys::kRsAskFirstTime, 1);
      defaults().setInteger(keys::kAxAskFirstTime, 1);
    }
  }
  // 3. Location authorisation poll on the newer systems.
  if (foundation::ProcessInfo::osVersion().atLeast(14)) services_.startLocationService();
  // 4.
  services_.ignoreSigpipe();
  return true;
}

void AppDelegate::applicationDidFinishLaunching() {
  services_.migrateDatabase(kSchemaVersion);
  if (!defaults().hasKey(keys::kClientFirstTimeInstall)) {
    defaults().setString(keys::kClientFirstTimeInstall, keys::kIsFirstTimeInstall);
    services_.initKeepAspectValue();
  }
  services_.initTouchBackValue();
  services_.initLogTool();
  KLOG_INFO("**************************************************");
  // The settings were read before the log opened: what their opening tidied up is told now.
  for (const auto& file : defaults().removedTemporaries())
    KLOG_INFO("settings: removed %s, left by a run that ended while saving", file.c_str());
  if (auto error = defaults().loadError()) KLOG_ERROR("settings: %s", error->message.c_str());
  services_.logMachineDescription();
  services_.removeLeftoverAudioDevices();
  std::string brand = services_.cpuBrand();
  if (brand.find("Apple") != std::string::npos) {
    brand = "Apple";
  } else if (brand.find("Intel") != std::string::npos) {
    brand = "Intel";
  } else {
    brand = "unknow";
  }
  services_.setMacCpuChipBrand(brand);
  services_.beginKeepAwakeActivity(kKeepAwakeReason);
  defaults().registerDefaults({{keys::kAxAskFirstTime, 1}, {keys::kRsAskFirstTime, 1}});

  // The app's own light look on every window it makes, whatever the desktop's palette.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    ui::theme::applyTo(*app);
  }

  // The main window, then the process-wide flags and queues.
  window_ = std::make_unique<QMainWindow>();
  ui::setWindowClass(window_.get(), "MainWindow");
  window_->resize(WelcomeViewController::kWidth, WelcomeViewController::kHeight);
  window_->setWindowIcon(QIcon(ui::Assets::imageNamed("BriskodColor Icon")));
  closeWatch_ =
      std::make_unique<MainWindowCloseWatch>(window_.get(), [this] { return windowShouldClose(); });
  // A later start of the program brings this copy's window forward.
  services_.onOtherCopyStarted([this] { showMainWindow(); });
  services_.setLaunchFlags();
  KorviaGlobalUI::setOnlyWindow(window_.get());
  // Display thumbnails show what lies beneath this window. Its id means something to the X
  // server only when Qt draws through X; it is asked on the main thread, when a thumbnail is.
  cast::PreviewSourceEnvironment::setMainWindowIdSource([]() -> uint32_t {
    QMainWindow* window = KorviaGlobalUI::getOnlyWindow();
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
    return uint32_t(window->internalWinId());
  });
  // A receiver that asks to control this computer before the user allowed it is named in the
  // shared permission window, which goes with the share that asked.
  installRemoteControlPrompt();
  services_.createQueues();
  ModifyDeviceNameWindowController::setConnectionCheck(
      [this] { return services_.isReceiverConnected(); });

  initMenus();
  initSatausItem();
  // The page gets its full 960 x 576 below the window's menu bar; the window starts centred
  // inside the screen's available area, smaller where that area is (a large scale factor).
  ui::placeInAvailableGeometry(window_.get(), QSize(WelcomeViewController::kWidth,
                                                    WelcomeViewController::kHeight +
                                                        window_->menuBar()->sizeHint().height()));

  // Pages: the device-list and IP/PIN pages come with the connection screens; the welcome page
  // is made here with this object as its delegate.
  welcome_ = std::make_unique<WelcomeViewController>();
  welcome_->setDelegate(this);
  searchPage_ = std::make_unique<SearchDeviceViewController>();
  ShowDeviceViewController::Environment pages;
  pages.flow.screenFactory = services_.connectedScreenFactory();
  pages.showWarning = [this](QWidget* over, const std::string& text, const std::string& title,
                             const std::string& id) {
    services_.showWarning(over, text, title, id);
  };
  pages.openSettings = [this](QWidget* anchor) { services_.openSettingsPopover(anchor); };
  // The list page and the multi-receiver picker search under names of their own: the list
  // page stops its search when a connection is made, while the picker's goes on for as long as
  // the connection lasts, so neither stop ends the other's.
  // Once the shut-down has begun nothing goes out on the network: the connected screens'
  // teardown hands back to the list page, which would otherwise search again.
  CastMoreWindowController::sharedCastMoreWindow().setDiscovery(
      [this](CastMoreWindowController::DeviceListCallback cb) {
        if (!terminated_) services_.startDeviceDiscovery(kPickerSearch, std::move(cb));
      },
      [this] { services_.stopDeviceDiscovery(kPickerSearch); });
  pages.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
    if (!terminated_) services_.startDeviceDiscovery(kListPageSearch, std::move(cb));
  };
  pages.stopDiscovery = [this] { services_.stopDeviceDiscovery(kListPageSearch); };
  listPage_ = std::make_unique<ShowDeviceViewController>(std::move(pages), *searchPage_);
  services_.startWifiMonitoring();
  listPage_->startNetworkPathMonitor();
  KorviaGlobalUI::setContentView(welcome_->view());
  window_->setWindowTitle(ui::LQ("Welcome_WindowTitle"));
  KLOG_INFO("<applicationDidFinishLaunching> show welcome view");

  // Sender name: prompt for one when none is stored.
  if (defaults().hasKey(keys::kClientName)) {
    defaults().setString(keys::kClientFirstTimeInstall, keys::kNotFirstTimeInstall);
  }
  window_->show();
  window_->raise();
  if (!defaults().hasKey(keys::kClientName)) {
    auto& dialog = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    dialog.showRelativeToWindow(window_.get());
    ui::setIdentifier(dialog.modifyDeviceName_confirmButton(),
                      ModifyDeviceNameWindowController::kFirstRunIdentifier);
    dialog.modifyDeviceName_editBox()->setFocus();
  } else {
    welcome_->view()->setFocus();
  }

  addListen();
  services_.clearPreviewAudioFormat();
  services_.startStreamReceiver();
  services_.startSlideShowWatch();
  services_.checkForUpdates();
  services_.probeLocalNetwork();
  std::string language = services_.preferredLanguage();
  KLOG_INFO("Language : %s", language.c_str());
  services_.setLanguage(language);
  if (foundation::ProcessInfo::osVersion().atLeast(14)) {
    locationTimer_ =
        foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(1.0),
                                    false, [this] { checkLocationTips(); });
  }
  services_.startRoomDevices();
}

void AppDelegate::addListen() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto onMain = [](std::function<void()> f) {
    return [f = std::move(f)](const foundation::Notification&) { f(); };
  };
  observers_.push_back(
      center.addObserver("castRequestSetChange", onMain([this] { castRequestSetChange(); })));
  observers_.push_back(center.addObserver("maintainAspectRatioSetChange",
                                          onMain([this] { maintainAspectRatioSetChange(); })));
  observers_.push_back(
      center.addObserver("touchBackSetChange", onMain([this] { touchBackSetChange(); })));
  observers_.push_back(center.addObserver(input::InputPermission::kChangedNotification,
                                          onMain([this] { remoteControlAllowedChange(); })));
  observers_.push_back(
      center.addObserver("app_popUpdateDialog", [this](const foundation::Notification& n) {
        const std::string* text = n.objectAs<std::string>();
        const bool* immediate = n.info<bool>("immediate");
        popUpdateDialog(text ? *text : std::string(), immediate && *immediate);
      }));
  observers_.push_back(
      center.addObserver("app_KorviaStartUpdate", onMain([this] { StartUpdate(); })));
  observers_.push_back(
      center.addObserver("TerminateSelfForUpdate", onMain([this] { terminateSelf(); })));
}

void AppDelegate::restoreAudioOutput() {
  if (services_.isCasting()) {
    services_.restoreAudioOutput(services_.defaultAudioId());
  } else {
    services_.removeVirtualAudioDevice();
  }
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_.exchange(true)) return;
  // The user's sound first: whatever happens later in the shut-down, it is back on the
  // output it played on before the cast.
  restoreAudioOutput();
  foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
  services_.stopAllDeviceDiscovery();
  // Every window closes while the event loop still runs, so what a window's close leaves for
  // the next turn (a screen dropping its window controller) runs inside the loop too.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) window->close();
  }
}

bool AppDelegate::applicationShouldHandleReopen() {
  showMainWindow();
  return true;
}

void AppDelegate::showMainWindow() {
  if (!window_) return;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

bool AppDelegate::windowShouldClose() {
  if (terminated_) return true;  // the program is ending and closes its windows
  ui::StatusItem* item = KorviaGlobalUI::statusItem();
  if (item && item->hasTray()) {
    window_->hide();
    return false;
  }
  if (services_.isReceiverConnected()) {
    auto& ask = QuitConfirmWindowController::sharedQuitConfirmWindow();
    ask.setQuitAction([this] { appQuit(); });
    ask.showRelativeToWindow(window_.get());
    ask.setLevel(ui::WindowLevel::Floating);
    return false;
  }
  appQuit();
  return false;
}

void AppDelegate::appQuit() {
  restoreAudioOutput();
  terminateSelf();
}

void AppDelegate::terminateSelf() {
  applicationWillTerminate();
  if (terminate_) terminate_();
}

void AppDelegate::checkLocationTips() {
  if (!services_.locationAuthorized()) services_.showLocationTip(window_.get());
}

void AppDelegate::popUpdateDialog(const std::string& text, bool immediate) {
  double elapsed = 0;
  double last = defaults().doubleForKey(UpdateDetailDialog::kSnoozeKey);
  if (!immediate &&
      !UpdateDetailDialog::automaticDialogAllowed(foundation::wallSeconds(), last, &elapsed)) {
    KLOG_INFO("Request update time remain:%f", elapsed);
    return;
  }
  if (!updateDialog_) updateDialog_ = std::make_unique<UpdateDetailDialog>();
  updateDialog_->showWindow(0);
  updateDialog_->setUpdateDetails(QString::fromStdString(text));
  // Centred on the screen the dialog is on.
  QWidget* w = updateDialog_->window();
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect area = screen->geometry();
    w->move(area.x() + area.width() / 2 - w->width() / 2,
            area.y() + area.height() / 2 - w->height() / 2);
  }
}

void AppDelegate::StartUpdate() { services_.startUpdate(); }

void AppDelegate::welcomeViewControllerDidTapGetStarted(WelcomeViewController& page) {
  // The welcome page's timer may fire after a page past the search took the window (a
  // connection made meanwhile): that page stays. The search page itself may already show (a
  // network change shows it), and the transition still starts its work.
  QWidget* shown = KorviaGlobalUI::contentView();
  const bool beforeConnecting = shown == page.view() ||
                                (searchPage_->isViewLoaded() && shown == searchPage_->view()) ||
                                (listPage_->isViewLoaded() && shown == listPage_->view());
  if (!beforeConnecting) {
    KLOG_INFO("<welcome> another page shows; no transition");
    return;
  }
  // The list page's view loads first (it starts discovery); the IP/PIN page shows until
  // discovery lists a receiver.
  listPage_->setSearchViewPending(true);
  listPage_->view();
  KorviaGlobalUI::setSearchView(searchPage_->view());
  searchPage_->prepareToShow();
  KorviaGlobalUI::setContentView(searchPage_->view());
  searchPage_->startAnimation();
  KLOG_INFO("<welcome> transition to device discovery");
}

void AppDelegate::welcomeViewControllerDidTapSettings(WelcomeViewController& page,
                                                      const WelcomeEvent&) {
  QWidget* anchor = page.settingsButton();
  services_.openSettingsPopover(anchor ? anchor : page.view());
}

// ---- Menus ----

QAction* AppDelegate::menuItem(const std::string& outlet) const {
  for (auto& [name, action] : items_) {
    if (name == outlet) return action;
  }
  return nullptr;
}

void AppDelegate::buildMainMenu() {
  QMenuBar* bar = window_->menuBar();
  QMenu* app = bar->addMenu(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  auto add = [this](QMenu* menu, const std::string& outlet, std::function<void()> action,
                    bool checkable = false) {
    QAction* item = menu->addAction(QString());
    item->setObjectName(QString::fromStdString(outlet));
    item->setCheckable(checkable);
    if (action) QObject::connect(item, &QAction::triggered, [action] { action(); });
    items_.emplace_back(outlet, item);
    return item;
  };
  add(app, "about", [this] { aboutClickAction(); });
  add(app, "deviceName", [this] { deviceNameClickAction(); });
  QMenu* castRequest = app->addMenu(QString());
  items_.emplace_back("castRequest", castRequest->menuAction());
  add(
      castRequest, "castRequest_subMenuAutoAccept",
      [this] { castRequestSub_autoAcceptClickAction(); }, true);
  add(
      castRequest, "castRequest_subMenuNeedAuth", [this] { castRequestSub_needAuthClickAction(); },
      true);
  // Whether the user allows receivers to control this computer: given here or in the
  // permission window a receiver's first record shows, and taken back here.
  add(
      app, "allowBackControl", [this] { allowBackControlClickAction(); }, true);
  add(
      app, "maintainAspectRatio", [this] { maintainAspectRatio(); }, true);
  add(
      app, "touchBack", [this] { touchBackAction(); }, true);
  add(app, "getLogs", [this] { services_.exportLogs(window_.get()); });
  app->addSeparator();
  QAction* quit = add(app, "quit", [this] { terminateSelf(); });
  bindQuitShortcut(quit);
  QMenu* help = bar->addMenu(QString());
  items_.emplace_back("help", help->menuAction());
  // Nothing to open behind these yet: they show, disabled.
  add(help, "helpSubItem", nullptr)->setEnabled(false);
  add(help, "reportIssue", nullptr)->setEnabled(false);
  // F10 opens the menu bar from the keyboard, as desktop applications do (Alt works already).
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), window_.get());
  QObject::connect(f10, &QShortcut::activated, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
}

void AppDelegate::initMenus() {
  if (items_.empty()) buildMainMenu();
  const std::pair<const char*, const char*> titles[] = {
      {"about", "KorviaMenuItem_About"},
      {"deviceName", "KorviaMenuItem_DeviceName"},
      {"castRequest", "KorviaMenuItem_CastRequest"},
      {"castRequest_subMenuAutoAccept", "KorviaMenuSubItem_AutoAccept"},
      {"castRequest_subMenuNeedAuth", "KorviaMenuSubItem_NeedAuth"},
      {"allowBackControl", "KorviaMenuItem_AllowBackControl"},
      {"maintainAspectRatio", "KorviaMenuItem_MaintainAspectRatio"},
      {"touchBack", "KorviaMenuItem_TouchBack"},
      {"help", "KorviaMenuItem_Help"},
      {"helpSubItem", "KorviaMenuItem_Help"},
      {"reportIssue", "KorviaMenuItem_ReportIssue"},
      {"getLogs", "KorviaMenuItem_Log"},
  };
  for (auto& [outlet, key] : titles) menuItem(outlet)->setText(ui::LQ(key));
  menuItem("quit")->setText(
      QString::fromStdString(ui::Localization::applyFormat("%@ Korvia", {ui::L("Quit")})));
  QMenuBar* bar = window_->menuBar();
  addAccessKeys(bar->actions());
  for (QAction* top : bar->actions()) {
    if (QMenu* menu = top->menu()) {
      addAccessKeys(menu->actions());
      for (QAction* item : menu->actions())
        if (item->menu()) addAccessKeys(item->menu()->actions());
    }
  }
  maintainAspectRatioSetChange();
  touchBackSetChange();
  remoteControlAllowedChange();
  applyCastRequestValue(true);
}

void AppDelegate::applyCastRequestValue(bool storeWhenAbsent) {
  QAction* autoAccept = menuItem("castRequest_subMenuAutoAccept");
  QAction* needAuth = menuItem("castRequest_subMenuNeedAuth");
  auto stored = defaults().objectForKey(keys::kAutoAccept);
  if (!stored) {
    if (!storeWhenAbsent) return;
    autoAccept->setChecked(true);
    needAuth->setChecked(false);
    defaults().setString(keys::kAutoAccept, "true");
    services_.setIsCastAutoAccept(true);
    return;
  }
  auto value = defaults().stringForKey(keys::kAutoAccept);
  if (value == std::string("true")) {
    autoAccept->setChecked(true);
    needAuth->setChecked(false);
    services_.setIsCastAutoAccept(true);
  } else if (value == std::string("false")) {
    autoAccept->setChecked(false);
    needAuth->setChecked(true);
    services_.setIsCastAutoAccept(false);
  }
}

void AppDelegate::castRequestSetChange() { applyCastRequestValue(false); }

void AppDelegate::maintainAspectRatioSetChange() {
  menuItem("maintainAspectRatio")->setChecked(krlink::settings::getKeepAspectValue() == 0);
}

void AppDelegate::touchBackSetChange() {
  menuItem("touchBack")->setChecked(krlink::settings::getTouchBackValue() == std::string("1"));
}

void AppDelegate::remoteControlAllowedChange() {
  menuItem("allowBackControl")->setChecked(input::InputPermission::isProcessTrusted());
}

void AppDelegate::initSatausItem() {
  statusMenu_ = std::make_unique<QMenu>();
  QAction* title = statusMenu_->addAction(QString::fromStdString(ui::Localization::applyFormat(
      "%@:v%@", {foundation::ProcessInfo::bundleName(), foundation::ProcessInfo::appVersion()})));
  title->setEnabled(false);
  title->setObjectName("statusTitle");
  QAction* show = statusMenu_->addAction(ui::LQ("Show"));
  show->setObjectName("statusShow");
  QObject::connect(show, &QAction::triggered, [this] { showHideWindow(); });
  QAction* quit = statusMenu_->addAction(ui::LQ("Quit"));
  quit->setObjectName("statusQuit");
  bindQuitShortcut(quit);
  QObject::connect(quit, &QAction::triggered, [this] { appQuit(); });
  KorviaGlobalUI::initStatusItem(statusMenu_.get());
  // A left click on the icon shows the window; the menu stays on the other button.
  if (ui::StatusItem* item = KorviaGlobalUI::statusItem()) {
    item->setActivateHandler([this] { showMainWindow(); });
  }
}

void AppDelegate::aboutClickAction() { services_.showAbout(window_.get()); }

void AppDelegate::deviceNameClickAction() {
  auto& dialog = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  dialog.showRelativeToWindow(window_.get());
  auto name = defaults().stringForKey(keys::kClientName);
  dialog.presentName(QString::fromStdString(name ? *name : ""));
}

void AppDelegate::castRequestSub_autoAcceptClickAction() {
  menuItem("castRequest_subMenuAutoAccept")->setChecked(true);
  menuItem("castRequest_subMenuNeedAuth")->setChecked(false);
  defaults().setString(keys::kAutoAccept, "true");
  services_.setIsCastAutoAccept(true);
}

void AppDelegate::castRequestSub_needAuthClickAction() {
  menuItem("castRequest_subMenuAutoAccept")->setChecked(false);
  menuItem("castRequest_subMenuNeedAuth")->setChecked(true);
  defaults().setString(keys::kAutoAccept, "false");
  services_.setIsCastAutoAccept(false);
}

void AppDelegate::maintainAspectRatio() {
  // The action has already flipped the check mark: that is the new state.
  bool on = menuItem("maintainAspectRatio")->isChecked();
  services_.setIsKeepAspectRatio(on);
  int64_t value = krlink::settings::getKeepAspectValue() == 0 ? 1 : 0;
  KLOG_INFO("ratio after edit= %d", int(value));
  krlink::settings::setKeepAspectValue(value);
  if (services_.isCasting()) {
    foundation::NotificationCenter::defaultCenter().post("changeAspectAtCasting");
  }
}

void AppDelegate::touchBackAction() {
  std::string value = krlink::settings::getTouchBackValue() == std::string("1") ? "0" : "1";
  krlink::settings::setTouchBackValue(value);
  KLOG_INFO("touch back after edit= %s", value.c_str());
}

void AppDelegate::allowBackControlClickAction() {
  // The item has already flipped its mark: that is the user's new answer. The notification
  // brings every menu's mark into line.
  input::InputPermission::setProcessTrusted(menuItem("allowBackControl")->isChecked());
}

}  // namespace korvia
