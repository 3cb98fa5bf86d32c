/*
 * Builds and drives the page shown while a receiver is connected, joining the session, the share,
 * the source picker, the permission overlay and the receiver preview through structs of callbacks.
 * The constructor fills the sharing panel's callbacks; the widgets appear on the first view()
 * call, which runs buildView, connectSucceed_applyBriskoUI and attachParts in that order before
 * the session is set up. Controls made by buildView are then hidden behind home_ but stay alive,
 * so code that reads or updates them keeps working. Session and share report back through methods
 * such as showSessionState and sharePhaseChanged, which refresh the sharing panel, the picker and
 * the home screen from current state. Callbacks capture this and shared windows hold it as
 * delegate, so the destructor detaches them in a fixed order.
 */
#include "session/ConnectSucceedViewController.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "cast/session/CastManagerOperator.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/WindowPlacement.h"
#include "session/ConnectSucBriskoBottomBarView.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/SessionLook.h"
#include "session/SessionPageStack.h"
#include "session/SessionRules.h"
#include "session/SystemSleepWatcher.h"
#include "session/TopFloatingBarController.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/ToastConfig.h"
#include "shell/ToastManager.h"

namespace session {

namespace {

// The buttons and labels below the header sit in a centred area of this width; the Share
// button's frames are given in it, from its bottom left.
constexpr int kContentWidth = 860;
// Left margin that centres the 860-wide area in the page. The header box uses it as well: it
// starts 75 further in and is 710 wide, and 75 + 710 + 75 = 860, so box and buttons share one
// centre line.
constexpr int kContentX = (ConnectSucceedViewController::kWidth - kContentWidth) / 2;
// Both layouts are centred on x = 430, half of 860. Alone, the Share button's centre is 350 + 160
// / 2 = 430; as a pair the buttons reach from 198 to 502 + 160 = 662, whose middle is 430 too.
// Height and y agree, so hiding the preview button moves the Share button sideways and nothing
// else.
const ui::Rect kCastFrameWithPreview{198, 167, 160, 50};
const ui::Rect kCastFrameAlone{350, 167, 160, 50};
const ui::Rect kIfpFrame{502, 167, 160, 50};

// Gives a button its flat filled look through one style sheet. buildView later looks for the exact
// text "font-size: 17px" in this sheet to shrink French titles, so a change to the size or its
// spelling here must be made there as well.
void actionButton(QPushButton* b, const QColor& background, const QColor& text) {
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none;"
                           " border-radius: 10px; font-size: 17px; font-weight: 600; }")
                       .arg(look::css(background), look::css(text)));
}

}  // namespace

ConnectSucceedViewController::ConnectSucceedViewController(SessionServices services,
                                                           krlink::ReceiverConnectionPtr connection)
    : services_(std::move(services.completed())),
      sharing_(std::dynamic_pointer_cast<SharingController>(services_.sharing)),
      session_(services_, this, std::move(connection)) {
  SystemSleepWatcher::install();
  CastActiveHost host;
  // These callbacks look up view_ and home_ when they are called, not now: both are still unset
  // here, and the answers stay null until view() has built the page. Capturing the pointers by
  // value would freeze them at null.
  host.view = [this]() -> QWidget* { return view_; };
  host.bottomBar = [this]() -> QWidget* {
    return home_ ? static_cast<QWidget*>(home_->bottomBar()) : nullptr;
  };
  host.pages = [this]() -> SessionPageStack* { return home_ ? home_->pages() : nullptr; };
  host.applyBriskoUI = [this] { connectSucceed_applyBriskoUI(); };
  host.ensureWindowSize = [this] { connectSucceed_ensureBriskoWindowSize(); };
  host.setMainContentHidden = [this](bool hidden) {
    connectSucceed_setConnectSucceedMainContentHidden(hidden);
  };
  host.showShareSourcePanel = [this] { showSourcePicker(); };
  host.hideShareSourcePanel = [this] { connectSucceed_hideShareSourcePanel(); };
  // The overlay's flow ends first, then the preview's own. permission_ is made in attachParts, so
  // before the first view() call there is no overlay to end and the preview alone is told.
  host.endMirrorPermissionFlow = [this] {
    if (permission_) permission_->overlay().connectSucceed_endMirrorPermissionFlow();
    services_.preview->endMirrorPermissionFlow();
  };
  host.fullScreenOperator = [this] {
    if (sharing_) sharing_->cast_fullScreenOperator();
  };
  host.pauseCastOperator = [this] {
    if (sharing_) sharing_->cast_pauseCastOperator();
  };
  host.stopCastOperator = [this] { services_.sharing->stopSharing(); };
  host.disconnect = [this] { connectSucceed_disconnectButtonClickAction(); };
  host.castMore = [this] { connectSucceed_castMoreBtnClickAction(); };
  host.sharedWindowName = [this] {
    return shareSource_ ? shareSource_->picker().sharedWindowName() : std::string();
  };
  // What the panel says is what is true of the share and the receiver now.
  host.state = [this] {
    // The inputs are gathered afresh on each call, half from the share and half from the
    // connection, so the panel's badge can't lag behind either. Any session state other than
    // Connected counts as a receiver that does not answer. If the session has no connection of its
    // own, the current one is asked.
    CastActiveInputs in;
    in.phase = services_.sharing->sharePhase();
    in.recasting = services_.sharing->isRecasting();
    in.soundWaits = services_.sharing->soundWaits();
    in.soundUnavailable = services_.sharing->soundUnavailable();
    auto connection = krlink::connectionOrCurrent(session_.connection());
    in.paused = connection->isPaused();
    in.receiverAnswering = connection->sessionState() == krlink::SessionState::Connected;
    return in;
  };
  // The panel has to exist before setView hands this object to the share: sharePhaseChanged,
  // shareSoundChanged, endCastActiveUI and hideBar use castActive_ without a null check.
  castActive_ = std::make_unique<ConnectSucceedCastActiveBriskoUI>(std::move(host));
  if (sharing_) {
    sharing_->setView(this);
    sharing_->setDeviceAckTimeout([this] { return session_.deviceAckTimeout(); });
    // The picker's ticks become the multi-receiver list before the cast adds its receivers.
    sharing_->setPickerSelection([] {
      korvia::CastMoreWindowController::sharedCastMoreWindow().updateListForConfirmClick();
    });
  }
  installPickerRefresh();
}

// The order matters. The source picker goes first because its hooks use castActive_ and a plain
// pointer to the share. The share must let go of the overlay before permission_, which owns it, is
// destroyed, and of this view and its callbacks before castActive_ goes. The widgets go last,
// since the parts above may still touch them while closing.
ConnectSucceedViewController::~ConnectSucceedViewController() {
  shareSource_.reset();
  if (sharing_) sharing_->setOverlay(nullptr);
  permission_.reset();
  if (sharing_) {
    sharing_->setView(nullptr);
    sharing_->setDeviceAckTimeout({});
    sharing_->setOverlay(nullptr);
    sharing_->setPickerSelection({});
  }
  castActive_.reset();  // its views go with the view below
  castViewController_.reset();
  // The picker and the reconnecting window are shared and outlive this screen. Each is released
  // just when this screen is still its delegate: a newer screen may have taken it over already,
  // and clearing it then would cut that one off.
  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
  if (picker.delegate() == this) picker.setDelegate(nullptr);
  if (reconnectingWindowController_ &&
      reconnectingWindowController_->reconnectingWindowDelegate() == this) {
    reconnectingWindowController_->setReconnectingWindowDelegate(nullptr);
  }
  // If the window has already destroyed the page, data() gives null and the delete does nothing.
  delete view_.data();
}

// Builds the page on the first call and returns the same widget afterwards. view_ must be set
// before connectSucceed_applyBriskoUI, which returns at once without it; home_ would then stay
// null and placeSignal below would have nothing to work on. attachParts follows because its
// callbacks hand out the home screen's pages and status card.
QWidget* ConnectSucceedViewController::view() {
  if (!view_) {
    buildView();
    connectSucceed_applyBriskoUI();
    attachParts();
    diagnosisUpdates_ = foundation::NotificationCenter::defaultCenter().addObserver(
        KRNetworkDiagnosisManager::kDidUpdateNotification,
        [this](const foundation::Notification&) { connectSucceed_refreshSignalIndicator(); });
    session_.setUp();
    // The signal icon comes back on the home screen, a click opening the diagnosis window.
    home_->placeSignal(signal_);
    signal_->setOnClick([this] {
      if (view_ && view_->window()) services_.diagnosis->showWindow(view_->window());
    });
    connectSucceed_refreshSignalIndicator();
    // What the page says of the receiver follows the session state, so no "Connected" outlives
    // a receiver that stopped answering.
    sessionStateObservation_ = session_.connection()->observeSession(
        [this](krlink::SessionState state, krlink::SessionEvent) { showSessionState(state); });
    // The observer reports later changes, so the state of this moment is applied by hand;
    // otherwise the page would say nothing of the receiver until the first change.
    showSessionState(session_.connection()->sessionState());
    showConnectedToast();
    // The picker lists the receivers found while connected (the connected one left out).
    auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
    // The delegate is set before the search starts because stopPickerSearch uses it to tell
    // whether the running search belongs to this screen.
    picker.setDelegate(this);
    picker.startSearchDevices();
  }
  return view_;
}

// Applies a session state to whatever is on show. The sharing panel and the picker are refreshed
// before the home screen is tested, since they have to follow the state even when the home screen
// is not live. When the state returns to Connected the home screen shows it again, but the
// greeting, once hidden, is not brought back here.
void ConnectSucceedViewController::showSessionState(krlink::SessionState state) {
  // While sharing, the sharing panel says it too, and its clock stands.
  castActive_->connectSucceed_refreshCastActiveState();
  if (shareSource_) shareSource_->refreshRunningShare();
  if (!home_ || !home_->isLive()) return;
  std::string name = session_.device() ? session_.device()->mDevicename : std::string();
  // Lost and ended sessions leave this page at once; until then they show as not answering.
  home_->showLinkState(state == krlink::SessionState::Connected
                           ? ConnectSucHomeScreen::LinkState::Answering
                           : ConnectSucHomeScreen::LinkState::NotAnswering,
                       name);
  // No "Connected to" over a page that says the receiver is not answering.
  if (state != krlink::SessionState::Connected) hideConnectedToast();
}

void ConnectSucceedViewController::setConnectSucceedDelegate(
    korvia::ConnectSucceedOperator* delegate) {
  session_.setDelegate(delegate);
}

void ConnectSucceedViewController::cast_disConnectOperator() { session_.cast_disConnectOperator(); }

bool ConnectSucceedViewController::isMirroring() const { return services_.sharing->isMirroring(); }

// Tries the session's device, then the receiver of the session's connection, then the device
// current for the whole program. The result can still be null, so callers fall back to an empty
// name or, in buildView, to a blank device.
krlink::DevicePtr ConnectSucceedViewController::receiver() const {
  if (session_.device()) return session_.device();
  if (session_.connection()) return session_.connection()->receiver();
  return krlink::DataManage::sharedDataManage().curConnectDevice();
}

// Makes the page's widgets at fixed positions and connects them. The member pointers are plain
// references: Qt's parent chain owns the widgets, and deleting view_ deletes them together with
// their connections. With no receiver known, a blank device stands in so that name, address and
// flags can be read without checks.
void ConnectSucceedViewController::buildView() {
  auto device = receiver();
  if (!device) device = std::make_shared<krlink::Device>();

  view_ = new QWidget();
  view_->setObjectName("ConnectSucceedViewController");
  view_->resize(kWidth, kHeight);
  view_->setAutoFillBackground(true);
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Window, look::surface());
  view_->setPalette(pal);
  pageMenu_ = std::make_unique<korvia::KRPageMenu>(korvia::KRPageMenu::Screen::Connected, view_,
                                                   korvia::KRPageMenu::Hooks{});
  setButton_ = new QPushButton(view_);
  ui::setIdentifier(setButton_, "connectSucceed_setButton");
  setButton_->setFlat(true);
  setButton_->setCursor(Qt::PointingHandCursor);
  setButton_->setIcon(QIcon(ui::Assets::imageNamed("ic_setting_normal")));
  setButton_->setIconSize(QSize(22, 22));
  setButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  setButton_->setGeometry(kWidth - 52, 18, 32, 32);
  // Until the home screen is built this button is the one the settings popover attaches to;
  // connectSucceed_applyBriskoUI then replaces it with the home screen's own.
  pageMenu_->setSettingsAnchors({QPointer<QWidget>(setButton_)});
  QObject::connect(setButton_, &QPushButton::clicked,
                   [this] { pageMenu_->buttonExpand_mouseDownOperator(); });
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view_, &QWidget::customContextMenuRequested, view_,
                   [this](const QPoint& at) { pageMenu_->menu()->popup(view_->mapToGlobal(at)); });

  // The header box: "Connected to", the receiver's name with its signal, its address.
  box_ = new QFrame(view_);
  box_->setObjectName("connectSucceed_boxView");
  box_->setGeometry(kContentX + 75, 70, 710, 104);
  box_->setStyleSheet(QString("#connectSucceed_boxView { background: %1; border-radius: 12px; }")
                          .arg(look::css(look::surfaceAlt())));
  connectTo_ = ui::textLabel(box_, QString(), 14, QFont::Normal, look::muted());
  connectTo_->setGeometry(24, 16, 400, 19);
  connectTo_->setText(ui::LQ("ConnectSucceed_ConnectToLable"));
  name_ = ui::textLabel(box_, QString(), 22, QFont::Bold, look::ink());
  name_->setGeometry(24, 38, 426, 30);
  name_->setText(ui::peerLine(device->mDevicename));
  signal_ = new KRNetworkSignalImageView(box_);
  // A starting picture without a tooltip, shown until connectSucceed_refreshSignalIndicator asks
  // the diagnosis for the real one at the end of view().
  signal_->setSignal("ic_signal_yellow", "");
  address_ = ui::textLabel(box_, QString(), 14, QFont::Normal, look::muted());
  address_->setGeometry(24, 72, 220, 18);
  address_->setText(QString::fromStdString(device->mHostIp));
  // Japanese texts are longer: the three header labels sit side by side.
  if (krlink::KorviaGlobal::getLanguage() == std::optional<std::string>("ja-CN")) {
    // ui::setFrame measures y up from the parent's bottom, unlike setGeometry above. In the box of
    // height 104 the caption's top is 104 - 23 - 19 = 62 from the top edge, the name's 104 - 29 -
    // 24 = 51 and the address's 104 - 13 - 17 = 74. Don't mix the two ways of giving a position.
    ui::setFrame(connectTo_, ui::Rect{3, 23, 198, 19});
    ui::setFrame(name_, ui::Rect{209, 29, 426, 24});
    ui::setFrame(address_, ui::Rect{209, 13, 220, 17});
  }
  // A receiver reached by typed address with no name shows its address alone.
  if (krlink::KorviaGlobal::getIsConnectByIp() &&
      (device->mDevicename.empty() || device->mDevicename == " ")) {
    // Hiding the name also makes connectSucceed_layoutDeviceNameAndSignal return early, so the
    // places set here stand: the signal at x = 24 and the address to the right of it at 50.
    name_->hide();
    signal_->move(24, 72 + 1);
    address_->setGeometry(50, 70, 220, 20);
  }
  connectSucceed_layoutDeviceNameAndSignal();

  auto* content = new QWidget(view_);
  // A transparent holder of the full height, so that the button frames can be given within the
  // 860-wide area and need no offset for the page's margins.
  content->setGeometry(kContentX, 0, kContentWidth, kHeight);
  castButton_ = new QPushButton(ui::LQ("ConnectSucceed_CastButton"), content);
  ui::setIdentifier(castButton_, "connectSucceed_castButton");
  actionButton(castButton_, look::accent(), look::onAccent());
  QObject::connect(castButton_, &QPushButton::clicked, castButton_,
                   [this] { connectSucceed_castButtonClickAction(); });
  ifpButton_ = new QPushButton(ui::LQ("ConnectSucceed_IfpButton"), content);
  ui::setIdentifier(ifpButton_, "connectSucceed_ifpButton");
  actionButton(ifpButton_, look::surfaceAlt(), look::accent());
  ui::setFrame(ifpButton_, kIfpFrame);
  QObject::connect(ifpButton_, &QPushButton::clicked,
                   [this] { services_.preview->previewButtonClick(); });
  // This also gives the Share button its first frame, which depends on whether the preview button
  // is beside it. The source label and button do not exist yet, so the placing of them inside this
  // call is skipped and is done by the updateCastSourceUIPosPack call further down.
  setPreviewButtonHidden(device->unnSupportMirror);
  if (krlink::KorviaGlobal::getLanguage() == std::optional<std::string>("fr-CN")) {
    for (auto* b : {castButton_, ifpButton_}) {
      // Relies on the exact size text written by actionButton; if it is not found the replacement
      // does nothing and the titles keep their size.
      b->setStyleSheet(b->styleSheet().replace("font-size: 17px", "font-size: 13px"));
    }
  }

  sourceLabel_ = ui::textLabel(content, QString(), 13, QFont::Normal, look::muted());
  sourceLabel_->setText(ui::LQ("ConnectSucceed_CastSourceLabel"));
  sourceButton_ = new QPushButton(ui::LQ("ConnectSucceed_CastSourceButton"), content);
  ui::setIdentifier(sourceButton_, "connectSucceed_castSourceButton");
  sourceButton_->setFlat(true);
  sourceButton_->setStyleSheet(
      QString("QPushButton { border: none; color: %1; font-size: 13px; padding: 0; }")
          .arg(look::css(look::accent())));
  QObject::connect(sourceButton_, &QPushButton::clicked, [this] { showCastSourceChoseMenuPack(); });
  castSourceMenu_ = new QMenu(view_);
  ui::setIdentifier(castSourceMenu_, "connectSucceed_castSourceMenu");
  castFromMainScreen_ = castSourceMenu_->addAction(ui::LQ("ConnectSucceed_CastFromMainScreen"));
  castFromExpandScreen_ = castSourceMenu_->addAction(ui::LQ("ConnectSucceed_CastFromExpandScreen"));
  // The window item is there but does nothing: a window is chosen in the source picker.
  castSourceMenu_->addAction(ui::LQ("ConnectSucceed_CastFromAppWindow"));
  castFromMainScreen_->setCheckable(true);
  castFromExpandScreen_->setCheckable(true);
  QObject::connect(castFromMainScreen_, &QAction::triggered,
                   [this] { connectSucceed_castFromMainScreenItemClickAction(); });
  QObject::connect(castFromExpandScreen_, &QAction::triggered,
                   [this] { connectSucceed_castFromExpandScreenItemClickAction(); });
  KLOG_INFO("setCastSourceType 0 , in initviewLabel");
  // Every newly built page starts at type 0, the value
  // connectSucceed_castFromMainScreenItemClickAction sets, which matches the text the source
  // button was given above. A type left on the connection from before would contradict that text.
  krlink::connectionOrCurrent(session_.connection())->setCastSourceType(0);
  updateCastSourceUIPosPack();

  disconnectButton_ = new QPushButton(ui::LQ("ConnectSucceed_DisconnectLabel"), content);
  ui::setIdentifier(disconnectButton_, "connectSucceed_disconnectButton");
  disconnectButton_->setFlat(true);
  disconnectButton_->setCursor(Qt::PointingHandCursor);
  disconnectButton_->setStyleSheet(
      QString("QPushButton { border: 1px solid %1; color: %1;"
              " border-radius: 18px; font-size: 14px; background: %2; }")
          .arg(look::css(look::danger()), look::css(look::surface())));
  // Centred like the Share button: 360 + 140 / 2 = 430.
  ui::setFrame(disconnectButton_, ui::Rect{360, 70, 140, 36});
  QObject::connect(disconnectButton_, &QPushButton::clicked,
                   [this] { connectSucceed_disconnectButtonClickAction(); });

  // The file-share action: the file exchange decides (moderator, other network, chooser).
  fileShareButton_ = new QPushButton(ui::LQ("ConnectSucceed_FileShareButton"), view_);
  ui::setIdentifier(fileShareButton_, "connectSucceed_fileShareButton");
  fileShareButton_->setFlat(true);
  fileShareButton_->setCursor(Qt::PointingHandCursor);
  fileShareButton_->setStyleSheet(
      QString("QPushButton { border: none; color: %1; font-size: 13px; padding: 0;"
              " background: transparent; }")
          .arg(look::css(look::accent())));
  // The size has to be settled first, because the position is worked out from the button's height:
  // its bottom edge ends up 16 above the bottom of the page.
  fileShareButton_->adjustSize();
  fileShareButton_->move(16, kHeight - 16 - fileShareButton_->height());
  QObject::connect(fileShareButton_, &QPushButton::clicked,
                   [this] { services_.files->fileShareButtonClick(); });

  castMoreLabel_ = ui::textLabel(content, QString(), 12, QFont::Normal, look::muted());
  castMoreLabel_->setText(ui::LQ("Cast_CastMoreLabel"));
  castMoreLabel_->adjustSize();
  castMoreButton_ = new QPushButton(content);
  ui::setIdentifier(castMoreButton_, "connectSucceed_castMoreButton");
  castMoreButton_->setFlat(true);
  castMoreButton_->setCursor(Qt::PointingHandCursor);
  // The drawn glyph is set first as a fallback, and the picture replaces it when the assets hold
  // one. Without a picture the button still has an icon.
  castMoreButton_->setIcon(QIcon(ui::glyph::control("ic_cast_more", 24, look::accent())));
  if (QPixmap image = ui::Assets::imageNamed("ic_cast_more"); !image.isNull())
    castMoreButton_->setIcon(QIcon(image));
  castMoreButton_->setIconSize(QSize(24, 24));
  castMoreButton_->setAccessibleName(ui::LQ("Cast_CastMoreLabel"));
  castMoreButton_->setStyleSheet(
      QString("QPushButton { border: 1px solid %1; border-radius: 6px; background: %2; }")
          .arg(look::css(look::accent()), look::css(look::surface())));
  // The label is placed to end 8 left of the button whatever its text: its right edge is at 860 -
  // 24 - 36 = 800, the button's left edge at 860 - 24 - 28 = 808. That is why adjustSize was
  // called on the label before its width is read here.
  ui::setFrame(castMoreButton_, ui::Rect{kContentWidth - 24.0 - 28, 18, 28, 28});
  ui::setFrame(castMoreLabel_, ui::Rect{kContentWidth - castMoreLabel_->width() - 24.0 - 36, 24,
                                        double(castMoreLabel_->width()), 16});
  QObject::connect(castMoreButton_, &QPushButton::clicked,
                   [this] { connectSucceed_castMoreBtnClickAction(); });

  // The main window becoming key may start a preview the receiver asked for while sharing.
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, view_, [this](QWindow* focused) {
    QWidget* main = korvia::KorviaGlobalUI::getOnlyWindow();
    if (!focused || !main || !view_ || view_->window() != main) return;
    if (main->windowHandle() != focused) return;
    KLOG_INFO("Window '%s' has become visible.", main->windowTitle().toStdString().c_str());
    session_.mainWindowDidBecomeKey();
  });
  updateUIForServerType();
}

// Hands the preview and the file exchange one SessionHost each to reach this page, then makes the
// permission overlay. The three callbacks that need SharingController are left empty when sharing_
// is null, so their users have to test for that.
void ConnectSucceedViewController::attachParts() {
  SessionHost host;
  host.view = [this]() -> QWidget* { return view_; };
  // The receiver-screen preview's panel takes a page of its own above the bottom bar.
  host.panelHost = [this]() -> QWidget* { return previewPanelHost(); };
  host.showPage = [this](QWidget* page) { connectSucceed_showPage(page); };
  host.warn = [this](const std::string& text, const std::string& button, const std::string& id) {
    showWarn(text, button, id);
  };
  host.isWarnWindowVisible = [this] {
    return masterControlWarnWindowController_ && masterControlWarnWindowController_->isVisible();
  };
  host.closeRequestWindow = [this] { closeRequestWindow(); };
  if (sharing_) {
    host.requestPreview = [this] { sharing_->requestPreview(); };
    host.fileShareModeratorRule = [this] { sharing_->fileShareModeratorRule(); };
    host.awaitReceiverRules = [this](HeldPress control, std::function<void()> press) {
      return sharing_->awaitReceiverRules(control, std::move(press));
    };
  }
  host.setByomButton = [this](const std::string& image, bool enabled) {
    if (castViewController_) castViewController_->setByomButtonImage(image, enabled);
  };
  // The value is kept as well as passed on, because the cast panel may not exist yet;
  // showWaitingRoomPanel gives the kept value to each panel it makes.
  host.setRoomMicrophoneWaits = [this](bool waits) {
    roomMicrophoneWaits_ = waits;
    if (castViewController_) castViewController_->setRoomMicrophoneWaits(waits);
  };
  services_.preview->attachHost(host);
  services_.files->attachHost(host);

  // The moderator-permission overlay; sharing's request path drives it.
  MirrorPermissionPanel::Hooks overlay;
  overlay.overlay.endMirrorActiveUI = [this] { services_.preview->endMirrorActiveUI(); };
  overlay.overlay.shareScreenTapped = [this] { connectSucceed_shareScreenTapped(); };
  overlay.overlay.ifpButtonClick = [this] { services_.preview->previewButtonClick(); };
  overlay.setMainContentHidden = [this](bool hidden) {
    connectSucceed_setConnectSucceedMainContentHidden(hidden);
  };
  overlay.receiverName = [this] {
    auto device = receiver();
    return device ? device->mDevicename : std::string();
  };
  overlay.statusCard = [this]() -> QWidget* { return home_ ? home_->statusCard() : nullptr; };
  overlay.pages = [this]() -> SessionPageStack* { return home_ ? home_->pages() : nullptr; };
  overlay.toast = [this](const std::string& text) { showPageToast(text, false); };
  permission_ = std::make_unique<MirrorPermissionPanel>(view_, std::move(overlay));
  if (sharing_) sharing_->setOverlay(&permission_->overlay());
}

// Fits the name label to its text and puts the signal icon behind it. The text must be set before
// the call, as sizeHint measures what the label holds now. isHidden is tested rather than
// isVisible because buildView calls this before the page is shown, when every child still counts
// as not visible.
void ConnectSucceedViewController::connectSucceed_layoutDeviceNameAndSignal() {
  if (!name_ || !signal_ || name_->isHidden()) return;
  QRect frame = name_->geometry();
  auto layout =
      rules::layoutNameAndSignal(frame.x(), frame.y(), frame.height(), name_->sizeHint().width(),
                                 signal_->width(), signal_->height());
  name_->setGeometry(frame.x(), frame.y(), int(layout.nameWidth), frame.height());
  // Top-left coordinates: the "2 points lower" of the rule is 2 pixels up here.
  int y = frame.y() + (frame.height() - signal_->height()) / 2;
  signal_->move(int(layout.signalX), y);
}

// Places the source label and its button relative to the Share button, so it has to run after that
// button moves or either text changes. Coordinates run up from the bottom, so a smaller y is
// lower. With the Share button alone at 350, 167 the label goes to 360, 143; if the label is 80
// wide, the button goes to 360 + 80 + 5 = 445, 141.
void ConnectSucceedViewController::updateCastSourceUIPosPack() {
  if (!castButton_ || !sourceLabel_ || !sourceButton_) return;
  sourceLabel_->adjustSize();
  sourceButton_->adjustSize();
  ui::Rect cast = ui::frame(castButton_);
  int lx = int(cast.x) + 10;
  int ly = int(cast.y) - 24;
  ui::setFrame(sourceLabel_, ui::Rect{double(lx), double(ly), double(sourceLabel_->width()),
                                      double(sourceLabel_->height())});
  ui::setFrame(sourceButton_,
               ui::Rect{double(lx + sourceLabel_->width() + 5), double(ly) - 2,
                        double(sourceButton_->width()), double(sourceButton_->height())});
}

// Pops up below the source button (10 below its bottom edge), with no item preselected.
void ConnectSucceedViewController::showCastSourceChoseMenuPack() {
  if (!castSourceMenu_ || !sourceButton_) return;
  castSourceMenu_->setActiveAction(nullptr);
  castSourceMenu_->popup(sourceButton_->mapToGlobal(QPoint(0, sourceButton_->height() + 10)));
}

// Stores the choice on the connection, then updates the page to match. The text is set before
// updateCastSourceUIPosPack, which sizes the button by it.
void ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction() {
  KLOG_INFO("setCastSourceType 0 , in castFromMainScreenIte click");
  krlink::connectionOrCurrent(session_.connection())->setCastSourceType(0);
  sourceButton_->setText(ui::LQ("ConnectSucceed_CastSourceButton"));
  updateCastSourceUIPosPack();
  // The two items are separate checkable actions, and Qt flips an item's tick before it sends
  // triggered. Setting both by hand keeps exactly one ticked; without it, choosing the ticked item
  // again would leave none.
  castFromMainScreen_->setChecked(true);
  castFromExpandScreen_->setChecked(false);
}

// The counterpart of the main-screen choice: type 1, its own title and the ticks the other way
// round. Both methods must keep type, title and ticks in agreement.
void ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction() {
  KLOG_INFO("setCastSourceType 1 , in castFromExpandScreenItem click");
  krlink::connectionOrCurrent(session_.connection())->setCastSourceType(1);
  sourceButton_->setText(ui::LQ("ConnectSucceed_CastFromExpandScreen"));
  updateCastSourceUIPosPack();
  castFromMainScreen_->setChecked(false);
  castFromExpandScreen_->setChecked(true);
}

// Adapts the page to the kind of receiver; without a device the rx type counts as 0. Server type 2
// with rx type 0 loses the source choice and goes back to type 0; rx type 1 loses the
// more-receivers controls whatever the server type; server type 1 with rx type 0 changes nothing
// in this part. The source and more-receivers controls hidden here are not shown again by a later
// call.
void ConnectSucceedViewController::updateUIForServerType() {
  if (!view_) return;
  auto device = session_.device();
  int64_t rxType = device ? device->rxType : 0;
  // Receivers of server type 2 other than rx type 1 take no files. Once the home screen is up
  // its own button shows this and the older one stays hidden.
  if (!home_ || !home_->isBuilt()) {
    fileShareButton_->setHidden(krlink::KorviaGlobal::getServerType() == 2 && rxType != 1);
  }
  if (krlink::KorviaGlobal::getServerType() == 2 && rxType != 1) {
    sourceLabel_->hide();
    sourceButton_->hide();
    KLOG_INFO("setCastSourceType 0 , in updateUIForServerType");
    krlink::connectionOrCurrent(session_.connection())->setCastSourceType(0);
    krlink::KorviaGlobal::setByomState(-1);
  } else if (rxType == 1) {
    krlink::KorviaGlobal::setByomState(-1);
    castMoreLabel_->hide();
    castMoreButton_->hide();
  }
  connectSucceed_refreshBriskoMirrorVisibility();
  connectSucceed_refreshBriskoFileShareButton();
}

// ---- Dialogs ----

QWidget* ConnectSucceedViewController::parentWindow() const {
  if (view_ && view_->window() && view_->window() != view_.data()) return view_->window();
  if (view_ && view_->isWindow() && view_->isVisible()) return view_;
  return korvia::KorviaGlobalUI::getOnlyWindow();
}

// Shows a dialog over the page's window and floats it above. A parent that is null, minimised or
// hidden gives no useful position, so the dialog is then centred on the free area of the primary
// screen, or in a 1920 by 1080 rectangle if there is no screen.
void ConnectSucceedViewController::present(ui::WindowController& dialog) {
  QWidget* parent = parentWindow();
  dialog.showRelativeToWindow(parent);
  // No usable parent: centred on the screen, in front all the same.
  if (!parent || parent->isMinimized() || !parent->isVisible()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    dialog.window()->setGeometry(ui::WindowController::centredOver(area, dialog.window()->size()));
    dialog.showWindow();
  }
  dialog.setLevel(ui::WindowLevel::Floating);
  dialog.showWindow();
}

// Expects finished texts; showWarn is the variant that takes keys. The window is shared, so a new
// warning replaces the text and button of the one before. The stored pointer is null until the
// first warning, and the checks elsewhere for a visible warning depend on it.
void ConnectSucceedViewController::creatWarnWindow(const std::string& text,
                                                   const std::string& buttonTitle,
                                                   const std::string& identifier) {
  auto& warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
  masterControlWarnWindowController_ = &warn;
  present(warn);
  warn.setMessage(text);
  warn.setButton(buttonTitle, identifier);
}

// Works like creatWarnWindow for questions. The identifier stored last says what is being asked,
// and closeRequestWindow reads it to recognise an invitation.
void ConnectSucceedViewController::creatRequestWindow(const std::string& text,
                                                      const std::string& identifier) {
  auto& request = MasterControlRequestWindowController::sharedInteractionTipWindow();
  masterControlReqWindowController_ = &request;
  present(request);
  request.setMessage(text);
  request.setConfirmIdentifier(identifier);
}

// Shows the reconnecting window for the given attempt and marks the home screen as reconnecting.
// The two belong together: closeReconnectingWindow has to take back both, or the page would go on
// saying that it reconnects.
void ConnectSucceedViewController::creatReconnectingWindow(int attempt) {
  auto& window = ReconnectingWindowController::sharedReconnectingWindow();
  reconnectingWindowController_ = &window;
  window.showRelativeToWindow(parentWindow());
  window.setLevel(ui::WindowLevel::Floating);
  auto device = session_.device();
  window.showAttempt(attempt, device ? device->mDevicename : std::string());
  window.setReconnectingWindowDelegate(this);
  // The page under the window says the same: not connected, reconnecting; the greeting goes.
  if (home_) home_->setReconnecting(true);
  hideConnectedToast();
}

// The "Connected to" greeting, wherever it still shows, once the page says otherwise.
void ConnectSucceedViewController::hideConnectedToast() {
  auto device = session_.device();
  auto& toasts = korvia::ToastManager::sharedManager();
  const std::string greeting = ui::Localization::format(
      "connectSucToast", {ui::peerNameInSentence(device ? device->mDevicename : std::string())});
  if (toasts.currentTextLabel() && toasts.currentTextLabel()->text().toStdString() == greeting) {
    toasts.hideToast();
  }
}

// Cancels the re-cast and leaves the window as it is; closing it is the job of
// closeReconnectingWindow.
void ConnectSucceedViewController::reconnecting_cancelButtonClick() {
  services_.sharing->recastCancel();
}

void ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction() {
  session_.disconnectButtonClickAction();
}

// ---- SessionView ----

void ConnectSucceedViewController::receiverNameChanged(const std::string& name) {
  if (castViewController_) castViewController_->setDeviceName(name);
  if (!name_) return;
  name_->setText(ui::peerLine(name));
  name_->resize(426, name_->height());
  connectSucceed_layoutDeviceNameAndSignal();
  connectSucceed_refreshBriskoContent();
}

// Hides or shows the preview button and moves the Share button to suit: x = 350 when it stands
// alone, 198 beside the other. The source label and button hang below it, so they are placed
// again. home_ is still null when buildView calls this.
void ConnectSucceedViewController::setPreviewButtonHidden(bool hidden) {
  if (!ifpButton_ || !castButton_) return;
  ifpButton_->setHidden(hidden);
  ui::setFrame(castButton_, hidden ? kCastFrameAlone : kCastFrameWithPreview);
  updateCastSourceUIPosPack();
  if (home_) home_->refreshMirrorVisibility(hidden);
}

// A page window that is not visible counts as missing, and the main window is raised in its place.
// raise changes the stacking, activateWindow asks for the keyboard focus, so both are called.
void ConnectSucceedViewController::bringMainWindowToFront() {
  QWidget* window = view_ ? view_->window() : nullptr;
  if (!window || !window->isVisible()) window = korvia::KorviaGlobalUI::getOnlyWindow();
  if (!window) return;
  window->raise();
  window->activateWindow();
}

// The text and the button title are keys and are translated here; the identifier is passed on as
// it is, since visibleWarnIdentifier hands it back to callers for comparison. Parts that warn
// through SessionHost come this way too, so they must pass keys as well.
void ConnectSucceedViewController::showWarn(const std::string& textKey,
                                            const std::string& buttonKey,
                                            const std::string& identifier) {
  creatWarnWindow(ui::L(textKey), ui::L(buttonKey), identifier);
}

void ConnectSucceedViewController::closeWarnWindow() {
  if (masterControlWarnWindowController_) masterControlWarnWindowController_->close();
}

void ConnectSucceedViewController::showInvitation(const std::string& inviterName) {
  creatRequestWindow(
      ui::Localization::format("Master_InviteCastText", {ui::peerNameInSentence(inviterName)}),
      MasterControlRequestWindowController::kInviteIdentifier);
}

bool ConnectSucceedViewController::isInvitationShowing() const {
  return masterControlReqWindowController_ &&
         masterControlReqWindowController_->isShowingInvitation();
}

// The identifier is still readable after the close and decides whether the titles are reset: that
// is done for an invitation and for no other request. Nothing happens if no request was shown yet.
void ConnectSucceedViewController::closeRequestWindow() {
  auto* request = masterControlReqWindowController_;
  if (!request) return;
  request->close();
  if (request->confirmIdentifier() == MasterControlRequestWindowController::kInviteIdentifier) {
    request->resetTitles();
  }
}

// The home screen's mark is cleared even when no reconnecting window was ever made, so calling
// this without need does no harm.
void ConnectSucceedViewController::closeReconnectingWindow() {
  if (home_) home_->setReconnecting(false);
  if (reconnectingWindowController_) reconnectingWindowController_->close();
}

// Every teardown closes the getting-logs window, whichever way the connection ended.
void ConnectSucceedViewController::closeLogWindow() {
  korvia::GetingLogsWindowController::closeShared();
}

// The connected toast and the preview's toast sit in this page's window.
void ConnectSucceedViewController::hideToasts() {
  if (!view_) return;
  korvia::ToastManager::sharedManager().hideToastInView(view_->window());
}

void ConnectSucceedViewController::stopIgnoringWindowMouseEvents() {
  korvia::KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
}

void ConnectSucceedViewController::stopPickerSearch() {
  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
  // Only the search this screen started: once another screen has the picker, it is that one's.
  if (picker.delegate() == this) picker.stopDeviceSearch();
}

// ---- Sharing ----

void ConnectSucceedViewController::connectSucceed_castButtonClickAction() {
  if (masterControlWarnWindowController_ && masterControlWarnWindowController_->isVisible()) return;
  if (sharing_) sharing_->castActionPack();
}

void ConnectSucceedViewController::connectSucceed_shareScreenTapped() {
  if (sharing_) sharing_->shareScreenTapped();
}

// The argument is the receiver's name.
void ConnectSucceedViewController::showToast(const std::string& formatKey,
                                             const std::string& argument) {
  showPageToast(ui::Localization::format(formatKey, {ui::peerNameInSentence(argument)}), false);
}

// greeting picks the look: true from showConnectedToast, false from showToast and the permission
// overlay. Without a page there is no place for a toast and the call does nothing.
void ConnectSucceedViewController::showPageToast(const std::string& text, bool greeting) {
  if (!view_) return;
  // The page's toast row once the home screen is up (the toast manager finds it in the view).
  korvia::ToastManager::sharedManager().showToastInView(
      view_, greeting ? korvia::ToastConfig::mirrorConnectedConfigWithText(text)
                      : korvia::ToastConfig::mirrorDeniedConfigWithText(text));
}

// Sharing has started: the picker gives way to the connected screen.
void ConnectSucceedViewController::applySharingUI() { connectSucceed_hideShareSourcePanel(); }

// Makes the picker panel on the first call and shows the same one again later, so the hooks must
// look up changing state when they are called. They hold the share as a plain pointer, which is
// valid because services_ keeps the share alive and the destructor drops the picker first.
void ConnectSucceedViewController::connectSucceed_showShareSourcePanel() {
  if (!view_) return;
  if (!shareSource_) {
    ShareSourcePanel::Hooks hooks;
    SharingControl* sharing = services_.sharing.get();
    hooks.picker.isMirroring = [sharing] { return sharing->isMirroring(); };
    // The cast's view exists from a start until the next fresh start from the picker.
    hooks.picker.hasCastViewController = [sharing] {
      return sharing->isMirroring() || sharing->isStarting();
    };
    hooks.picker.isCastActiveUIVisible = [this] {
      return castActive_->connectSucceed_isCastActiveUIVisible();
    };
    hooks.picker.switchSource = [sharing](int64_t type, uint32_t windowId) {
      sharing->switchSource(type, windowId);
    };
    hooks.picker.stopCast = [sharing] { sharing->stopSharing(); };
    hooks.picker.connection = session_.connection();
    // A start from the picker is a new share, so the mark for returning to the panel is cleared
    // first. With a SharingController the screen-recording check has to pass before the cast
    // starts, and if it fails nothing is started here. Another kind of share is simply told to
    // start.
    hooks.picker.startCastPack = [this] {
      castActive_->setCameFromCastActiveUI(false);
      if (!sharing_) {
        services_.sharing->startSharing();
      } else if (sharing_->screenRecordingJudgePack()) {
        sharing_->startCastOperator();
      }
    };
    // The same source again: the sharing panel returns with its count running on.
    hooks.picker.startCastActiveUI = [this] {
      // The mark is set before the call, as startCastActiveUI takes no argument that could say the
      // panel is returning to a running share.
      castActive_->setCameFromCastActiveUI(true);
      startCastActiveUI();
    };
    // A maker supplied from outside wins; the one below is used when there is none. It copies the
    // connection pointer instead of capturing this, so its previews belong to this screen's
    // connection.
    hooks.makeSource = shareSourcePreviewMaker_;
    if (!hooks.makeSource)
      hooks.makeSource =
          [connection = session_.connection()]() -> std::shared_ptr<cast::KRScreenPreviewSource> {
        // A function-local static: the provider is made at the first preview and shared by all
        // screens from then on. If it could not be made, the null stays too, and each later
        // request gives no preview source.
        static auto capture = capture::createSystemCaptureProvider();
        if (!capture) return nullptr;
        return cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(
            cast::PreviewSourceEnvironment::live(capture, connection));
      };
    hooks.disconnect = [this] { connectSucceed_disconnectButtonClickAction(); };
    hooks.fileShare = [this] { services_.files->fileShareButtonClick(); };
    // The window keeps the size it has; only one smaller than the screen's is made larger.
    hooks.ensureWindowSize = [this] { connectSucceed_ensureBriskoWindowSize(); };
    hooks.pages = [this]() -> SessionPageStack* { return home_ ? home_->screenPages() : nullptr; };
    hooks.settings = [this](QWidget* anchor) { connectSucceed_briskoSettingsTapped(anchor); };
    hooks.dressBottomBar = [this](ui::BottomBar* bar) {
      if (home_) home_->dressBottomBar(bar);
    };
    hooks.receiverName = [this] {
      auto device = receiver();
      return device ? device->mDevicename : std::string();
    };
    // Over a share under way the picker says how it stands, as the sharing panel would.
    hooks.runningShare = [this]() -> std::optional<ShareSourcePanel::RunningShare> {
      if (services_.sharing->sharePhase() == SharePhase::Idle) return std::nullopt;
      auto device = receiver();
      const auto badge = ConnectSucceedCastActiveBriskoUI::castActiveBadge(
          castActive_->castActiveState(),
          ui::peerNameInSentence(device ? device->mDevicename : std::string()));
      return ShareSourcePanel::RunningShare{badge.text, badge.tone,
                                            castActive_->castActiveSourceName()};
    };
    shareSource_ = std::make_unique<ShareSourcePanel>(view_, std::move(hooks));
  }
  shareSource_->connectSucceed_showShareSourcePanel();
}

void ConnectSucceedViewController::connectSucceed_hideShareSourcePanel() {
  if (shareSource_) shareSource_->connectSucceed_hideShareSourcePanel();
}

bool ConnectSucceedViewController::connectSucceed_isShareSourcePanelVisible() const {
  return shareSource_ && shareSource_->connectSucceed_isShareSourcePanelVisible();
}

// ---- Several receivers ----

namespace {
// The cast refreshes the picker when a further receiver drops out.
struct PickerRefresh : cast::CastMoreWindowOperator {
  // Passes the cast's request on to the shared picker, so the cast code depends on a small
  // interface and not on the picker window.
  void updatList() override {
    korvia::CastMoreWindowController::sharedCastMoreWindow().updatList();
  }
};
}  // namespace

// Runs for each new screen but registers the same object every time, as the static is made once.
void ConnectSucceedViewController::installPickerRefresh() {
  // Never destroyed: the cast may still reach it while the program's exit handlers run.
  static auto* refresh = new PickerRefresh;
  cast::CastMoreWindowOperator::setSharedCastMoreWindow(refresh);
}

bool ConnectSucceedViewController::isCastMoreWindowShown() const {
  return korvia::CastMoreWindowController::sharedCastMoreWindow().isShown();
}

void ConnectSucceedViewController::closeCastMoreWindow() {
  korvia::CastMoreWindowController::sharedCastMoreWindow().closePicker();
}

// Works as a switch: a second press closes an open picker. The reload mark is set before each
// step, false for closing and true for opening. The delegate is set again on opening because
// another screen may have taken the picker since view() ran.
void ConnectSucceedViewController::connectSucceed_castMoreBtnClickAction() {
  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
  if (picker.isShown()) {
    picker.setNeedReloadUi(false);
    picker.closePicker();
    return;
  }
  picker.setNeedReloadUi(true);
  picker.setDelegate(this);
  QWidget* main = parentWindow();
  picker.showWindow(main);
  // Its bottom-left corner 608 points right of and 280 above the main window's.
  if (main) {
    QRect frame = main->frameGeometry();
    QWidget* w = picker.window();
    // Qt's y grows downwards, so the picker's height comes off as well to place its bottom edge.
    // With the main window at 100, 100 and 700 high and the picker 300 high, the corner goes to
    // 708, 220, and the picker ends at 520, which is 280 above the main window's bottom at 800.
    // The height with its frame is known just after the window has been shown, hence the order.
    w->move(frame.x() + 608, frame.y() + frame.height() - 280 - w->frameGeometry().height());
  }
  picker.window()->raise();
  picker.window()->activateWindow();
}

void ConnectSucceedViewController::castMoreConfirmBtnClickAction() {
  if (sharing_) sharing_->castMoreConfirmBtnClickAction();
}

// Gives the button identifier of the warning on show, such as "fileShare_waitingRoom_forbid", and
// an empty string when none is visible, even if an earlier warning's identifier is still stored.
std::string ConnectSucceedViewController::visibleWarnIdentifier() const {
  auto* warn = masterControlWarnWindowController_;
  return warn && warn->isVisible() ? warn->buttonIdentifier() : std::string();
}

void ConnectSucceedViewController::startCastActiveUI() {
  castActive_->connectSucceed_startCastActiveUI();
}

void ConnectSucceedViewController::sharePhaseChanged() {
  // The window shows a share that moves on: the source picker, opened over the share before
  // the desktop asked what to share or before its pictures came, gives way to the sharing
  // panel (nothing was chosen in it; the share is the one it was opened over).
  const SharePhase phase = services_.sharing->sharePhase();
  // Compares with the phase seen last, so a repeated report does not close the picker. If Live is
  // reported twice and the user opened the picker in between, the second report finds the same
  // phase and the picker stays. The refreshes at the end run either way, because the pause or a
  // re-cast can change within one phase.
  const bool movedOn = phase != seenPhase_;
  seenPhase_ = phase;
  if (movedOn && (phase == SharePhase::AskingDesktop || phase == SharePhase::Live) &&
      connectSucceed_isShareSourcePanelVisible()) {
    KLOG_INFO("[CastActive] the share moved on: the source picker gives way to the panel");
    castActive_->setCameFromCastActiveUI(false);
    startCastActiveUI();
  }
  castActive_->connectSucceed_refreshCastActiveState();
  if (shareSource_) shareSource_->refreshRunningShare();
}

void ConnectSucceedViewController::shareStartEnded() {
  if (shareSource_) shareSource_->picker().shareStartEnded();
}

void ConnectSucceedViewController::sourceSwitchEnded(SourceSwitch outcome) {
  // The picker is told before the panel is refreshed, because the panel asks the picker for the
  // name of the shared window.
  if (shareSource_) shareSource_->picker().sourceSwitchEnded(outcome);
  // The panel names what is shared now.
  castActive_->connectSucceed_refreshCastActiveState();
  if (shareSource_) shareSource_->refreshRunningShare();
}

void ConnectSucceedViewController::shareSoundChanged() {
  castActive_->connectSucceed_updateCastActiveShareAudioButton();
}

void ConnectSucceedViewController::endCastActiveUI() {
  // The share has ended, also when the panel had only made way for the source picker: the next
  // share's clock starts from its own first picture.
  castActive_->setCameFromCastActiveUI(false);
  castActive_->connectSucceed_endCastActiveUI();
}

void ConnectSucceedViewController::hideBar() { castActive_->bar().hideBar(); }

// Puts this page back into the main window, for example after the waiting-room panel filled it.
// Nothing is done when it is there already or when there is no page or window yet.
void ConnectSucceedViewController::showConnectedScreen() {
  QMainWindow* main = korvia::KorviaGlobalUI::getOnlyWindow();
  if (!view_ || !main || korvia::KorviaGlobalUI::contentView() == view_) return;
  korvia::KorviaGlobalUI::setContentView(view_);
}

void ConnectSucceedViewController::showWaitingRoomPanel(bool waiting) {
  // A fresh panel for every share; the one of the waiting room stays for the share it led to.
  if (waiting || !castViewController_) {
    CastViewEnvironment env;
    auto diagnosis = services_.diagnosis;
    env.signalImageName = [diagnosis] { return diagnosis->signalImageName(); };
    env.signalTooltip = [diagnosis] { return diagnosis->signalTooltip(); };
    env.showDiagnosisWindow = [diagnosis](QWidget* over) { diagnosis->showWindow(over); };
    env.currentDevice = [this] { return receiver(); };
    castViewController_ = std::make_unique<CastViewController>(std::move(env));
    castViewController_->setCastDelegate(this);
    castViewController_->setRoomMicrophoneWaits(roomMicrophoneWaits_);
  }
  castViewController_->setWaitingRoom(waiting);
  if (waiting && korvia::KorviaGlobalUI::getOnlyWindow()) {
    korvia::KorviaGlobalUI::setContentView(castViewController_->view());
  }
}

void ConnectSucceedViewController::showReceiverRulesWait(ReceiverRulesWait::State state,
                                                         HeldPress control) {
  if (!home_) return;
  auto device = receiver();
  home_->showRulesWait(state, control, device ? device->mDevicename : std::string());
}

void ConnectSucceedViewController::cast_pauseCastOperator() {
  if (sharing_) sharing_->cast_pauseCastOperator();
}

void ConnectSucceedViewController::cast_stopCastOperator() { services_.sharing->stopSharing(); }

void ConnectSucceedViewController::cast_fullScreenOperator() {
  if (sharing_) sharing_->cast_fullScreenOperator();
}

void ConnectSucceedViewController::cast_byomBtnClickOperator() {
  services_.preview->byomBtnClick();
}

// While the device's waitStaus is 1 the press ends in a warning and the file exchange is not
// asked. The file buttons of the home screen and the picker go straight to the file exchange,
// without this test.
void ConnectSucceedViewController::cast_fileShareOperator() {
  auto device = session_.device();
  if (device && device->waitStaus == 1) {
    showWarn("Master_Forbid", "ConfirmButton", "fileShare_waitingRoom_forbid");
    return;
  }
  services_.files->fileShareButtonClick();
}

// Clears or restores the space under a panel. Once the home screen is built it does this itself;
// the part below serves the page before that, and must be undone by the same path because it keeps
// its own list.
void ConnectSucceedViewController::connectSucceed_setConnectSucceedMainContentHidden(bool hidden) {
  if (!view_) return;
  // The home screen gives way with its status card and action column; its background and
  // bottom bar stay under the panels.
  if (home_ && home_->isBuilt()) {
    home_->setMainContentHidden(hidden);
    return;
  }
  if (hidden) {
    // The panels and overlays themselves stay.
    std::vector<QWidget*> panels = {castActive_->castActiveOverlay()};
    if (permission_) panels.push_back(permission_->mirrorPermissionOverlay());
    if (shareSource_) panels.push_back(shareSource_->shareSourcePanel());
    for (QObject* child : view_->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      // Widgets already hidden are left out of the list, so showing the content again does not
      // reveal something that was hidden for another reason. A second call with true finds its
      // widgets hidden and adds none twice. Children that are windows, such as the source menu,
      // are not part of the page's content.
      if (!w || std::count(panels.begin(), panels.end(), w) || w->isWindow() || w->isHidden()) {
        continue;
      }
      w->hide();
      hiddenUnderPanel_.emplace_back(w);
    }
  } else {
    for (auto& w : hiddenUnderPanel_) {
      // A widget destroyed while it was hidden leaves an empty entry, which is skipped.
      if (w) w->show();
    }
    hiddenUnderPanel_.clear();
  }
}

// ---- Home screen ----

void ConnectSucceedViewController::connectSucceed_applyBriskoUI() {
  if (!view_) return;
  if (!home_) {
    ConnectSucHomeScreen::Actions actions;
    actions.shareScreen = [this] { connectSucceed_shareScreenTapped(); };
    actions.mirrorPanel = [this] { connectSucceed_mirrorPanelTapped(); };
    actions.fileShare = [this] { connectSucceed_fileShareButtonClickAction(); };
    actions.settings = [this](QWidget* anchor) { connectSucceed_briskoSettingsTapped(anchor); };
    actions.disconnect = [this] { connectSucceed_disconnectButtonClickAction(); };
    actions.dismissRulesWait = [this] {
      if (sharing_) sharing_->dismissReceiverUnanswered();
    };
    home_ = std::make_unique<ConnectSucHomeScreen>(view_, std::move(actions));
  }
  if (!home_->isBuilt()) {
    connectSucceed_hideLegacyInterface();
    home_->build();
    // The gear of the bottom bar opens the popover from now on, as the hidden one did.
    pageMenu_->setSettingsAnchors({QPointer<QWidget>(home_->settingsButton())});
  }
  connectSucceed_refreshBriskoContent();
  connectSucceed_refreshBriskoNetworkStatus();
  connectSucceed_refreshBriskoMirrorVisibility();
  home_->bringToFront();
}

// The older controls stay (other parts read and drive them) but are never shown again.
void ConnectSucceedViewController::connectSucceed_hideLegacyInterface() {
  for (QWidget* w : std::initializer_list<QWidget*>{
           box_, connectTo_, name_, address_, disconnectButton_, disconnectLabel_, castButton_,
           ifpButton_, sourceLabel_, sourceButton_, fileShareButton_, castMoreLabel_, signal_,
           setButton_}) {
    if (w) w->hide();
  }
  for (QWidget* child : view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() && !home_->isHomeView(child)) child->hide();
  }
}

void ConnectSucceedViewController::connectSucceed_ensureBriskoWindowSize() {
  QMainWindow* window = korvia::KorviaGlobalUI::getOnlyWindow();
  if (!window) return;
  // The content gets at least the screen's size, as far as the screen allows; a window the user
  // made larger keeps its size, and one that no longer fits is brought inside the screen.
  QWidget* content = window->centralWidget();
  // What the window needs besides its content is added to the page's size. If the window is 740
  // high and its content 700, the target height is kHeight + 40. Without visible content QSize()
  // is -1 by -1, which the expandedTo call below raises to 0 by 0, so nothing is added or taken
  // away.
  QSize extra = content && content->isVisible() ? window->size() - content->size() : QSize();
  QSize size = QSize(kWidth, kHeight) + extra.expandedTo(QSize(0, 0));
  ui::placeInAvailableGeometry(window, size, size);
}

// A part's page replaces the home content: it goes into the preview's page of the home's stack,
// which is shown while the page is; nullptr hides it and the page under it returns.
void ConnectSucceedViewController::connectSucceed_showPage(QWidget* page) {
  QWidget* host = previewPanelHost();
  // Before the home screen is built the host is the page itself. It must not be used here: hiding
  // the host's direct children, as done below for nullptr, would then blank the whole page.
  if (!host || host == view_.data()) return;
  if (page) {
    // A page is added to the layout the first time and merely shown after that; adding it gives it
    // the host as parent, which is what the test looks at.
    if (page->parentWidget() != host) host->layout()->addWidget(page);
    page->show();
    return;
  }
  for (QWidget* shown : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) shown->hide();
}

// Gives the widget that carries the preview's panel: the page itself until the home screen is
// built, then a page in the home screen's stack. That page is made on the first request and kept,
// so callers get the same host from then on and should not hold on to an earlier answer.
QWidget* ConnectSucceedViewController::previewPanelHost() {
  if (!view_) return nullptr;
  if (!home_ || !home_->isBuilt()) return view_;
  if (!previewHost_) {
    // Ranked under the sharing panel: a share that starts hides the preview's panel itself.
    previewHost_ = home_->pages()->addHostPage(SessionPageStack::kPreview);
    previewHost_->setObjectName("mirrorActivePanelHost");
  }
  return previewHost_;
}

// Copies the receiver's name and address to the home screen, with empty texts when there is no
// receiver. The hidden labels are updated too, so code that reads them finds the same values.
void ConnectSucceedViewController::connectSucceed_refreshBriskoContent() {
  if (!view_ || !home_ || !home_->isBuilt()) return;
  auto device = receiver();
  std::string name = device ? device->mDevicename : std::string();
  std::string address = device ? device->mHostIp : std::string();
  home_->refreshContent(name, address);
  if (name_) name_->setText(ui::peerLine(name));
  if (address_) address_->setText(QString::fromStdString(address));
  connectSucceed_refreshBriskoFileShareButton();
}

// Uses the same test as updateUIForServerType: server type 2 with any rx type but 1. The device is
// the session's own, and without one the rx type is 0, so with server type 2 the result is true. A
// change to the rule has to be made in both places.
void ConnectSucceedViewController::connectSucceed_refreshBriskoFileShareButton() {
  if (!view_ || !home_) return;
  auto device = session_.device();
  int64_t rxType = device ? device->rxType : 0;
  home_->refreshFileShareButton(krlink::KorviaGlobal::getServerType() == 2 && rxType != 1);
}

void ConnectSucceedViewController::connectSucceed_refreshBriskoNetworkStatus() {
  if (view_ && home_) home_->refreshNetworkStatus();
}

// A receiver that is not known counts as able to show its screen, so the preview stays on offer
// until a device says otherwise.
void ConnectSucceedViewController::connectSucceed_refreshBriskoMirrorVisibility() {
  if (!view_ || !home_) return;
  auto device = receiver();
  bool hidden = device && device->unnSupportMirror;
  home_->refreshMirrorVisibility(hidden);
  if (ifpButton_) ifpButton_->setHidden(hidden);
}

void ConnectSucceedViewController::connectSucceed_mirrorPanelTapped() {
  services_.preview->previewButtonClick();
}

void ConnectSucceedViewController::connectSucceed_fileShareButtonClickAction() {
  services_.files->fileShareButtonClick();
}

void ConnectSucceedViewController::connectSucceed_briskoSettingsTapped(QWidget* anchor) {
  korvia::BriskoSettingsPanelController::sharedPanel().showAttachedToView(anchor);
}

void ConnectSucceedViewController::connectSucceed_refreshSignalIndicator() {
  // The icon goes with the view (the window may take the view down first).
  if (!view_ || !signal_) return;
  signal_->setSignal(services_.diagnosis->signalImageName(), connectSucceed_signalTooltipText());
  connectSucceed_refreshBriskoNetworkStatus();
}

std::string ConnectSucceedViewController::connectSucceed_signalTooltipText() const {
  return services_.diagnosis->signalTooltip();
}

void ConnectSucceedViewController::showConnectedToast() {
  if (!view_) return;
  auto device = session_.device();
  std::string name = ui::peerNameInSentence(device ? device->mDevicename : std::string());
  showPageToast(ui::Localization::format("connectSucToast", {name}), true);
}

// ---- Factory ----

std::unique_ptr<korvia::ConnectedScreen>
ConnectSucceedScreenFactory::makeConnectSucceedViewController(
    krlink::ReceiverConnectionPtr connection) {
  SessionServices services = maker_ ? maker_(connection) : SessionServices{};
  // Sharing runs on this computer's cast pipeline unless the maker brought its own.
  if (!services.sharing) {
    SharingEnvironment env;
    // The share goes to this screen's receiver, not to whatever is current later.
    if (connection) {
      // Both lambdas copy the connection pointer. That has to happen before the return below,
      // which moves the pointer into the screen and leaves the local one empty.
      env.currentDevice = [connection] { return connection->receiver(); };
      env.connection = [connection] { return connection; };
    }
    services.sharing = std::make_shared<SharingController>(std::move(env), nullptr);
  }
  return std::make_unique<ConnectSucceedViewController>(std::move(services), std::move(connection));
}

}  // namespace session
