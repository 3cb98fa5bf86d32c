#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "session/ReceiverRulesWait.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace korvia {
class BusyIndicator;
}
namespace ui {
class BottomBar;
class StyledView;
class ToastArea;
}  // namespace ui

namespace session {

class ConnectSucActionCardButton;
class ConnectSucBriskoBottomBarView;
class ConnectSucGlassCardView;
class SessionPageStack;

// What the connected screen shows while connected and idle, over a full-window picture: a
// status card (the receiver's name with its signal icon, its address, Disconnect) on the left,
// the Share screen and Mirror panel cards on the right, and a thin bottom bar with the
// file-share button, this computer's network and the settings button. It lays itself out on
// the screen's view and follows its size. The screen owns it and answers its buttons. Main
// thread only.
class ConnectSucHomeScreen {
 public:
  // The bottom bar's height: a page shown instead of the home content ends above it.
  static constexpr int kBottomBarHeight = 36;
  struct Actions {
    std::function<void()> shareScreen;
    std::function<void()> mirrorPanel;
    std::function<void()> fileShare;
    std::function<void(QWidget* anchor)> settings;
    std::function<void()> disconnect;
    // The user dismissed the word that the receiver did not answer a press.
    std::function<void()> dismissRulesWait;
  };
  // This computer's network as the bottom bar shows it.
  struct NetworkStatus {
    bool wifi = false;   // on Wi-Fi
    std::string name;    // the Wi-Fi network's name; empty when unknown
    bool wired = false;  // on a wired link only
  };
  using NetworkStatusSource = std::function<NetworkStatus()>;
  // What the receiver link knows of this computer's network.
  static NetworkStatus currentNetworkStatus();
  // The bar shows that network as every page does: the Wi-Fi mark with the name, the wired
  // mark with "Ethernet", or nothing without a network.
  static void showNetwork(ui::BottomBar* bar, const NetworkStatus& status);

  ConnectSucHomeScreen(QWidget* view, Actions actions, NetworkStatusSource network = {});
  ~ConnectSucHomeScreen();
  ConnectSucHomeScreen(const ConnectSucHomeScreen&) = delete;
  ConnectSucHomeScreen& operator=(const ConnectSucHomeScreen&) = delete;

  // Builds the views; only the first call does anything.
  void build();
  bool isBuilt() const { return built_; }
  // Built and its views still there (they go with the screen's view).
  bool isLive() const { return built_ && view_; }
  // The views the home screen owns directly on the screen's view (the background included).
  bool isHomeView(const QWidget* child) const;

  void refreshContent(const std::string& name, const std::string& address);
  // The file-share button is absent for receivers that take no files.
  void refreshFileShareButton(bool hidden);
  void refreshNetworkStatus();
  // Another page's bottom bar shows this computer's network as the home's does.
  void dressBottomBar(ui::BottomBar* bar) const;
  // The Mirror card is absent for receivers without mirroring.
  void refreshMirrorVisibility(bool hidden);
  // Another panel owns the screen: only the status card and the action column go.
  void setMainContentHidden(bool hidden);
  // The signal icon sits just after the receiver's name.
  void placeSignal(QWidget* signal);
  // Whether the receiver answers: the badge says "Connected" with the signal shown, or that
  // the receiver is not answering, with a line saying it is being reached again and no signal.
  enum class LinkState { Answering, NotAnswering };
  void showLinkState(LinkState state, const std::string& receiverName);
  QLabel* linkStateLabel() const { return badgeLabel_; }
  QLabel* linkStatusLine() const { return linkLine_; }
  // A press waiting for the receiver's moderator rules: the pressed control turns busy and a
  // line on the status card says what it waits for; a press dropped because the receiver did
  // not answer: the line says so, with Dismiss, until the next press. Idle: neither.
  void showRulesWait(ReceiverRulesWait::State state, HeldPress control,
                     const std::string& receiverName);
  QLabel* rulesWaitLine() const { return rulesLine_; }
  QPushButton* rulesWaitDismissButton() const { return rulesDismiss_; }
  // The control that shows it waits (None: no control is busy).
  HeldPress busyControl() const;
  // Each of the three parts above its siblings.
  void bringToFront();
  void layout();
  // Where the connected screen's panels take turns: the pages above the bottom bar (the home
  // content first), and the pages over the whole view (the source picker).
  SessionPageStack* pages() const { return pages_; }
  SessionPageStack* screenPages() const { return screenPages_; }
  QWidget* homeContent() const { return content_; }
  // The page's toasts: a row above the pages, holding its room whether one is shown or not.
  ui::ToastArea* toastArea() const { return toastArea_; }

  QLabel* backgroundView() const { return background_; }
  ConnectSucGlassCardView* statusCard() const { return statusCard_; }
  // The status badge: "Connected", or "Reconnecting…" while a dropped share is tried again.
  QLabel* statusBadgeLabel() const { return badgeLabel_; }
  void setReconnecting(bool reconnecting);
  QLabel* deviceNameLabel() const { return nameLabel_; }
  QLabel* deviceIpLabel() const { return ipLabel_; }
  QPushButton* disconnectButton() const { return disconnectButton_; }
  QWidget* actionsColumn() const { return actionsColumn_; }
  ConnectSucGlassCardView* shareActionCard() const { return share_.card; }
  ConnectSucGlassCardView* mirrorActionCard() const { return mirror_.card; }
  ConnectSucActionCardButton* shareActionButton() const { return share_.button; }
  ConnectSucActionCardButton* mirrorActionButton() const { return mirror_.button; }
  ConnectSucBriskoBottomBarView* bottomBar() const { return bottomBar_; }
  QPushButton* fileShareButton() const { return fileShareButton_; }
  QPushButton* settingsButton() const { return settingsButton_; }
  QWidget* networkDotView() const { return networkDot_; }
  QLabel* networkLabel() const { return networkLabel_; }
  QLabel* wifiIconView() const { return wifiIcon_; }

 private:
  void buildStatusCard();
  void buildActionsColumn();
  void buildBottomBar();
  void layoutStatusCard();
  void styleBadge(const QString& text, const QColor& colour);
  struct ActionCard {
    ConnectSucGlassCardView* card = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    ConnectSucActionCardButton* button = nullptr;
    korvia::BusyIndicator* busy = nullptr;  // shown while the card's press waits
  };
  ActionCard buildActionCard(const std::string& icon, const std::string& title,
                             const std::string& subtitle, std::function<void()> action);

  QPointer<QWidget> view_;
  Actions actions_;
  NetworkStatusSource network_;
  bool built_ = false;
  ui::ToastArea* toastArea_ = nullptr;
  SessionPageStack* screenPages_ = nullptr;
  QWidget* mainPage_ = nullptr;
  SessionPageStack* pages_ = nullptr;
  QWidget* content_ = nullptr;
  QHBoxLayout* nameRow_ = nullptr;
  QWidget* mirrorGap_ = nullptr;

  QLabel* background_ = nullptr;
  ConnectSucGlassCardView* statusCard_ = nullptr;
  QLabel* deviceIcon_ = nullptr;
  QWidget* badge_ = nullptr;
  ui::StyledView* badgeTint_ = nullptr;
  ui::StyledView* badgeDot_ = nullptr;
  QLabel* badgeLabel_ = nullptr;
  QLabel* linkLine_ = nullptr;
  bool answering_ = true;
  QLabel* rulesLine_ = nullptr;
  QPushButton* rulesDismiss_ = nullptr;
  korvia::BusyIndicator* fileShareBusy_ = nullptr;
  QIcon fileShareIcon_;  // the button's picture, given back when it stops waiting
  QString name_;         // the receiver's name and address in full; the labels may cut them
  QString address_;
  QLabel* nameLabel_ = nullptr;
  QLabel* ipLabel_ = nullptr;
  QPushButton* disconnectButton_ = nullptr;
  QPointer<QWidget> signal_;
  QWidget* actionsColumn_ = nullptr;
  QLabel* sectionTitle_ = nullptr;
  ActionCard share_;
  ActionCard mirror_;
  ConnectSucBriskoBottomBarView* bottomBar_ = nullptr;
  QPushButton* fileShareButton_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
  QWidget* networkDot_ = nullptr;
  QLabel* networkLabel_ = nullptr;
  QLabel* wifiIcon_ = nullptr;
};

}  // namespace session
