#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connect/CastMoreWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/CastViewController.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectedSession.h"
#include "session/MirrorPermissionPanel.h"
#include "session/ReconnectingWindowController.h"
#include "session/ShareSourcePanel.h"
#include "session/SharingController.h"
#include "shell/ConnectedScreen.h"
#include "shell/KRNetworkSignalImageView.h"
#include "shell/pagemenu/KRPageMenu.h"

class QFrame;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QWidget;

namespace session {

class ConnectSucceedCastActiveBriskoUI;
class MasterControlRequestWindowController;
class MasterControlWarnWindowController;

// The screen of a live connection (960 x 576 in the main window). It owns the connection's
// model (ConnectedSession) and shows it: the receiver's name, address and signal, the Share and
// preview buttons, the source choice and the disconnect button; it presents the moderator's
// warning and invitation dialogs and the reconnecting window. One instance per connection,
// made by the connect flow through ConnectSucceedScreenFactory. Main thread only.
//
// Sharing, the preview, the room devices, the network diagnosis and the file exchange are
// reached through SessionServices; the parts not built yet are do-nothing stand-ins.
class ConnectSucceedViewController : public korvia::ConnectedScreen,
                                     public SessionView,
                                     public SharingView,
                                     public ReconnectingWindowOperator,
                                     public CastOperator,
                                     public korvia::CastMoreWinOperator {
 public:
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 576;

  // Without a connection the screen shows the current one.
  explicit ConnectSucceedViewController(SessionServices services,
                                        krlink::ReceiverConnectionPtr connection = nullptr);
  ~ConnectSucceedViewController() override;

  // korvia::ConnectedScreen. The first view() builds the screen and runs the set-up.
  QWidget* view() override;
  void setConnectSucceedDelegate(korvia::ConnectSucceedOperator* delegate) override;
  void updateUIForServerType() override;
  // Also the casting panel's disconnect.
  void cast_disConnectOperator() override;
  bool isMirroring() const override;

  ConnectedSession& session() { return session_; }
  const SessionServices& services() const { return services_; }

  // Presenting the shared dialogs over this screen's window.
  void creatWarnWindow(const std::string& text, const std::string& buttonTitle,
                       const std::string& identifier);
  void creatRequestWindow(const std::string& text, const std::string& identifier);
  void creatReconnectingWindow(int attempt);

  // The disconnect buttons' action.
  void connectSucceed_disconnectButtonClickAction();
  void connectSucceed_layoutDeviceNameAndSignal();
  void updateCastSourceUIPosPack();
  // The source button's menu: main display, extended display and (inactive) window.
  void showCastSourceChoseMenuPack();
  void connectSucceed_castFromMainScreenItemClickAction();
  void connectSucceed_castFromExpandScreenItemClickAction();
  QMenu* connectSucceed_castSourceMenu() const { return castSourceMenu_; }

  // Outlets.
  QLabel* connectSucceed_connectToLable() const { return connectTo_; }
  QLabel* connectSucceed_connectDeviceName() const { return name_; }
  QLabel* connectSucceed_connectDeviceIp() const { return address_; }
  QLabel* connectSucceed_signalImage() const { return signal_; }
  QPushButton* connectSucceed_castButton() const { return castButton_; }
  QPushButton* connectSucceed_ifpButton() const { return ifpButton_; }
  QPushButton* connectSucceed_fileShareButton() const { return fileShareButton_; }
  QLabel* connectSucceed_castSourceLabel() const { return sourceLabel_; }
  QPushButton* connectSucceed_castSourceButton() const { return sourceButton_; }
  QPushButton* connectSucceed_disconnectButton() const { return disconnectButton_; }
  QLabel* connectSucceed_castMoreLabel() const { return castMoreLabel_; }
  QPushButton* connectSucceed_castMoreButton() const { return castMoreButton_; }
  // Opens the settings panel through the page menu.
  QPushButton* connectSucceed_setButton() const { return setButton_; }

  // SessionView.
  void receiverNameChanged(const std::string& name) override;
  void setPreviewButtonHidden(bool hidden) override;
  void bringMainWindowToFront() override;
  void showWarn(const std::string& textKey, const std::string& buttonKey,
                const std::string& identifier) override;
  void closeWarnWindow() override;
  void showInvitation(const std::string& inviterName) override;
  bool isInvitationShowing() const override;
  void closeRequestWindow() override;
  void closeReconnectingWindow() override;
  void closeLogWindow() override;
  void hideToasts() override;
  void stopIgnoringWindowMouseEvents() override;
  void stopPickerSearch() override;

  // SharingView (the calls it shares with SessionView are the ones above).
  std::string visibleWarnIdentifier() const override;
  void showReconnecting(int attempt) override { creatReconnectingWindow(attempt); }
  void applySharingUI() override;
  void showSourcePicker() override { connectSucceed_showShareSourcePanel(); }
  void showToast(const std::string& formatKey, const std::string& argument) override;
  void closeReconnecting() override { closeReconnectingWindow(); }
  void startCastActiveUI() override;
  void endCastActiveUI() override;
  void sharePhaseChanged() override;
  void shareSoundChanged() override;
  void hideBar() override;
  void showConnectedScreen() override;
  void showWaitingRoomPanel(bool waiting) override;
  void showReceiverRulesWait(ReceiverRulesWait::State state, HeldPress control) override;
  void sourceSwitchEnded(SourceSwitch outcome) override;
  void shareStartEnded() override;

  // CastOperator: the casting panel's buttons.
  void cast_pauseCastOperator() override;
  void cast_stopCastOperator() override;
  void cast_fullScreenOperator() override;
  void cast_fileShareOperator() override;
  void cast_byomBtnClickOperator() override;
  // The casting panel of the current share (made at every start of sharing); null before.
  CastViewController* castViewController() const { return castViewController_.get(); }

  // The while-sharing panel over the home content.
  ConnectSucceedCastActiveBriskoUI& castActiveUI() { return *castActive_; }
  // Hides the home content under a panel (the controls the panel would cover), or shows again
  // what it hid.
  void connectSucceed_setConnectSucceedMainContentHidden(bool hidden);
  // A part's page in place of the home content (SessionHost::showPage); nullptr: the home again.
  void connectSucceed_showPage(QWidget* page);
  bool isCastMoreWindowShown() const override;
  void closeCastMoreWindow() override;
  void openFileChooser() override { services_.files->shareFileItemsPack(); }
  void startPreview() override { services_.preview->startIfpOperator(1); }
  bool hasPortraitPreviewWindow() const override { return services_.preview->hasPortraitWindow(); }
  void closePortraitPreviewWindow() override { services_.preview->closePortraitWindow(); }

  // The cast-more button: shows the multi-receiver picker, or closes it when shown.
  void connectSucceed_castMoreBtnClickAction();
  // korvia::CastMoreWinOperator: the picker's Confirm.
  void castMoreConfirmBtnClickAction() override;

  // The Share button (connectSucceed_castButtonClickAction:).
  void connectSucceed_castButtonClickAction();
  // The home screen's Share card: the share decision that opens the source picker.
  void connectSucceed_shareScreenTapped();

  // The source picker panel over this screen.
  void connectSucceed_showShareSourcePanel();
  void connectSucceed_hideShareSourcePanel();
  bool connectSucceed_isShareSourcePanelVisible() const;
  ShareSourcePanel* shareSourcePanel() const { return shareSource_.get(); }
  // Where the picker, once made, lists windows and takes thumbnails from (tests bring an X
  // server of their own); none: this session's display.
  void setShareSourcePreviewMaker(
      std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> make) {
    shareSourcePreviewMaker_ = std::move(make);
  }
  // The moderator-permission overlay (null before the view is built).
  MirrorPermissionPanel* mirrorPermissionPanel() const { return permission_.get(); }

  // Sharing, when the session's sharing is this screen's own controller.
  SharingController* sharingController() const { return sharing_.get(); }

  // ReconnectingWindowOperator.
  void reconnecting_cancelButtonClick() override;

  // The home screen: what the screen shows while connected and idle. The first call builds it
  // (hiding the older controls for good); later calls refresh it.
  void connectSucceed_applyBriskoUI();
  void connectSucceed_ensureBriskoWindowSize();
  void connectSucceed_refreshBriskoContent();
  void connectSucceed_refreshBriskoFileShareButton();
  void connectSucceed_refreshBriskoNetworkStatus();
  void connectSucceed_refreshBriskoMirrorVisibility();
  void connectSucceed_mirrorPanelTapped();
  void connectSucceed_fileShareButtonClickAction();
  void connectSucceed_briskoSettingsTapped(QWidget* anchor);
  // The signal icon and its tooltip follow the network diagnosis.
  void connectSucceed_refreshSignalIndicator();
  std::string connectSucceed_signalTooltipText() const;
  void showConnectedToast();
  ConnectSucHomeScreen* homeScreen() const { return home_.get(); }
  // What the page shows of the session state (the connection's signal calls it).
  void showSessionState(krlink::SessionState state);

 private:
  void buildView();
  void attachParts();
  // The receiver this screen's connection is to.
  krlink::DevicePtr receiver() const;
  void connectSucceed_hideLegacyInterface();
  static void installPickerRefresh();
  QWidget* parentWindow() const;
  // Where the receiver-screen preview puts its panel: a page of the home's stack once the home
  // screen is up, the view before.
  QWidget* previewPanelHost();
  // A toast in the page's toast row: the greeting, or a refusal.
  void showPageToast(const std::string& text, bool greeting);
  void hideConnectedToast();
  void present(ui::WindowController& dialog);

  SessionServices services_;
  std::shared_ptr<SharingController> sharing_;
  ConnectedSession session_;
  std::unique_ptr<ConnectSucceedCastActiveBriskoUI> castActive_;
  std::vector<QPointer<QWidget>> hiddenUnderPanel_;
  std::unique_ptr<CastViewController> castViewController_;
  bool roomMicrophoneWaits_ = false;  // as the room devices last said, for each new panel
  QPointer<QWidget> view_;
  QPointer<QWidget> previewHost_;
  QFrame* box_ = nullptr;
  QLabel* connectTo_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* address_ = nullptr;
  KRNetworkSignalImageView* signal_ = nullptr;
  QPushButton* castButton_ = nullptr;
  QPushButton* ifpButton_ = nullptr;
  QPushButton* fileShareButton_ = nullptr;
  QLabel* sourceLabel_ = nullptr;
  QPushButton* sourceButton_ = nullptr;
  QMenu* castSourceMenu_ = nullptr;
  QAction* castFromMainScreen_ = nullptr;
  QAction* castFromExpandScreen_ = nullptr;
  QPushButton* disconnectButton_ = nullptr;
  QLabel* disconnectLabel_ = nullptr;
  QLabel* castMoreLabel_ = nullptr;
  QPushButton* castMoreButton_ = nullptr;
  QPushButton* setButton_ = nullptr;
  MasterControlWarnWindowController* masterControlWarnWindowController_ = nullptr;
  MasterControlRequestWindowController* masterControlReqWindowController_ = nullptr;
  ReconnectingWindowController* reconnectingWindowController_ = nullptr;
  // The screen's menu (log export with the receiver's log, About, rename, cast requests, keep
  // aspect ratio, touch back), opened from the screen's context menu.
  std::unique_ptr<korvia::KRPageMenu> pageMenu_;
  std::unique_ptr<ShareSourcePanel> shareSource_;
  std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> shareSourcePreviewMaker_;
  std::unique_ptr<MirrorPermissionPanel> permission_;
  std::unique_ptr<ConnectSucHomeScreen> home_;
  // The share's phase when sharing last said it changed.
  SharePhase seenPhase_ = SharePhase::Idle;
  foundation::Observation diagnosisUpdates_;
  krlink::ReceiverConnection::Observation sessionStateObservation_;
};

// What the connect flow uses to make the connected screen. The services come from a maker so
// every connection gets its own (the parts built later plug theirs in here).
class ConnectSucceedScreenFactory : public korvia::ConnectedScreenFactory {
 public:
  // Makes a connection's services; they read the receiver from the connection they are given.
  using ServicesMaker = std::function<SessionServices(const krlink::ReceiverConnectionPtr&)>;
  explicit ConnectSucceedScreenFactory(ServicesMaker maker = {}) : maker_(std::move(maker)) {}
  // A maker whose services need no connection.
  explicit ConnectSucceedScreenFactory(std::function<SessionServices()> maker)
      : maker_(
            [maker = std::move(maker)](const krlink::ReceiverConnectionPtr&) { return maker(); }) {}
  std::unique_ptr<korvia::ConnectedScreen> makeConnectSucceedViewController(
      krlink::ReceiverConnectionPtr connection) override;

 private:
  ServicesMaker maker_;
};

}  // namespace session
