/*
 * Builds the page shown while connected to a receiver and keeps its controls in step with the
 * device, the waiting room and the pause. The first call of view builds the widgets, resets the
 * pause flags and then subscribes to notifications. Sharing clicks go to castDelegate_, while
 * pinning, the picker and the settings panel are handled here. Header widgets sit at fixed frames,
 * so a change to the name or to which controls are hidden is followed by
 * cast_layoutDeviceNameAndSignal. A pause is held back until the window has been minimised.
 */
#include "session/CastViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "cast/remote/RemoteController.h"
#include "connect/CastMoreWindowController.h"
#include "link/DataManage.h"
#include "link/KRARPHelper.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/SessionLook.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KRNetworkSignalImageView.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/PermissionUtils.h"

namespace session {

namespace {

constexpr int kBoxHeight = 72;
// The panel's colours, all the theme's.
QColor kCastInk() { return look::ink(); }
QColor kCastMuted() { return look::muted(); }
QColor kCastBlue() { return look::accent(); }
QColor kRed() { return look::danger(); }

// The control pictures of the panel; where the image set has none, the shared drawing in the
// control's colour stands in so no button is blank.
QPixmap controlImage(const std::string& name, int side, const QColor& colour) {
  // A null pixmap is how a missing picture shows itself. A found one is scaled with its
  // proportions kept, so a picture that is not square fills the side in one direction only.
  QPixmap image = ui::Assets::imageNamed(name);
  if (!image.isNull())
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return ui::glyph::control(name, side, colour);
}

// Here side is the size of the icon, not of the button, whose frame the caller sets afterwards.
// The corner radius follows the icon too: 22 gives 11 px. In the style text the first arg fills %1
// and the three-string arg fills %2 to %4.
QPushButton* roundButton(QWidget* parent, const char* id, int side) {
  auto* b = new QPushButton(parent);
  ui::setIdentifier(b, id);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setIconSize(QSize(side, side));
  b->setStyleSheet(QString("QPushButton { border: none; background: %2; border-radius: %1px; }"
                           " QPushButton:pressed { background: %3; }"
                           " QPushButton:disabled { background: %4; }")
                       .arg(side / 2)
                       .arg(look::css(look::surface()), look::css(look::border()),
                            look::css(look::surfaceAlt())));
  return b;
}

// The picture is made at the button's icon size, so that size has to be set before this call, as
// roundButton does.
void setImage(QPushButton* b, const std::string& name, const QColor& colour) {
  b->setIcon(QIcon(controlImage(name, b->iconSize().width(), colour)));
}

}  // namespace

// Fills only the hooks the caller left empty, so tests or the host can replace any of them singly.
// The methods below call these hooks without a null check and rely on this having run, which the
// constructor sees to before it moves the environment into env_.
CastViewEnvironment& CastViewEnvironment::completed() {
  if (!currentDevice)
    currentDevice = [] { return krlink::DataManage::sharedDataManage().curConnectDevice(); };
  if (!signalImageName)
    signalImageName = [] { return KRNetworkDiagnosisManager::shared().signalImageName(); };
  if (!signalTooltip)
    signalTooltip = [] { return KRNetworkDiagnosisManager::shared().signalTooltip(); };
  if (!showDiagnosisWindow) showDiagnosisWindow = [](QWidget*) {};
  if (!settingsApplicationRunning) settingsApplicationRunning = [] { return false; };
  if (!quitSettingsApplication) {
    quitSettingsApplication = [] { KLOG_INFO("quit the settings application: nothing to quit"); };
  }
  return *this;
}

CastViewController::CastViewController(CastViewEnvironment env)
    : env_(std::move(env.completed())) {}

// The order matters. Expiring alive_ disarms queued blocks, and the observations go next because
// several of their handlers capture a bare this. The view is deleted while the members still
// stand, since its buttons' click handlers use this object.
CastViewController::~CastViewController() {
  alive_.reset();
  observations_.clear();
  if (pauseTimer_) pauseTimer_->invalidate();
  delete view_.data();
}

krlink::DevicePtr CastViewController::device() const { return env_.currentDevice(); }

// Builds on first use. The widgets come before the subscriptions, so a notification finds the
// controls in place.
QWidget* CastViewController::view() {
  if (!view_) {
    cast_initViewLabel();
    cast_initValue();
    cast_initListen();
  }
  return view_;
}

// ---- Loading ----

void CastViewController::cast_initViewLabel() {
  // With no device connected an empty one stands in, so the texts and visibility rules below can
  // read its fields without null checks.
  auto dev = device();
  if (!dev) dev = std::make_shared<krlink::Device>();
  view_ = new QWidget();
  view_->setObjectName("CastViewController");
  ui::setIdentifier(view_, "CastViewController");
  view_->resize(kWidth, kHeight);
  view_->setAutoFillBackground(true);
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Window, look::surface());
  view_->setPalette(pal);
  auto* page = new QVBoxLayout(view_);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* content = new QVBoxLayout();
  content->setContentsMargins(20, 20, 20, 20);
  content->setSpacing(0);
  page->addLayout(content, 1);

  // The header: caption, receiver, signal and pin on the left; cast more, full screen and
  // disconnect on the right. Inside it the name row follows its rule (layoutNameRow): the card
  // keeps its designed width and is centred on wider pages.
  box_ = new QWidget(view_);
  box_->setObjectName("cast_boxView");
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QString("#cast_boxView { background: %1; border-radius: 12px; }")
                          .arg(look::css(look::surfaceAlt())));
  box_->setProperty("korviaBackground", look::surfaceAlt());
  // The width is the page's less the two 20 px side margins, so the fixed frames given to the
  // header's children hold at any page width.
  box_->setFixedSize(kWidth - 40, kBoxHeight);
  content->addWidget(box_, 0, Qt::AlignHCenter);
  connectTo_ = ui::textLabel(box_, QString(), 13, QFont::Normal, kCastMuted());
  ui::setFrame(connectTo_, {20, 26, 96, 19});
  name_ = ui::elidedTextLabel(box_, 20, QFont::Bold, kCastInk());
  ui::setFrame(name_, {120, 32, 426, 26});
  address_ = ui::textLabel(box_, QString(), 13, QFont::Normal, kCastMuted());
  ui::setFrame(address_, {120, 12, 220, 17});
  signal_ = new KRNetworkSignalImageView(box_);
  signal_->resize(18, 18);
  pin_ = new QPushButton(box_);
  ui::setIdentifier(pin_, "cast_pinConnectBtn");
  pin_->setCheckable(true);
  pin_->setFlat(true);
  pin_->setCursor(Qt::PointingHandCursor);
  pin_->setIconSize(QSize(18, 18));
  pin_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  pin_->resize(20, 20);
  // Takes the member pointers by reference and fills them, so each call both creates a button with
  // its caption and stores them.
  auto controlWithLabel = [this](QPushButton*& button, QLabel*& caption, const char* id, double x,
                                 double labelX, double labelWidth) {
    button = roundButton(box_, id, 22);
    ui::setFrame(button, {x, 24, 40, 40});
    caption = ui::textLabel(box_, QString(), 11, QFont::Normal, kCastMuted());
    caption->setAlignment(Qt::AlignCenter);
    ui::setFrame(caption, {labelX, 4, labelWidth, 17});
  };
  // Each caption is centred on its button: the first button spans 600 to 640 and so has its middle
  // at 620, as has a caption 160 wide from 540. Moving one of a pair means moving the other, as
  // the language override further down does.
  controlWithLabel(castMore_, castMoreLabel_, "cast_castMoreBtn", 600, 540, 160);
  controlWithLabel(fullScreen_, fullScreenLabel_, "cast_fullScreenButton", 712, 672, 120);
  controlWithLabel(disconnect_, disconnectLabel_, "cast_disconnectButton", 812, 772, 120);
  setImage(castMore_, "ic_cast_more", kCastBlue());
  setImage(fullScreen_, "ic_fullscreen", kCastInk());
  setImage(disconnect_, "ic_disconnect", kRed());

  // The middle: the casting picture with its caption and the waiting-room message.
  content->addStretch(1);
  image_ = new QLabel(view_);
  image_->setObjectName("cast_imageView");
  image_->setAlignment(Qt::AlignCenter);
  image_->setPixmap(controlImage("ic_casting", 220, kCastBlue()));
  image_->setFixedSize(220, 220);
  content->addWidget(image_, 0, Qt::AlignHCenter);
  imageCaption_ = ui::textLabel(view_, QString(), 16, QFont::Bold, kCastInk());
  imageCaption_->setAlignment(Qt::AlignCenter);
  imageCaption_->setMinimumHeight(24);
  content->addWidget(imageCaption_);
  content->addSpacing(8);
  waitingTips_ = ui::textLabel(view_, QString(), 14, QFont::Normal, look::warning());
  waitingTips_->setAlignment(Qt::AlignCenter);
  waitingTips_->setWordWrap(true);
  waitingTips_->setMaximumWidth(kWidth - 320);
  waitingTips_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The message has a stretch factor of 1 against 0 on both sides, so it takes the width up to its
  // maximum before the side stretches get any.
  auto* tipsRow = new QHBoxLayout();
  tipsRow->addStretch(0);
  tipsRow->addWidget(waitingTips_, 1);
  tipsRow->addStretch(0);
  content->addLayout(tipsRow);
  // Room enough under the message for the controls' names on the smallest window.
  content->addSpacing(16);

  // The sharing controls: each round picture with its name under it, as the header's controls.
  const int side = 48, gap = 20;
  auto* controls = new QHBoxLayout();
  controls->setSpacing(gap);
  controls->addStretch(1);
  // The three lists run in the same order and are indexed together; the loop fills the members
  // through these pointers. A new control needs an entry in each list, because the loop counts by
  // row alone.
  std::vector<QPushButton**> row = {&pause_, &stop_, &fileShare_, &byom_};
  std::vector<QLabel**> captions = {&pauseLabel_, &stopLabel_, &fileShareLabel_, &byomLabel_};
  const char* ids[] = {"cast_pauseButton", "cast_stopButton", "cast_fileShareButton",
                       "cast_byomBtn"};
  for (size_t i = 0; i < row.size(); ++i) {
    // Each button gets a column of its own with its caption, so hiding the column removes both and
    // lets the layout close the gap.
    auto* column = new QWidget(view_);
    column->setObjectName(QString::fromLatin1(ids[i]) + "Column");
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    *row[i] = roundButton(column, ids[i], 24);
    (*row[i])->setFixedSize(side, side);
    (*row[i])->setStyleSheet(
        (*row[i])->styleSheet() +
        QString(" QPushButton { border: 1px solid %1; }").arg(look::css(look::border())));
    *captions[i] = ui::textLabel(column, QString(), 12, QFont::Normal, kCastMuted(),
                                 {.alignment = Qt::AlignHCenter | Qt::AlignTop});
    (*captions[i])->setMinimumWidth(side);
    stack->addWidget(*row[i], 0, Qt::AlignHCenter);
    stack->addWidget(*captions[i]);
    controls->addWidget(column);
  }
  controls->addStretch(1);
  content->addLayout(controls);
  content->addStretch(1);
  // Called once pause_ exists, since setPauseLook uses that button without a check. The view
  // starts unpaused, which matches the flags cast_initValue sets right after.
  setPauseLook(false);
  setImage(stop_, "ic_share_stop_normal", kRed());
  setImage(fileShare_, "ic_file_share", kCastInk());
  // The round buttons carry pictures: their names stand under them, show on hover and reach
  // assistive tools.
  auto name = [](QPushButton* button, QLabel* caption, const QString& text) {
    caption->setText(text);
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  name(stop_, stopLabel_, ui::LQ("CastActive_StopSharing"));
  name(fileShare_, fileShareLabel_, ui::LQ("ConnectSucceed_FileShareButton"));
  // Applies the value stored by a call that came before the view was built, and otherwise sets the
  // ordinary name.
  setRoomMicrophoneWaits(roomMicrophoneWaits_);

  // The pages' one bottom bar: this computer's network and the settings gear.
  bottomBar_ = new ui::BottomBar(view_);
  setButton_ = qobject_cast<QPushButton*>(bottomBar_->gearButton());
  ui::setIdentifier(setButton_, "castViewSetButton");
  ConnectSucHomeScreen::showNetwork(bottomBar_, ConnectSucHomeScreen::currentNetworkStatus());
  page->addWidget(bottomBar_);

  // Controls of the nib that do nothing: kept out of sight so no dead button is offered.
  masterControl_ = roundButton(view_, "cast_masterControlButton", 22);
  volumeAdjust_ = roundButton(view_, "cast_volumeAdjustButton", 22);
  screenGroup_ = roundButton(view_, "cast_screenGroupButton", 22);
  volumeBackground_ = new QWidget(view_);
  volumeSlider_ = new QSlider(Qt::Horizontal, view_);
  // These need an explicit hide: a child widget that was not hidden itself appears as soon as its
  // parent is shown.
  for (QWidget* w : std::initializer_list<QWidget*>{masterControl_, volumeAdjust_, screenGroup_,
                                                    volumeBackground_, volumeSlider_})
    w->hide();

  // 1. Language overrides.
  auto language = krlink::KorviaGlobal::getLanguage();
  // The language is optional; comparing with an engaged optional makes an unset language match
  // neither branch and keep the frames above. These frames have to be in place before the name row
  // is laid out, because that layout starts from them.
  if (language == std::optional<std::string>("ru-CN")) {
    ui::setFrame(fullScreen_, {674, 21, 40, 40});
    ui::setFrame(fullScreenLabel_, {620, 6, 142, 17});
  } else if (language == std::optional<std::string>("ja-CN")) {
    ui::setFrame(connectTo_, {3, 23, 198, 19});
    ui::setFrame(name_, {209, 29, 426, 24});
    ui::setFrame(address_, {209, 13, 220, 17});
  }

  // 3. Texts.
  connectTo_->setText(ui::LQ("ConnectSucceed_ConnectToLable"));
  name_->setText(ui::peerLine(dev->mDevicename));
  address_->setText(QString::fromStdString(dev->mHostIp));
  fullScreenLabel_->setText(ui::LQ("ConnectSucceed_FullScreenLabel"));
  disconnectLabel_->setText(ui::LQ("ConnectSucceed_DisconnectLabel"));
  imageCaption_->setText(ui::LQ("Cast_ImageViewLabel"));
  waitingTips_->setText(ui::LQ("WaitingRoom_Tips"));
  castMoreLabel_->setText(ui::LQ("Cast_CastMoreLabel"));

  // 4, 5. Visibility by how the receiver was reached and what it supports.
  CastPanelInputs in;
  in.rxType = int(dev->rxType);
  in.serverType = int(krlink::KorviaGlobal::getServerType());
  in.multiScreenModel = dev->multiScreenModel;
  in.supportsModeration = krlink::KorviaGlobal::getIsSupportMasterCon();
  in.connectedByIp = krlink::KorviaGlobal::getIsConnectByIp();
  // Read back from the label, so this has to come after the name's text is set; the rule then
  // judges the text as displayed.
  in.deviceName = name_->text().toStdString();
  CastPanelVisibility shown = castPanelVisibility(in);
  // Once the name is hidden, cast_layoutDeviceNameAndSignal returns at its first check, so later
  // layouts leave this address frame as set here.
  if (shown.addressInNamePlace) {
    name_->hide();
    ui::setFrame(address_, {120, 23, 95, 17});
  }
  if (dev->multiScreenModel == 1 || !in.supportsModeration) {
    fullScreen_->hide();
    fullScreenLabel_->hide();
  }

  // 8. Room camera by its state; 9. receiver kinds.
  setByomButton(krlink::KorviaGlobal::getByomState());
  updateUIForServerType();

  // A waiting state set before the view existed was only stored and takes effect here. Otherwise
  // hiding the message is enough, because the caption and the full-screen control were settled
  // above.
  if (waiting_)
    setWaitingRoom(true);
  else
    waitingTips_->hide();

  // 10. Signal, pin, name row.
  std::weak_ptr<bool> alive = alive_;
  // A view that is its own window has no host window to attach the diagnosis to, so the click is
  // ignored.
  signal_->setOnClick([this, alive] {
    if (!alive.lock() || !view_ || !view_->window() || view_->window() == view_) return;
    env_.showDiagnosisWindow(view_->window());
  });
  // The signal and pin are refreshed before the row is laid out, because the layout reads which
  // widgets are hidden and how large the pin is.
  cast_refreshSignalIndicator();
  cast_refreshPinButton();
  cast_layoutDeviceNameAndSignal();

  // These connections name no context object, so they last as long as the button that sends the
  // signal. The destructor ends them by deleting the view, and the buttons with it, before the
  // members go.
  QObject::connect(disconnect_, &QPushButton::clicked,
                   [this] { cast_disconnectButtonClickAction(); });
  QObject::connect(stop_, &QPushButton::clicked, [this] { cast_stopButtonClickAction(); });
  QObject::connect(fullScreen_, &QPushButton::clicked,
                   [this] { cast_fullScreenButtonClickAction(); });
  QObject::connect(fileShare_, &QPushButton::clicked,
                   [this] { cast_fileShareButtonClickAction(); });
  QObject::connect(byom_, &QPushButton::clicked, [this] { cast_byomBtnClickAction(); });
  QObject::connect(pause_, &QPushButton::clicked, [this] { cast_pauseButtonClickAction(); });
  QObject::connect(castMore_, &QPushButton::clicked, [this] { cast_castMoreBtnClickAction(); });
  QObject::connect(pin_, &QPushButton::clicked, [this] { cast_pinConnectBtnClick(); });
  QObject::connect(setButton_, &QPushButton::clicked,
                   [this] { castView_buttonExpand_mouseDownOperator(); });
}

// A receiver with rxType 1 is handled first, so it keeps its file-share control even if the server
// type is 2. With no device the type counts as 0 and only the server type decides. The method only
// hides; it does not bring a control back.
void CastViewController::updateUIForServerType() {
  auto dev = device();
  int64_t rxType = dev ? dev->rxType : 0;
  // A control goes with its name.
  auto hideControl = [](QPushButton* button) {
    // Fits only the sharing controls, whose parent is their own column. The header's buttons have
    // box_ as parent, so the same call there would hide the whole header; they are hidden one by
    // one together with their captions.
    button->hide();
    button->parentWidget()->hide();
  };
  if (rxType == 1) {
    hideControl(byom_);
    castMore_->hide();
    castMoreLabel_->hide();
  } else if (krlink::KorviaGlobal::getServerType() == 2) {
    fullScreen_->hide();
    fullScreenLabel_->hide();
    hideControl(fileShare_);
    hideControl(byom_);
  }
  // Hidden controls no longer limit the name row, so it is laid out again with the room they
  // leave.
  cast_layoutDeviceNameAndSignal();
}

void CastViewController::cast_initValue() {
  isPauseCast_ = false;
  isClickPauseCast_ = false;
  // The shared picker exists before the first click.
  (void)korvia::CastMoreWindowController::sharedCastMoreWindow();
}

// Keeps each observation in observations_, which the destructor clears.
void CastViewController::cast_initListen() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  observations_.push_back(
      center.addObserver(cast::RemoteController::kToggleKeyboardViewerNotification,
                         [this](const auto&) { toggleKeyboardViewer(); }));
  observations_.push_back(center.addObserver(ui::kWindowDidMiniaturizeNotification,
                                             [this](const auto&) { windowDidMiniaturize(); }));
  observations_.push_back(
      center.addObserver(KRNetworkDiagnosisManager::kDidUpdateNotification,
                         [this](const auto&) { cast_refreshSignalIndicator(); }));
  // The receiver's multi-screen mode comes with its cast state.
  observations_.push_back(center.addObserver("castStatusChange", [this, alive](const auto&) {
    // Hops to the main queue because widgets may be touched only there. The block can outlive this
    // object, hence the check of alive_ when it runs. Passing the current waiting_ changes no
    // state; it only recomputes what depends on the device.
    foundation::DispatchQueue::main().async([this, alive] {
      if (alive.lock()) setWaitingRoom(waiting_);
    });
  }));
}

// ---- Kept in step ----

void CastViewController::setWaitingRoom(bool waiting) {
  waiting_ = waiting;
  if (!view_) return;  // applied when the view loads
  waitingTips_->setVisible(waiting);
  // Nothing is shared from the waiting room: its caption says it waits.
  imageCaption_->setText(ui::LQ(waiting        ? "WaitingRoom_Title"
                                : isPauseCast_ ? "PauseCast_ImageViewLabel"
                                               : "Cast_ImageViewLabel"));
  // Repeats the hiding conditions of cast_initViewLabel and updateUIForServerType in full, because
  // setVisible(true) would otherwise bring back a control they hid. A missing device blocks
  // nothing by itself; the global settings still decide. A further reason to hide full screen has
  // to be added here as well.
  auto dev = device();
  bool canFullScreen = !waiting && krlink::KorviaGlobal::getIsSupportMasterCon() &&
                       krlink::KorviaGlobal::getServerType() != 2 && !(dev && dev->rxType == 1) &&
                       !(dev && dev->multiScreenModel == 1);
  fullScreen_->setVisible(canFullScreen);
  fullScreenLabel_->setVisible(canFullScreen);
  cast_layoutDeviceNameAndSignal();
}

// Does nothing before the view is built, since the build reads the name from the device itself.
void CastViewController::setDeviceName(const std::string& name) {
  if (!name_) return;
  name_->setText(ui::peerLine(name));
  ui::Rect f = ui::frame(name_);
  // The last layout may have left a narrower frame, so the full width is restored first; otherwise
  // a longer name would be laid out within the room of the previous one.
  f.width = 426;
  ui::setFrame(name_, f);
  cast_layoutDeviceNameAndSignal();
}

void CastViewController::cast_layoutDeviceNameAndSignal() {
  // Tests isHidden rather than isVisible: the latter is also false for every widget in a window
  // not yet shown, and the row would then not be laid out during the build.
  if (!name_ || !signal_ || name_->isHidden()) return;
  // A hidden control yields no x, so the row rule does not count it as an obstacle.
  auto visibleX = [](QWidget* w) -> std::optional<double> {
    if (!w || w->isHidden()) return std::nullopt;
    return ui::frame(w).x;
  };
  NameRowInputs in;
  ui::Rect f = ui::frame(name_);
  in.name = {f.x, f.y, f.width, f.height};
  // The size hint is the width the text asks for, while the frame above is the width it has now;
  // the rule gets both.
  in.fittedWidth = name_->sizeHint().width();
  in.pinVisible = pin_ && !pin_->isHidden();
  if (pin_) {
    in.pinWidth = pin_->width();
    in.pinHeight = pin_->height();
  }
  in.castMoreX = visibleX(castMore_);
  in.fullScreenX = visibleX(fullScreen_);
  // No method here hides the disconnect button, so its x is passed without the visibility test.
  if (disconnect_) in.disconnectX = ui::frame(disconnect_).x;
  NameRowLayout out = layoutNameRow(in);
  ui::setFrame(name_, {out.name.x, out.name.y, out.name.width, out.name.height});
  ui::setFrame(signal_, {out.signal.x, out.signal.y, out.signal.width, out.signal.height});
  // The pin is moved only when the rule returns a place for it; otherwise it stays where it was.
  if (out.pin) ui::setFrame(pin_, {out.pin->x, out.pin->y, out.pin->width, out.pin->height});
}

void CastViewController::cast_refreshSignalIndicator() {
  if (!signal_) return;
  signal_->show();
  signal_->setSignal(env_.signalImageName(), env_.signalTooltip());
}

void CastViewController::cast_refreshPinButton() {
  if (!pin_) return;
  bool on = krlink::KRPinnedDeviceManager::shared().matchesDevice(device());
  // A checkable button flips its own mark on a click, so the mark is set again from the stored
  // pin. setChecked emits toggled but not clicked, so this does not re-enter
  // cast_pinConnectBtnClick.
  pin_->setChecked(on);
  pin_->setIcon(
      QIcon(controlImage(on ? "ic_pin_on" : "ic_pin_off", 18, on ? kCastBlue() : kCastMuted())));
  pin_->setToolTip(ui::LQ(on ? "Pin_Tooltip_Unpin" : "Pin_Tooltip_Pin"));
}

// Maps the state to a picture: -1 also disables the button, 0 and 1 leave it enabled. Another
// value returns early and keeps both the picture and the enabled state as they were.
void CastViewController::setByomButton(int64_t state) {
  if (!byom_) return;
  switch (state) {
    case -1: byomImage_ = "ic_camera_disable"; break;
    case 0: byomImage_ = "ic_camera_close"; break;
    case 1: byomImage_ = "ic_camera_open"; break;
    default: return;  // as built
  }
  setByomButtonImage(byomImage_, state != -1);
}

void CastViewController::setRoomMicrophoneWaits(bool waits) {
  // Stored before the check for the button, so a call made ahead of the view is kept until
  // cast_initViewLabel applies it.
  roomMicrophoneWaits_ = waits;
  if (!byom_) return;
  // As the share's sound says it waits: the control's name, and why in its tip.
  const QString name = ui::LQ(waits ? "Cast_RoomMicrophoneWaiting" : "Cast_RoomCameraTooltip");
  byomLabel_->setText(name);
  byom_->setToolTip(waits ? ui::LQ("Cast_RoomMicrophoneWaitingHint") : name);
  byom_->setAccessibleName(name);
}

void CastViewController::setByomButtonImage(const std::string& imageName, bool enabled) {
  if (!byom_) return;
  byomImage_ = imageName;
  byom_->setEnabled(enabled);
  // Disabled outranks open when the colour is chosen: an open-camera picture passed with enabled
  // false is still drawn in the disabled colour.
  bool open = imageName == "ic_camera_open";
  setImage(byom_, imageName,
           !enabled ? ui::theme::color(ui::theme::Role::TextDisabled)
           : open   ? kCastBlue()
                    : kCastInk());
}

// Changes only the look; callers set isPauseCast_ and the global flag themselves.
void CastViewController::setPauseLook(bool paused) {
  pauseImage_ = paused ? "ic_share_play_normal" : "ic_share_pause_normal";
  setImage(pause_, pauseImage_, kCastInk());
  const QString name = ui::LQ(paused ? "CastActive_ResumeSharing" : "CastActive_PauseSharing");
  pause_->setToolTip(name);
  pause_->setAccessibleName(name);
  if (pauseLabel_) pauseLabel_->setText(name);
  // In the waiting room the caption belongs to setWaitingRoom, which picks the paused or casting
  // text from isPauseCast_ when the waiting ends.
  if (imageCaption_ && !waiting_)
    imageCaption_->setText(ui::LQ(paused ? "PauseCast_ImageViewLabel" : "Cast_ImageViewLabel"));
}

// ---- Actions ----

void CastViewController::cast_disconnectButtonClickAction() {
  // The delegate may be unset, in which case this click and the four forwarding ones below do
  // nothing.
  if (castDelegate_) castDelegate_->cast_disConnectOperator();
}
void CastViewController::cast_stopButtonClickAction() {
  if (castDelegate_) castDelegate_->cast_stopCastOperator();
}
void CastViewController::cast_fullScreenButtonClickAction() {
  if (castDelegate_) castDelegate_->cast_fullScreenOperator();
}
void CastViewController::cast_fileShareButtonClickAction() {
  if (castDelegate_) castDelegate_->cast_fileShareOperator();
}
void CastViewController::cast_byomBtnClickAction() {
  if (castDelegate_) castDelegate_->cast_byomBtnClickOperator();
}

void CastViewController::cast_pauseButtonClickAction() {
  auto dev = device();
  // Leaves the pause flags and the button's look unchanged, as nothing is shared yet that could be
  // paused.
  if (dev && dev->waitStaus == 1) {
    // The connected screen answers with its waiting-room refusal.
    if (castDelegate_) castDelegate_->cast_pauseCastOperator();
    return;
  }
  // Resuming needs no minimised window, so it goes out at once. The flags are set before the
  // delegate is called, so whatever it reads already shows the new state. Pause and resume use the
  // same delegate call, which makes that order matter.
  if (isPauseCast_) {
    isPauseCast_ = false;
    setPauseLook(false);
    krlink::KorviaGlobal::setIsPauseCast(false);
    if (castDelegate_) castDelegate_->cast_pauseCastOperator();
    return;
  }
  // Marks that the coming minimise was caused by this click. It is set before showMinimized,
  // because windowDidMiniaturize ignores the notification without it.
  isClickPauseCast_ = true;
  KLOG_INFO("click pause button....");
  krlink::KorviaGlobal::setIsPauseCast(true);
  isPauseCast_ = true;
  setPauseLook(true);
  // The pause goes out once the window has gone down; a panel in no window has nothing to
  // minimise, so its pause goes out at once instead of never.
  QWidget* window = view_ ? view_->window() : nullptr;
  if (window && window != view_ && window->isVisible()) {
    window->showMinimized();
  } else {
    // Cleared here, or a later minimise by the user would send a second pause call.
    isClickPauseCast_ = false;
    if (castDelegate_) castDelegate_->cast_pauseCastOperator();
  }
}

// The notification also comes for minimises that have nothing to do with a pause; the flag tells
// them apart and is used up by the first one. The delegate is then called after a short one-shot
// delay rather than at once.
void CastViewController::windowDidMiniaturize() {
  if (!isClickPauseCast_) return;
  isClickPauseCast_ = false;
  std::weak_ptr<bool> alive = alive_;
  // Replaces a timer still pending, so two quick pauses do not lead to two delegate calls.
  if (pauseTimer_) pauseTimer_->invalidate();
  pauseTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                            foundation::seconds(kPauseAfterMiniaturizeSeconds),
                                            false, [this, alive] {
                                              if (alive.lock() && castDelegate_)
                                                castDelegate_->cast_pauseCastOperator();
                                            });
}

// For a main window at (100, 50) of 1000 by 700 and a picker 300 high, x is 620; the bottom is
// 750, less 280 gives 470, less the picker's height gives a top of 170.
QPoint CastViewController::castMoreWindowOrigin(const QRect& main, QSize picker) {
  // Bottom-left corner at (x + 520, bottom - 280) in y-downwards terms.
  int x = int(std::trunc(double(main.x()) + 520));
  // Adds the height instead of using QRect::bottom, which by Qt's convention is one less than the
  // true edge.
  int bottom = main.isNull() ? 0 : main.y() + main.height();
  int y = int(std::trunc(double(bottom) - 280)) - picker.height();
  return {x, y};
}

void CastViewController::cast_castMoreBtnClickAction() {
  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
  // A click while the picker is open closes it, so the button works as a toggle.
  if (picker.isShown() && picker.window()->isVisible()) {
    picker.closePicker();
    return;
  }
  // Shown before it is placed, because Qt counts the window frame in frameGeometry only once the
  // window has been shown, and the placement needs the outer height.
  picker.showWindow();
  QWidget* main = korvia::KorviaGlobalUI::getOnlyWindow();
  QRect frame = main ? main->frameGeometry() : QRect();
  picker.window()->move(castMoreWindowOrigin(frame, picker.window()->frameGeometry().size()));
  picker.window()->raise();
  picker.window()->activateWindow();
}

void CastViewController::cast_pinConnectBtnClick() {
  auto dev = device();
  if (!dev) return;
  auto& pins = krlink::KRPinnedDeviceManager::shared();
  if (pins.matchesDevice(dev)) {
    pins.clearPinnedDevice();
    KLOG_INFO("[pinned] user unpinned device %s", dev->mHostIp.c_str());
  } else {
    std::string mac = dev->mDeviceMac;
    // The hardware address is looked up only when the device lacks one and has an IP. A failed
    // lookup gives an empty string, and the pin is then saved with the IP and name alone.
    if (mac.empty() && !dev->mHostIp.empty()) {
      mac = krlink::KRARPHelper::macAddressForIPAddress(dev->mHostIp, env_.arpTable).value_or("");
      // Written back through the shared pointer, so the device record keeps the address and a
      // later pin of it can skip the lookup.
      dev->mDeviceMac = mac;
    }
    pins.savePinnedDeviceWithIP(dev->mHostIp, mac, dev->mDevicename);
    KLOG_INFO("[pinned] user pinned device %s mac=%s", dev->mHostIp.c_str(), mac.c_str());
  }
  cast_refreshPinButton();
  cast_layoutDeviceNameAndSignal();
  // Posted last, so an observer that reads the pin finds the new state.
  foundation::NotificationCenter::defaultCenter().post(kPinnedDeviceDidChange);
}

void CastViewController::castView_buttonExpand_mouseDownOperator() {
  // Falls back to the page itself when there is no gear button to attach the panel to.
  QWidget* anchor = setButton_ ? static_cast<QWidget*>(setButton_) : view_.data();
  korvia::BriskoSettingsPanelController::sharedPanel().showAttachedToView(anchor);
}

void CastViewController::toggleKeyboardViewer() {
  KLOG_INFO("receiver asks to toggle the on-screen keyboard");
  KLOG_INFO("the system no longer lets an application open the on-screen keyboard itself");
  auto& defaults = foundation::UserDefaults::standard();
  // Until the stored value is 1 each request shows the explanatory window. After that a request
  // quits the settings application if it is running and opens the keyboard settings if not, so
  // repeated requests alternate. With the default hooks nothing counts as running, so each one
  // opens the settings.
  if (defaults.integerForKey(korvia::KeyboardReqWindow::kShowKbodTipKey) != 1) {
    // Closes the window of an earlier request before the assignment below destroys its controller,
    // so at most one is up.
    if (keyboardWindow_) keyboardWindow_->close();
    keyboardWindow_ = std::make_unique<korvia::KeyboardReqWindow>();
    keyboardWindow_->setLevel(ui::WindowLevel::Floating);
    if (!keyboardWindow_->window()->isVisible()) keyboardWindow_->showWindow();
    keyboardWindow_->window()->raise();
    keyboardWindow_->window()->activateWindow();
  } else if (env_.settingsApplicationRunning()) {
    env_.quitSettingsApplication();
  } else {
    korvia::PermissionUtils::openKeyBoardSetting();
  }
}

}  // namespace session
