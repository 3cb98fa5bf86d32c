#pragma once

#include <QPointF>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

class QLabel;
class QPushButton;
class QWidget;

namespace foundation {
class Timer;
}

namespace ui {
class BottomBar;
}

namespace korvia {

class WelcomeViewController;

// The mouse event that opened the settings: the button's own click where there was one,
// otherwise a made-up left-button press at (18, 18) in the page's window.
struct WelcomeEvent {
  std::string type = "leftMouseDown";
  QPointF locationInWindow{18, 18};
  int clickCount = 1;
  bool madeUp = true;
};

class WelcomeViewControllerDelegate {
 public:
  virtual ~WelcomeViewControllerDelegate() = default;
  virtual void welcomeViewControllerDidTapGetStarted(WelcomeViewController& page) {}
  virtual void welcomeViewControllerDidTapSettings(WelcomeViewController& page,
                                                   const WelcomeEvent& event) {}
};

// The first page of the main window: logo, title, subtitle, and a bottom bar with the network
// status and a settings button. It moves on by itself 2.0 s after it loads.
class WelcomeViewController {
 public:
  static constexpr double kAutoAdvanceSeconds = 2.0;
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 576;

  struct NetworkStatus {
    bool connected = false;
    std::string ssid;
    // A wired link: shown as "Ethernet" with the wired icon. No network name is read here.
    bool wired = false;
  };
  // What the interface list says: connected over Wi-Fi when a wireless interface is up,
  // otherwise over a wired one when any other non-loopback interface is up.
  struct InterfaceState {
    bool up = false;
    bool loopback = false;
    bool wireless = false;
  };
  static NetworkStatus networkStatusOf(const std::vector<InterfaceState>& interfaces);
  using NetworkStatusSource = std::function<NetworkStatus()>;

  WelcomeViewController();
  ~WelcomeViewController();
  WelcomeViewController(const WelcomeViewController&) = delete;
  WelcomeViewController& operator=(const WelcomeViewController&) = delete;

  void setDelegate(WelcomeViewControllerDelegate* delegate) { delegate_ = delegate; }
  // Where the network status comes from (the receiver link's Wi-Fi state in the application).
  void setNetworkStatusSource(NetworkStatusSource source) { networkSource_ = std::move(source); }

  // The page's view, loaded (built, timer started) on first use.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  QPushButton* settingsButton() const { return settingsButton_; }
  QPushButton* getStartedButton() const { return getStartedButton_; }
  QWidget* getStartedButtonWrapper() const { return getStartedButtonWrapper_; }
  ui::BottomBar* bottomBar() const { return bottomBar_; }
  QLabel* networkLabel() const { return networkLabel_; }
  QLabel* wifiIconView() const { return wifiIconView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QLabel* heroLogoView() const { return heroLogoView_; }

  void refreshNetworkStatus();
  void autoAdvanceToNextPage();
  void getStartedTapped();
  void settingsTapped();

  // Whether a network interface other than loopback is up with an IPv4 address.
  static NetworkStatus systemNetworkStatus();

 private:
  void viewDidLoad();
  void buildUI();
  QWidget* buildCenterContent();
  QWidget* buildBottomBar();

  WelcomeViewControllerDelegate* delegate_ = nullptr;
  NetworkStatusSource networkSource_;
  // The page's view is ours, but a window it is shown in may be destroyed first and take the
  // view with it; the guarded pointer notices.
  QPointer<QWidget> view_;
  QLabel* heroLogoView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QWidget* getStartedButtonWrapper_ = nullptr;
  QPushButton* getStartedButton_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  QLabel* networkLabel_ = nullptr;
  QLabel* wifiIconView_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
  std::shared_ptr<foundation::Timer> autoAdvanceTimer_;
  foundation::Observation locationObservation_;
  std::optional<QPointF> lastSettingsClick_;
};

}  // namespace korvia
