#include "session/ConnectSucceedCastActiveBriskoUI.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "session/SessionLook.h"
#include "session/SessionPageStack.h"
#include "session/TopFloatingBarController.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/ModifyDeviceNameWindowController.h"

namespace session {

namespace {

// The panel's colours, all the theme's.
QColor kDarkText() { return look::ink(); }
QColor kCaption() { return look::muted(); }
QColor kTile() { return look::surfaceAlt(); }
QColor kDivider() { return look::border(); }
QColor kGreen() { return look::success(); }
// The live marks' pale fill: light enough that their green text reads on it.
constexpr double kLiveTint = 0.06;

// The paused mark's veil: the theme's scrim, which dims the picture under it. Over the bare tile
// (paused before the first picture) the scrim is laid twice: once over the light tile it leaves
// its white caption at 3.3:1.
QColor pausedVeil(bool overPicture) {
  QColor veil = ui::theme::color(ui::theme::Role::Overlay);
  if (!overPicture) {
    const double through = 1 - veil.alphaF();
    veil.setAlphaF(float(1 - through * through));
  }
  return veil;
}

QColor briskoWithAlpha(QColor c, double alpha) { return look::withAlpha(c, alpha); }

QFont briskoFont(int size, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(size);
  f.setWeight(weight);
  return f;
}

// A non-editable text label without border or background.
QLabel* compactLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                     const QColor& colour,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  return ui::textLabel(parent, text, pixelSize, weight, colour,
                       {.alignment = alignment, .interactive = false});
}

// A name cut with an ellipsis when the layout gives it less room than it needs, so a long
// receiver or sender name never runs under the controls beside it.
QLabel* elidedLabel(QWidget* parent, const QFont& font, const QColor& colour) {
  auto* l = new ui::ElidedLabel(parent);
  l->setFont(font);
  ui::setTextColour(l, colour);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return l;
}

// The thumbnail: the picture scaled to fit, up or down, centred.
class AspectImageView final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPixmap shown = pixmap();
    if (shown.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize fitted = shown.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawPixmap(target, shown);
  }
};

// A pencil: the edit button's picture where the image set has none.
QPixmap pencil(int side, const QColor& ink) {
  return ui::glyph::drawn(side, side, [&](QPainter& p) {
    const double s = side;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF body({QPointF(s * 0.22, s * 0.78), QPointF(s * 0.26, s * 0.6),
                    QPointF(s * 0.66, s * 0.2), QPointF(s * 0.8, s * 0.34),
                    QPointF(s * 0.4, s * 0.74)});
    p.drawPolygon(body);
    p.drawLine(QPointF(s * 0.58, s * 0.28), QPointF(s * 0.72, s * 0.42));
  });
}

// The named image tinted as a template image, scaled down (never up) to fit side x side.
QPixmap tintedImage(const std::string& name, int side, const QColor& tint) {
  QPixmap image = ui::Assets::imageNamed(name);
  // The info cards' icons, the placeholder's screen and the controls' pictures are drawn where
  // the image set has none.
  if (image.isNull()) {
    // The name card is this computer's (a laptop), the receiver card the receiver's (a display).
    if (name == "userBg") return ui::glyph::namedStandIn("yourDeviceBG", side, tint);
    if (name == "yourDeviceBG") return ui::glyph::namedStandIn("brs_Desktop", side, tint);
    if (name == "EditName2") return pencil(side, tint);
    return ui::glyph::namedStandIn(name, side, tint);
  }
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&image);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(image.rect(), tint);
  return image;
}

struct ButtonStyle {
  QColor tint, fill, border;
  double borderWidth = 0;
};

ButtonStyle destructiveStyle() {
  return {look::danger(), look::dangerSoft(), look::withAlpha(look::danger(), 0.4), 1};
}
ButtonStyle primaryStyle() { return {look::onAccent(), look::accent(), look::accent(), 1}; }
ButtonStyle plainStyle() { return {look::ink(), look::surface(), look::surface(), 1}; }
ButtonStyle audioOffStyle() { return {look::ink(), look::surface(), look::border(), 1}; }

void applyStyle(QPushButton* b, const ButtonStyle& s) {
  // The pressed look darkens the fill a little so a click is seen.
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %3px solid %4;"
                           " border-radius: 10px; padding: 0 8px; }"
                           " QPushButton:pressed { background: %5; }")
                       .arg(ui::theme::css(s.fill), ui::theme::css(s.tint))
                       .arg(s.borderWidth)
                       .arg(ui::theme::css(s.border), ui::theme::css(s.fill.darker(115))));
  b->setProperty("korviaTint", s.tint);
  // What the button paints behind its title, for whoever reads it (the contrast check).
  b->setProperty("korviaBackground", s.fill);
}

// Finds widgets and reacts to window events for the panel: the screen's view resizing (the
// overlay follows it) and the main window hidden or shown again (the bar rule).
class WindowWatch final : public QObject {
 public:
  WindowWatch(std::function<QWidget*()> view, std::function<QWidget*()> window,
              std::function<void()> relayout, CastActiveBarRule& rule)
      : view_(std::move(view)),
        window_(std::move(window)),
        relayout_(std::move(relayout)),
        rule_(rule) {
    qApp->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
      case QEvent::Resize:
        if (watched == view_()) relayout_();
        break;
      case QEvent::Hide:
        if (watched == window_()) rule_.connectSucceed_castActiveAppDidHide();
        break;
      case QEvent::Show:
        if (watched == window_()) rule_.connectSucceed_castActiveAppDidUnhide();
        break;
      default: break;
    }
    return false;
  }

 private:
  std::function<QWidget*()> view_;
  std::function<QWidget*()> window_;
  std::function<void()> relayout_;
  CastActiveBarRule& rule_;
};

}  // namespace

CastActiveGlassView::CastActiveGlassView(double cornerRadius, double fillAlpha, QWidget* parent)
    : ui::StyledView(parent) {
  setCornerRadius(cornerRadius);
  setClipsToBounds(true);
  setBackgroundColor(briskoWithAlpha(look::surface(), fillAlpha));
  setBorder(1, briskoWithAlpha(look::surface(), 0.7));
}

CastActiveHost& CastActiveHost::completed() {
  auto none = [] {};
  auto noneBool = [](bool) {};
  if (!view) view = [] { return static_cast<QWidget*>(nullptr); };
  if (!bottomBar) bottomBar = [] { return static_cast<QWidget*>(nullptr); };
  if (!pages) pages = [] { return static_cast<SessionPageStack*>(nullptr); };
  if (!window) {
    window = [v = view]() -> QWidget* {
      QWidget* w = v() ? v()->window() : nullptr;
      if (w && w != v()) return w;
      return korvia::KorviaGlobalUI::getOnlyWindow();
    };
  }
  for (auto* f : {&applyBriskoUI, &ensureWindowSize, &hideShareSourcePanel, &showShareSourcePanel,
                  &endMirrorPermissionFlow, &fullScreenOperator, &pauseCastOperator,
                  &stopCastOperator, &disconnect}) {
    if (!*f) *f = none;
  }
  if (!setBackgroundImageActive) setBackgroundImageActive = noneBool;
  if (!setMainContentHidden) setMainContentHidden = noneBool;
  if (!state) {
    state = [] {
      return CastActiveInputs{.phase = SharePhase::Live,
                              .paused = krlink::KorviaGlobal::getIsPauseCast()};
    };
  }
  if (!makePreviewSource) {
    makePreviewSource = [] {
      static auto capture = capture::createSystemCaptureProvider();
      return cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(
          cast::PreviewSourceEnvironment::live(capture));
    };
  }
  return *this;
}

ConnectSucceedCastActiveBriskoUI::ConnectSucceedCastActiveBriskoUI(CastActiveHost host)
    : host_(std::move(host.completed())),
      preview_({
          .makeSource = [this] { return host_.makePreviewSource(); },
          .panelVisible = [this] { return connectSucceed_isCastActiveUIVisible(); },
          .castSourceType = [] { return int(krlink::KorviaGlobal::getCastSourceType()); },
          .castWindowId = [] { return krlink::KorviaGlobal::getCastWindowID(); },
          .onImage = [this](const media::RgbaImage& image) { showPreviewImage(image); },
      }),
      elapsed_([this](const std::string& text) {
        if (!elapsedLabel_) return;
        elapsedLabel_->setText(QString::fromStdString(text));
        bar().updateTimerString(text);
      }),
      barRule_({
          .panelVisible = [this] { return connectSucceed_isCastActiveUIVisible(); },
          .showBar = [this] { bar().showBar(); },
          .hideBar = [this] { bar().hideBar(); },
      }) {
  // The floating bar's clicks and the receiver's full-screen state reach the panel for the
  // whole life of the screen.
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto add = [&](const char* name, std::function<void(const foundation::Notification&)> fn) {
    observations_.push_back(center.addObserver(name, std::move(fn)));
  };
  add(TopFloatingBarController::kShareAudioChanged, [this](const foundation::Notification& n) {
    bool value = true;
    if (auto* b = n.objectAs<bool>())
      value = *b;
    else if (auto* i = n.objectAs<int>())
      value = *i != 0;
    audioSharing_ = value;
    connectSucceed_updateCastActiveShareAudioButton();
  });
  add(TopFloatingBarController::kPauseToggle, [this](const auto&) {
    host_.pauseCastOperator();
    connectSucceed_updateCastActivePauseButton();
  });
  add(TopFloatingBarController::kFullScreenToggle,
      [this](const auto&) { connectSucceed_castActiveFullScreenTapped(); });
  add(TopFloatingBarController::kStopCasting, [this](const auto&) {
    // The bar stood in for the hidden or minimised window; with sharing over it goes, so the
    // window has to come back or nothing of the program would be left on screen.
    bringWindowBack();
    connectSucceed_endCastActiveUI();
    connectSucceed_stopCastActiveElapsedTimer();
    host_.stopCastOperator();
  });
  add(TopFloatingBarController::kSwitchSource, [this](const auto&) {
    bringWindowBack();
    bar().hideBar();
    connectSucceed_castActiveSwitchSourceTapped();
  });
  std::weak_ptr<bool> alive = alive_;
  add("castStatusChange", [this, alive](const auto&) {
    foundation::DispatchQueue::main().async([this, alive] {
      if (alive.lock()) connectSucceed_updateCastActiveFullScreenButton();
    });
  });
  // Minimising any window, and restoring it, while the panel is up.
  add(ui::kWindowDidMiniaturizeNotification,
      [this](const auto&) { barRule_.connectSucceed_castActiveAppDidHide(); });
  add(ui::kWindowDidDeminiaturizeNotification,
      [this](const auto&) { barRule_.connectSucceed_castActiveAppDidUnhide(); });
}

ConnectSucceedCastActiveBriskoUI::~ConnectSucceedCastActiveBriskoUI() {
  alive_.reset();
  observations_.clear();
  nameDialogClose_.remove();
  windowWatch_.reset();
  preview_.stop();
  elapsed_.stop();
}

void ConnectSucceedCastActiveBriskoUI::bringWindowBack() {
  if (QWidget* w = host_.window()) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
  }
}

TopFloatingBarController& ConnectSucceedCastActiveBriskoUI::bar() const {
  return host_.bar ? *host_.bar : TopFloatingBarController::sharedInstance();
}

// ---- Showing and hiding ----

void ConnectSucceedCastActiveBriskoUI::connectSucceed_startCastActiveUI() {
  host_.applyBriskoUI();
  host_.hideShareSourcePanel();
  host_.ensureWindowSize();
  if (!castActiveUIConfigured()) connectSucceed_buildCastActiveUI();
  if (!overlay_) return;  // no view to lie over
  host_.endMirrorPermissionFlow();
  krlink::KorviaGlobal::setIsHostPreview(0);

  overlay_->show();
  host_.setBackgroundImageActive(true);
  host_.setMainContentHidden(true);
  layoutOverlay();
  overlay_->raise();

  auto& defaults = foundation::UserDefaults::standard();
  audioSharing_ = defaults.hasKey(kShareAudioKey) ? defaults.boolForKey(kShareAudioKey) : true;

  if (!cameFromCastActiveUI_ && !clockStarted_) {
    // A new share: its clock starts with its first picture, and its thumbnail with its own. A
    // re-cast of the same share, or a return from the source picker, shows the panel again and
    // keeps the time and the picture it had.
    previewPixmap_ = QPixmap();
    previewImage_->setPixmap(QPixmap());
    elapsed_.reset();
    clockStarted_ = false;
    elapsedLabel_->setText(QString::fromStdString(castActiveElapsedText(0)));
    bar().updateTimerString(castActiveElapsedText(0));
  }
  connectSucceed_refreshCastActiveTexts();
  connectSucceed_updateCastActiveShareAudioButton();
  connectSucceed_updateCastActiveFullScreenButton();
  connectSucceed_updateCastActivePauseButton();
  preview_.start(cameFromCastActiveUI_);
  cameFromCastActiveUI_ = false;

  adjustWindowLater();
  KLOG_INFO("[CastActive] sharing panel shown");
  setWatchingWindows(true);
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_endCastActiveUI() {
  preview_.stop();
  // The share is over unless the user only went to pick another source.
  if (!cameFromCastActiveUI_) {
    elapsed_.reset();
    clockStarted_ = false;
  }
  if (overlay_) overlay_->hide();
  host_.setBackgroundImageActive(false);
  host_.setMainContentHidden(false);
  setWatchingWindows(false);
}

bool ConnectSucceedCastActiveBriskoUI::connectSucceed_isCastActiveUIVisible() const {
  return overlay_ && !overlay_->isHidden() && overlay_->parentWidget();
}

void ConnectSucceedCastActiveBriskoUI::setWatchingWindows(bool watching) {
  if (watching) {
    barRule_.startObserving();
  } else {
    barRule_.stopObserving();
  }
}

void ConnectSucceedCastActiveBriskoUI::adjustWindowLater() {
  std::weak_ptr<bool> alive = alive_;
  foundation::DispatchQueue::main().asyncAfter(
      foundation::seconds(kWindowAdjustDelaySeconds), [this, alive] {
        if (!alive.lock()) return;
        QWidget* w = host_.window();
        if (!w) return;
        // While sharing the window keeps its size: no resizing and no zoom (maximise) button.
        // Not undone later.
        w->setFixedSize(w->size());
        if (QWindow* handle = w->windowHandle())
          handle->setFlag(Qt::WindowMaximizeButtonHint, false);
      });
}

void ConnectSucceedCastActiveBriskoUI::layoutOverlay() {
  if (!overlay_) return;
  // Placed by its page's layout; laid out now so what reads it sees it in place.
  layOutNow(overlay_->window());
}

// ---- Texts and buttons ----

ConnectSucceedCastActiveBriskoUI::Badge ConnectSucceedCastActiveBriskoUI::castActiveBadge(
    CastActiveState state, const std::string& name) {
  switch (state) {
    case CastActiveState::Starting:
      return {QString::fromStdString(
                  ui::Localization::format("CastActive_StartingBadgeFormat", {name})),
              look::muted()};
    case CastActiveState::AskingDesktop:
      return {ui::LQ("CastActive_AskingDesktopBadge"), look::accent()};
    case CastActiveState::Sharing:
      return {
          QString::fromStdString(ui::Localization::format("CastActive_SharingBadgeFormat", {name})),
          kGreen()};
    case CastActiveState::Paused: return {ui::LQ("CastActive_PausedBadge"), kGreen()};
    case CastActiveState::NotAnswering:
      return {QString::fromStdString(
                  ui::Localization::format("CastActive_NotAnsweringBadgeFormat", {name})),
              look::warning()};
  }
  return {};
}

QString ConnectSucceedCastActiveBriskoUI::castActiveSourceName() const {
  int64_t type = krlink::KorviaGlobal::getCastSourceType();
  // A shared window is named, so the user sees which one the room sees.
  std::string window = type == 2 && host_.sharedWindowName ? host_.sharedWindowName() : "";
  return !window.empty() ? QString::fromStdString(window)
                         : ui::LQ(type == 1   ? "ShareSource_ExtendName"
                                  : type == 2 ? "ShareSource_TabWindowEnabled"
                                              : "CastActive_Screen1");
}

CastActiveControls ConnectSucceedCastActiveBriskoUI::castActiveControls() const {
  return session::castActiveControls(host_.state());
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_refreshCastActiveTexts() {
  if (!overlay_) return;
  auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
  const std::string received = device ? device->mDevicename : std::string();
  const std::string name = ui::peerNameInSentence(received);
  std::string ip = device ? device->mHostIp : std::string();
  auto sender = foundation::UserDefaults::standard().stringForKey(kClientNameKey);
  const CastActiveState state = castActiveState();
  const Badge badge = castActiveBadge(state, name);
  badgeLabel_->setText(badge.text);
  ui::setTextColour(badgeLabel_, badge.tone);
  badge_->setBackgroundColor(briskoWithAlpha(badge.tone, kLiveTint));
  badgeDot_->setBackgroundColor(badge.tone);
  // "Shown on" the receiver only while it is (a paused share leaves its last picture there; one
  // paused before its first picture has shown nothing).
  const bool shown = castActiveShownOnReceiver(host_.state());
  footerDest_->setText(shown ? QString::fromStdString(
                                   ui::Localization::format("CastActive_FooterDestFormat", {name}))
                             : QString());
  // The clock's pill is live only while the clock runs.
  const QColor clockTone = castActiveClockRuns(state) ? kGreen() : look::muted();
  clockPill_->setBackgroundColor(briskoWithAlpha(clockTone, kLiveTint));
  ui::setTextColour(elapsedLabel_, clockTone);
  clockIcon_->setPixmap(tintedImage("brs_clock", 14, clockTone));
  nameLabel_->setText(QString::fromStdString(sender.value_or("")));
  destName_->setText(ui::peerLine(received));
  destIp_->setText(QString::fromStdString(ip));
  // Only what can act now is offered; more receivers, as on the casting panel, not for a
  // receiver of type 1.
  const CastActiveControls offered = castActiveControls();
  shareAudio_->setVisible(offered.shareAudio);
  fullScreen_->setVisible(offered.fullScreen);
  switchSource_->setVisible(offered.switchSource);
  castMore_->setVisible(offered.castMore && host_.castMore && !(device && device->rxType == 1));
  shareControlsDivider_->setVisible(
      shareAudio_->isVisibleTo(overlay_) || fullScreen_->isVisibleTo(overlay_) ||
      switchSource_->isVisibleTo(overlay_) || castMore_->isVisibleTo(overlay_));
  bar().setShareControlsOffered(offered.shareAudio && offered.fullScreen && offered.switchSource);
  // While the desktop's dialog is open the desktop chooses what will be shared: the card names
  // where, not a source that is not shared yet.
  const bool asking = state == CastActiveState::AskingDesktop;
  const QString source = castActiveSourceName();
  sourceCaption_->setText(
      ui::LQ(asking ? "CastActive_SourceAskingSection" : "CastActive_SourceSection"));
  sourceLabel_->setText(asking ? ui::LQ("CastActive_SourceAsking") : source);
  // Before the first picture the placeholder says what the share waits for, or names the same
  // source.
  placeholderLabel_->setText(asking ? ui::LQ("CastActive_AskingDesktopHint") : source);
  for (QLabel* l : {badgeLabel_, nameLabel_, destName_, destIp_, sourceCaption_, sourceLabel_,
                    placeholderLabel_})
    l->updateGeometry();
}

void ConnectSucceedCastActiveBriskoUI::setButtonImage(QPushButton* button, const std::string& name,
                                                      std::string& stored) {
  stored = name;
  QColor tint = button->property("korviaTint").value<QColor>();
  QPixmap image = castActive_imageByAddingRightPadding(5, tintedImage(name, 16, tint));
  button->setIcon(QIcon(image));
  if (!image.isNull()) button->setIconSize(image.deviceIndependentSize().toSize());
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_updateCastActiveShareAudioButton() {
  const CastActiveInputs state = host_.state();
  bar().updateAudioButtonState(audioSharing_, state.soundWaits, state.soundUnavailable);
  if (!shareAudio_) return;
  const ShareAudioShown shown =
      shareAudioShown(audioSharing_, state.soundWaits, state.soundUnavailable);
  const bool on = shown == ShareAudioShown::On;
  const ShareAudioTexts texts = shareAudioTexts(shown);
  applyStyle(shareAudio_, on ? primaryStyle() : audioOffStyle());
  setButtonImage(shareAudio_, on ? "Volume-Share Audio" : "brs_Vector", shareAudioImage_);
  shareAudio_->setText(ui::LQ(texts.panel));
  // Why no sound goes, for who wonders.
  shareAudio_->setToolTip(texts.hint ? ui::LQ(texts.hint) : QString());
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_updateCastActiveFullScreenButton() {
  auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
  bool full = device && device->castStatus == 2;
  bar().updateFullScreenButtonState(full);
  if (!fullScreen_) return;
  setButtonImage(fullScreen_, full ? "brs_cancelFullscreen" : "brs_fullscreen", fullScreenImage_);
  fullScreen_->setText(ui::LQ(full ? "CastActive_CancelFullScreen" : "CastActive_FullScreen"));
}

CastActiveState ConnectSucceedCastActiveBriskoUI::castActiveState() const {
  return session::castActiveState(host_.state());
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_refreshCastActiveState() {
  if (!connectSucceed_isCastActiveUIVisible()) return;
  // The badge and the clock tell the same: only pictures going out count as shared time.
  if (castActiveClockRuns(castActiveState())) {
    if (!clockStarted_) {
      clockStarted_ = true;
      elapsed_.startFresh();
    } else {
      elapsed_.resume();
    }
  } else {
    elapsed_.pause();
  }
  connectSucceed_refreshCastActiveTexts();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_updateCastActivePauseButton() {
  bool paused = krlink::KorviaGlobal::getIsPauseCast();
  bar().updatePauseButtonState(paused);
  showPreviewLayers();
  connectSucceed_refreshCastActiveState();
  if (!pause_) return;
  setButtonImage(pause_, paused ? "continueShareScreen" : "PauseShareScreen", pauseImage_);
  pause_->setText(ui::LQ(paused ? "CastActive_ResumeSharing" : "CastActive_PauseSharing"));
  pause_->update();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_stopCastActiveElapsedTimer() {
  elapsed_.stop();
}

void ConnectSucceedCastActiveBriskoUI::showPreviewImage(const media::RgbaImage& image) {
  if (!previewImage_ || image.width <= 0 || image.height <= 0) return;
  QImage picture(image.pixels.data(), image.width, image.height, image.width * 4,
                 QImage::Format_RGBA8888_Premultiplied);
  previewPixmap_ = QPixmap::fromImage(picture.copy());
  previewImage_->setPixmap(previewPixmap_);
  showPreviewLayers();
  host_.ensureWindowSize();
}

void ConnectSucceedCastActiveBriskoUI::showPreviewLayers() {
  if (!previewImage_) return;
  // The placeholder until a thumbnail comes (none ever on a desktop that gives no thumbnails),
  // the thumbnail from then on; the pause's mark over the thumbnail, or alone.
  const bool hasPicture = !previewPixmap_.isNull();
  const CastActivePreviewLayers shown =
      castActivePreviewLayers(hasPicture, krlink::KorviaGlobal::getIsPauseCast());
  previewImage_->setVisible(shown.picture);
  placeholder_->setVisible(shown.placeholder);
  pausedMark_->setBackgroundColor(pausedVeil(hasPicture));
  pausedMark_->setVisible(shown.pausedMark);
}

// ---- Actions ----

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveShareAudioTapped() {
  if (!castActiveControls().shareAudio) return;
  bool next = !audioSharing_;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setBool(kShareAudioKey, next);
  defaults.synchronize();
  // The panel's flag and button follow when the notification comes back to the screen.
  foundation::NotificationCenter::defaultCenter().post(TopFloatingBarController::kShareAudioChanged,
                                                       next);
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveFullScreenTapped() {
  if (!castActiveControls().fullScreen) return;
  host_.fullScreenOperator();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveSwitchSourceTapped() {
  // A press that comes while the source is not offered (the desktop's dialog opened meanwhile,
  // or from the floating bar) leaves the panel up: the picker would hide the share.
  if (!castActiveControls().switchSource) {
    KLOG_INFO("[CastActive] switch source not offered now");
    return;
  }
  cameFromCastActiveUI_ = true;
  connectSucceed_endCastActiveUI();
  host_.showShareSourcePanel();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveCastMoreTapped() {
  if (!castActiveControls().castMore) return;
  if (host_.castMore) host_.castMore();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActivePauseTapped() {
  host_.pauseCastOperator();
  connectSucceed_updateCastActivePauseButton();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveStopTapped() {
  connectSucceed_endCastActiveUI();
  connectSucceed_stopCastActiveElapsedTimer();
  host_.stopCastOperator();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveDisconnectTapped() {
  connectSucceed_endCastActiveUI();
  connectSucceed_stopCastActiveElapsedTimer();
  host_.disconnect();
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_castActiveEditNameTapped() {
  auto& dialog = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  QWidget* dialogWindow = dialog.window();
  std::weak_ptr<bool> alive = alive_;
  nameDialogClose_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification,
      [this, alive, dialogWindow](const foundation::Notification& n) {
        auto* w = n.objectAs<QWidget*>();
        if (!alive.lock() || !w || *w != dialogWindow) return;
        // The observer goes once the dialog has closed; the name it stored is shown then.
        foundation::DispatchQueue::main().async([this, alive] {
          if (!alive.lock()) return;
          nameDialogClose_.remove();
          if (connectSucceed_isCastActiveUIVisible()) connectSucceed_refreshCastActiveTexts();
        });
      });
  dialog.showRelativeToWindow(host_.window());
  auto name = foundation::UserDefaults::standard().stringForKey(kClientNameKey);
  if (auto* box = dialog.modifyDeviceName_editBox()) {
    box->setText(QString::fromStdString(name.value_or("")));
    box->setFocus();
  }
}

// ---- Views ----

QPixmap ConnectSucceedCastActiveBriskoUI::castActive_imageByAddingRightPadding(
    double extra, const QPixmap& image) {
  return ui::glyph::withRoomAfter(image, extra);
}

QLabel* ConnectSucceedCastActiveBriskoUI::castActive_findLabelInView(QWidget* view) {
  if (!view) return nullptr;
  for (QObject* child : view->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) return l;
    if (QLabel* found = castActive_findLabelInView(w)) return found;
  }
  return nullptr;
}

void ConnectSucceedCastActiveBriskoUI::connectSucceed_buildCastActiveUI() {
  QWidget* view = host_.view();
  if (!view) return;
  overlay_ = new QWidget(view);
  overlay_->setObjectName("castActiveOverlay");
  ui::setIdentifier(overlay_, "castActiveOverlay");
  auto* row = new QHBoxLayout(overlay_);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(8);
  row->addWidget(buildPreviewPanel(overlay_), 1);
  // The controls keep their sizes; where the window is too short for them (a small screen, a
  // toast above), they scroll.
  auto* scroll = new QScrollArea(overlay_);
  scroll->setObjectName("castActiveControlsScroll");
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  QWidget* controls = buildControlsPanel(scroll);
  controls->setAutoFillBackground(false);
  scroll->setWidget(controls);
  scroll->setFixedWidth(controls->width() + scroll->verticalScrollBar()->sizeHint().width());
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  row->addWidget(scroll);
  overlay_->hide();
  // 5 below the top and 19 in from the sides, down to the bottom bar: the panel takes the
  // page above the bar in the screen's stack, or the whole view when there is none.
  const QMargins margins(19, 5, 19, 0);
  if (SessionPageStack* pages = host_.pages()) {
    pages->addPage(overlay_, SessionPageStack::kSharing, margins);
  } else {
    auto* fill = qobject_cast<QBoxLayout*>(view->layout());
    if (!fill) fill = new QVBoxLayout(view);
    fill->setContentsMargins(margins);
    fill->addWidget(overlay_);
  }
  layoutOverlay();
  windowWatch_ = std::make_unique<WindowWatch>(
      host_.view, host_.window, [this] { layoutOverlay(); }, barRule_);
}

QWidget* ConnectSucceedCastActiveBriskoUI::buildPreviewPanel(QWidget* parent) {
  auto* card = new CastActiveGlassView(16, 0.4, parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(8, 8, 8, 5);
  column->setSpacing(6);

  // Header: title and the sharing badge.
  auto* header = new QHBoxLayout();
  header->setSpacing(16);
  header->setContentsMargins(0, 0, 0, 0);
  auto* title =
      compactLabel(card, ui::LQ("CastActive_LivePreview"), 13, QFont::Medium, kDarkText());
  title->setFixedHeight(24);
  header->addWidget(title);
  auto* badge = new ui::StyledView(card);
  badge_ = badge;
  badge->setBackgroundColor(briskoWithAlpha(kGreen(), kLiveTint));
  badge->setCornerRadius(10);
  badge->setFixedHeight(20);
  auto* badgeRow = new QHBoxLayout(badge);
  badgeRow->setContentsMargins(8, 0, 8, 0);
  badgeRow->setSpacing(6);
  auto* dot = new ui::StyledView(badge);
  dot->setFixedSize(6, 6);
  dot->setCornerRadius(3);
  dot->setBackgroundColor(kGreen());
  badgeDot_ = dot;
  badgeRow->addWidget(dot);
  badgeRow->addWidget(compactLabel(badge, QString(), 11, QFont::Medium, kGreen()));
  badgeLabel_ = castActive_findLabelInView(badge);
  header->addWidget(badge, 0, Qt::AlignVCenter);
  header->addStretch();
  column->addLayout(header);

  // The thumbnail area, with the placeholder over it until the first picture.
  auto* area = new ui::StyledView(card);
  area->setCornerRadius(10);
  area->setClipsToBounds(true);
  area->setBackgroundColor(kTile());
  auto* stack = new QGridLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  previewImage_ = new AspectImageView(area);
  previewImage_->setObjectName("castActivePreviewImageView");
  previewImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  stack->addWidget(previewImage_, 0, 0);
  placeholder_ = new QWidget(area);
  placeholder_->setObjectName("castActivePreviewPlaceholderView");
  auto* placeholderColumn = new QVBoxLayout(placeholder_);
  placeholderColumn->setSpacing(8);
  placeholderColumn->addStretch();
  auto* desktop = new QLabel(placeholder_);
  desktop->setFixedSize(18, 18);
  desktop->setPixmap(tintedImage("brs_Desktop", 18, look::muted()));
  placeholderColumn->addWidget(desktop, 0, Qt::AlignHCenter);
  placeholderLabel_ = compactLabel(placeholder_, ui::LQ("CastActive_Screen1"), 13, QFont::Medium,
                                   look::muted(), Qt::AlignCenter);
  placeholderLabel_->setWordWrap(true);
  placeholderColumn->addWidget(placeholderLabel_);
  placeholderColumn->addStretch();
  stack->addWidget(placeholder_, 0, 0);
  // The paused mark: a dimmed veil with the pause symbol and its caption.
  auto* paused = new ui::StyledView(area);
  paused->setObjectName("castActivePausedMark");
  ui::setIdentifier(paused, "castActivePausedMark");
  paused->setBackgroundColor(pausedVeil(false));
  auto* pausedColumn = new QVBoxLayout(paused);
  pausedColumn->setSpacing(8);
  pausedColumn->addStretch();
  auto* pausedIcon = new QLabel(paused);
  pausedIcon->setFixedSize(28, 28);
  pausedIcon->setPixmap(tintedImage("PauseShareScreen", 28, look::onAccent()));
  pausedColumn->addWidget(pausedIcon, 0, Qt::AlignHCenter);
  pausedColumn->addWidget(compactLabel(paused, ui::LQ("PauseCast_ImageViewLabel"), 13,
                                       QFont::Medium, look::onAccent(), Qt::AlignCenter));
  pausedColumn->addStretch();
  paused->hide();
  pausedMark_ = paused;
  stack->addWidget(paused, 0, 0);
  column->addWidget(area, 1);

  // Footer: the receiver line and the elapsed-time pill.
  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(0, 0, 0, 0);
  footerDest_ = elidedLabel(card, briskoFont(11, QFont::Normal), kCaption());
  footerDest_->setFixedHeight(22);
  footer->addWidget(footerDest_);
  footer->addStretch();
  auto* pill = new ui::StyledView(card);
  clockPill_ = pill;
  pill->setCornerRadius(4);
  pill->setBackgroundColor(briskoWithAlpha(kGreen(), kLiveTint));
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(6, 2, 6, 2);
  pillRow->setSpacing(4);
  auto* clock = new QLabel(pill);
  clock->setFixedSize(14, 14);
  clock->setPixmap(tintedImage("brs_clock", 14, kGreen()));
  clockIcon_ = clock;
  pillRow->addWidget(clock);
  elapsedLabel_ = compactLabel(pill, "00:00", 11, QFont::Medium, kGreen());
  elapsedLabel_->setObjectName("castActiveElapsedLabel");
  pillRow->addWidget(elapsedLabel_);
  footer->addWidget(pill, 0, Qt::AlignVCenter);
  column->addLayout(footer);
  return card;
}

QWidget* ConnectSucceedCastActiveBriskoUI::infoCard(QWidget* parent, const std::string& sectionKey,
                                                    const std::string& iconName,
                                                    QLabel** valueLabel, bool showEdit,
                                                    QLabel** captionLabel) {
  auto* card = new ui::StyledView(parent);
  card->setObjectName(QString::fromStdString("castActiveCard_" + sectionKey));
  card->setFixedSize(280, 61);
  card->setCornerRadius(12);
  card->setBackgroundColor(briskoWithAlpha(look::surface(), 0.85));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);
  auto* caption = compactLabel(card, ui::LQ(sectionKey), 11, QFont::Medium, kCaption());
  caption->setFixedHeight(13);
  column->addWidget(caption);
  if (captionLabel) *captionLabel = caption;
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* tile = new ui::StyledView(card);
  tile->setFixedSize(28, 28);
  tile->setCornerRadius(8);
  tile->setBackgroundColor(kTile());
  auto* tileFill = new QVBoxLayout(tile);
  tileFill->setContentsMargins(5, 5, 5, 5);
  auto* icon = new QLabel(tile);
  tileFill->addWidget(icon);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(tintedImage(iconName, 18, kDarkText()));
  row->addWidget(tile);
  if (valueLabel) {
    auto* value = elidedLabel(card, briskoFont(14, QFont::Medium), kDarkText());
    value->setFixedHeight(28);
    row->addWidget(value);
    *valueLabel = value;
  }
  if (showEdit) {
    row->addSpacing(3);  // 8 after the value label
    editName_ = new QPushButton(card);
    ui::setIdentifier(editName_, "castActiveEditNameButton");
    editName_->setFixedSize(20, 20);
    editName_->setCursor(Qt::PointingHandCursor);
    ui::markKeyboardFocus(editName_);
    editName_->setIcon(QIcon(tintedImage("EditName2", 20, look::muted())));
    editName_->setIconSize(QSize(16, 16));
    editName_->setAccessibleName(ui::LQ("CastActive_NameSection"));
    editName_->setStyleSheet(
        QString("QPushButton { border: none; background: transparent; color: %1;"
                " font-size: 15px; }")
            .arg(ui::theme::css(look::muted())));
    QObject::connect(editName_, &QPushButton::clicked,
                     [this] { connectSucceed_castActiveEditNameTapped(); });
    row->addWidget(editName_);
  }
  row->addStretch();
  column->addLayout(row);
  return card;
}

QWidget* ConnectSucceedCastActiveBriskoUI::destCard(QWidget* parent) {
  QWidget* card = infoCard(parent, "CastActive_DestSection", "yourDeviceBG", nullptr, false);
  auto* row = static_cast<QHBoxLayout*>(card->layout()->itemAt(1)->layout());
  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(1);
  destName_ = elidedLabel(card, briskoFont(14, QFont::Medium), kDarkText());
  destName_->setFixedHeight(15);
  destIp_ = elidedLabel(card, briskoFont(11, QFont::Normal), look::muted());
  destIp_->setFixedHeight(12);
  // In a column each label may take the row's width (a column allows no more than its narrowest
  // child's maximum), and is cut with an ellipsis at the row's edge.
  for (QLabel* l : {destName_, destIp_}) {
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    texts->addWidget(l);
  }
  row->insertLayout(1, texts, 1);
  return card;
}

QPushButton* ConnectSucceedCastActiveBriskoUI::actionButton(QWidget* parent,
                                                            const std::string& titleKey,
                                                            const std::string& imageName,
                                                            bool primary, bool destructive) {
  auto* b = new QPushButton(ui::LQ(titleKey), parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(briskoFont(13, QFont::Medium));
  applyStyle(b, destructive ? destructiveStyle() : primary ? primaryStyle() : plainStyle());
  ui::markKeyboardFocus(b);
  if (!imageName.empty()) {
    std::string stored;
    setButtonImage(b, imageName, stored);
  }
  return b;
}

QWidget* ConnectSucceedCastActiveBriskoUI::buildControlsPanel(QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setFixedWidth(280);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 5);
  column->setSpacing(0);
  // 16 between the blocks; where the window is short (a toast above, a 2x screen of 1080 lines)
  // all but 6 of it goes first, before the column has to scroll, and the cards never touch.
  auto gap = [column] {
    column->addSpacing(6);
    column->addSpacerItem(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Preferred));
  };
  column->addWidget(infoCard(panel, "CastActive_NameSection", "userBg", &nameLabel_, true));
  gap();
  column->addWidget(infoCard(panel, "CastActive_SourceSection", "sharescreen_source", &sourceLabel_,
                             false, &sourceCaption_));
  gap();
  column->addWidget(destCard(panel));
  gap();

  auto* actions = new QVBoxLayout();
  actions->setSpacing(6);
  auto divider = [panel] {
    auto* d = new ui::StyledView(panel);
    d->setBackgroundColor(kDivider());
    d->setFixedSize(280, 1);
    return d;
  };
  auto button = [&](QPushButton*& out, const char* id, const char* title, const char* image,
                    bool primary, bool destructive,
                    void (ConnectSucceedCastActiveBriskoUI::*fn)()) {
    out = actionButton(panel, title, image, primary, destructive);
    out->setFixedSize(280, 28);
    ui::setIdentifier(out, id);
    QObject::connect(out, &QPushButton::clicked, [this, fn] { (this->*fn)(); });
  };
  using Self = ConnectSucceedCastActiveBriskoUI;
  button(shareAudio_, "castActiveShareAudioButton", "CastActive_ShareAudio", "Volume-Share Audio",
         true, false, &Self::connectSucceed_castActiveShareAudioTapped);
  button(fullScreen_, "castActiveFullScreenButton", "CastActive_FullScreen", "brs_fullscreen",
         false, false, &Self::connectSucceed_castActiveFullScreenTapped);
  button(switchSource_, "castActiveSwitchSourceButton", "CastActive_SwitchSource", "brs_Source",
         false, false, &Self::connectSucceed_castActiveSwitchSourceTapped);
  button(castMore_, "castActiveCastMoreButton", "Cast_CastMoreLabel", "ic_cast_more", false, false,
         &Self::connectSucceed_castActiveCastMoreTapped);
  button(pause_, "castActivePauseButton", "CastActive_PauseSharing", "PauseShareScreen", false,
         false, &Self::connectSucceed_castActivePauseTapped);
  button(stop_, "castActiveStopButton", "CastActive_StopSharing", "ic_share_stop_normal", false,
         true, &Self::connectSucceed_castActiveStopTapped);
  shareControlsDivider_ = divider();
  actions->addWidget(shareControlsDivider_);
  actions->addWidget(shareAudio_);
  actions->addWidget(fullScreen_);
  actions->addWidget(switchSource_);
  actions->addWidget(castMore_);
  actions->addWidget(divider());
  actions->addWidget(pause_);
  actions->addWidget(stop_);
  actions->addWidget(divider());
  column->addLayout(actions);
  column->addStretch();
  column->addSpacing(6);

  disconnect_ = actionButton(panel, "ConnectSucceed_DisconnectLabel", "", false, true);
  disconnect_->setFixedSize(280, 36);
  ui::setIdentifier(disconnect_, "castActiveDisconnectButton");
  QObject::connect(disconnect_, &QPushButton::clicked,
                   [this] { connectSucceed_castActiveDisconnectTapped(); });
  column->addWidget(disconnect_);
  return panel;
}

}  // namespace session
