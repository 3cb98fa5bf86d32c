#include "preview/ui/MirrorActivePanel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "link/channel/KRDeviceTextCommand.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Toast.h"
#include "preview/PreviewRules.h"
#include "preview/ui/FillParent.h"
#include "shell/ToastConfig.h"
#include "shell/ToastManager.h"

namespace preview {

namespace {

constexpr int kPlaceholderLabelTag = 9201;
// The column of devices and actions keeps this width; the picture takes the rest.
constexpr int kControlsWidth = 280;

using ui::theme::Role;
using ui::theme::TextStyle;

QLabel* label(const QString& text, TextStyle style, Role role) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);  // texts name the receiver
  l->setText(text);
  ui::theme::styleLabel(l, style, role);
  return l;
}

// A card of the page: the theme's surface with its border and rounded corners.
QWidget* card(const char* name) {
  auto* w = new QWidget;
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(
      QString("#%1{background:%2;border:1px solid %3;border-radius:%4px;}")
          .arg(name, ui::theme::color(Role::Surface).name(), ui::theme::color(Role::Border).name())
          .arg(ui::theme::kRadiusL));
  return w;
}

// A small round mark in a colour of the theme (the dot of a badge).
class MirrorPanelDot : public QWidget {
 public:
  explicit MirrorPanelDot(Role role) : role_(role) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::theme::color(role_));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  Role role_;
};

// The capsule badge: a coloured dot and a title on the theme's secondary fill, drawn by the
// badge itself (its object name is its identifier, so no style sheet can key on it).
class MirrorPanelBadge : public QWidget {
 public:
  MirrorPanelBadge() { setProperty("korviaBackground", ui::theme::color(Role::SurfaceAlt)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::theme::color(Role::SurfaceAlt));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

QWidget* badge(const QString& title, Role dot, QLabel** titleLabel) {
  auto* w = new MirrorPanelBadge;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(8, 3, 10, 3);
  row->setSpacing(ui::theme::kSpaceXS + 2);
  row->addWidget(new MirrorPanelDot(dot), 0, Qt::AlignVCenter);
  QLabel* t = label(title, TextStyle::Small, Role::Text);
  row->addWidget(t);
  if (titleLabel) *titleLabel = t;
  return w;
}

// The named picture, or the theme's stand-in where the image set has none.
class MirrorPanelPicture : public QWidget {
 public:
  MirrorPanelPicture(std::string name, int side) : name_(std::move(name)) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QPixmap pix = ui::Assets::imageNamed(name_);
    if (pix.isNull()) {
      ui::theme::paintPlaceholder(p, QRectF(rect()), QString::fromStdString(name_));
      return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize size = pix.size().scaled(this->size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                 pix);
  }

 private:
  std::string name_;
};

// The named image at `side` points, or its drawing where the image set has none.
QPixmap image(const std::string& name, int side, const QColor& ink) {
  QPixmap pix = ui::Assets::imageNamed(name);
  if (pix.isNull()) return ui::glyph::namedStandIn(name, side, ink);
  return pix.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPushButton* actionButton(const QString& title, const std::string& imageName,
                          ui::theme::ButtonKind kind) {
  auto* b = new QPushButton(title);
  b->setMinimumHeight(32);
  ui::theme::styleButton(b, kind);
  const QColor ink = b->palette().color(QPalette::ButtonText);
  QPixmap picture = ui::glyph::withRoomAfter(
      image(imageName, 16,
            kind == ui::theme::ButtonKind::Danger ? ui::theme::color(Role::OnDanger) : ink),
      5);
  if (!picture.isNull()) {
    b->setIcon(QIcon(picture));
    b->setIconSize(picture.deviceIndependentSize().toSize());
  }
  return b;
}

// A name cut with an ellipsis to the column's room; the whole name is its tool tip.
ui::ElidedLabel* elidedName() {
  auto* label = new ui::ElidedLabel;
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// A device of the session: its section title over its picture and name.
QWidget* infoCard(const char* name, const QString& section, const std::string& picture,
                  QLabel** nameLabel) {
  QWidget* c = card(name);
  auto* v = new QVBoxLayout(c);
  v->setContentsMargins(ui::theme::kSpaceM, ui::theme::kSpaceS + 2, ui::theme::kSpaceM,
                        ui::theme::kSpaceS + 2);
  v->setSpacing(ui::theme::kSpaceXS + 2);
  v->addWidget(label(section, TextStyle::Caption, Role::TextSecondary));
  auto* row = new QHBoxLayout;
  row->setSpacing(ui::theme::kSpaceS + 2);
  auto* tile = new MirrorPanelPicture(picture, 32);
  tile->setObjectName("mirrorDevicePicture");
  row->addWidget(tile);
  // A long name is cut with an ellipsis rather than widening the column.
  auto* n = elidedName();
  ui::theme::styleLabel(n, TextStyle::BodyStrong, Role::Text);
  row->addWidget(n, 1);
  v->addLayout(row);
  *nameLabel = n;
  return c;
}

std::string localName() { return krlink::KRDeviceTextCommand::clientName(); }

}  // namespace

MirrorPreviewContainerView::MirrorPreviewContainerView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
}

void MirrorPreviewContainerView::enterEvent(QEnterEvent*) {
  if (briskoPointerInsideChanged) briskoPointerInsideChanged(true);
}

void MirrorPreviewContainerView::leaveEvent(QEvent*) {
  if (briskoPointerInsideChanged) briskoPointerInsideChanged(false);
}

void MirrorPreviewContainerView::paintEvent(QPaintEvent*) {
  // The secondary fill until the first picture; black behind the picture's bars after it.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), ui::theme::kRadiusM, ui::theme::kRadiusM);
  p.fillPath(path, property("cleared").toBool() ? QBrush(Qt::black)
                                                : QBrush(ui::theme::color(Role::SurfaceAlt)));
}

MirrorActivePanel::MirrorActivePanel(PreviewEnvironment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), alive_(std::make_shared<MirrorActivePanel*>(this)) {
  setObjectName("mirrorActivePanel");
  // A page of its own: it paints the page background, so nothing under it shows through.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ui::theme::color(Role::Window));
  setPalette(pal);
  hide();
}

MirrorActivePanel::~MirrorActivePanel() {
  if (mirrorSession_) {
    mirrorSession_->setDelegate(nullptr);
    // The overlay comes back from an open window first and goes with the page.
    mirrorSession_->closeFullscreenWindow();
  }
  alive_.reset();
  if (mirrorSession_) mirrorSession_->attachPreviewContainer(nullptr);
}

// The picture's card on the left takes the room the window gives; the devices and actions keep
// their column on the right.
void MirrorActivePanel::buildIfNeeded() {
  if (built_) return;
  built_ = true;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(ui::theme::kSpaceXL, ui::theme::kSpaceL, ui::theme::kSpaceXL,
                             ui::theme::kSpaceL);
  column->setSpacing(ui::theme::kSpaceS);
  auto* row = new QHBoxLayout;
  column->addLayout(row, 1);
  row->setSpacing(ui::theme::kSpaceL);
  row->addWidget(buildPreviewPanel(), 1);
  QWidget* controls = buildControlsPanel();
  controls->setFixedWidth(kControlsWidth);
  row->addWidget(controls);
}

QWidget* MirrorActivePanel::buildPreviewPanel() {
  QWidget* panel = card("mirrorPreviewCard");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(ui::theme::kSpaceM, ui::theme::kSpaceM, ui::theme::kSpaceM,
                        ui::theme::kSpaceM);
  v->setSpacing(ui::theme::kSpaceS);

  auto* header = new QHBoxLayout;
  header->setSpacing(ui::theme::kSpaceS + 2);
  header->addWidget(label(ui::LQ("Mirror_MirroringPreviewTitle"), TextStyle::Heading, Role::Text));
  mirroringHeaderBadge_ = badge(ui::LQ("Mirror_MirroringBadge"), Role::Accent, nullptr);
  ui::setIdentifier(mirroringHeaderBadge_, "mirrorMirroringBadge");
  // Its room is kept while it is hidden: the picture below never moves when it comes.
  QSizePolicy keepRoom = mirroringHeaderBadge_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  mirroringHeaderBadge_->setSizePolicy(keepRoom);
  mirroringHeaderBadge_->hide();
  header->addWidget(mirroringHeaderBadge_);
  header->addStretch(1);
  v->addLayout(header);

  container_ = new MirrorPreviewContainerView;
  container_->setObjectName("mirrorPreviewContainer");
  container_->setMinimumSize(320, 180);
  container_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  std::weak_ptr<MirrorActivePanel*> alive = alive_;
  container_->briskoPointerInsideChanged = [alive](bool inside) {
    auto self = alive.lock();
    if (!self || !(*self)->mirrorSession_) return;
    if ((*self)->mirrorSession_->isFullscreenVisible()) return;
    (*self)->connectSucceed_setMirrorPreviewInteractOverlayVisible(inside);
  };
  v->addWidget(container_, 1);

  // The waiting text lies on the picture's place until the first picture: a layer of the
  // container, as the picture and the touch layer are.
  placeholder_ = new QWidget(container_);
  placeholder_->setObjectName("mirrorPreviewPlaceholder");
  placeholder_->setProperty("korviaOverlay", true);
  auto* pv = new QVBoxLayout(placeholder_);
  pv->setSpacing(ui::theme::kSpaceS);
  pv->addStretch(1);
  pv->addWidget(new MirrorPanelPicture("brs_Desktop", 32), 0, Qt::AlignHCenter);
  placeholderLabel_ = label(QString(), TextStyle::Body, Role::TextSecondary);
  placeholderLabel_->setProperty("tag", kPlaceholderLabelTag);
  placeholderLabel_->setAlignment(Qt::AlignCenter);
  placeholderLabel_->setWordWrap(true);
  pv->addWidget(placeholderLabel_);
  pv->addStretch(1);
  FillParent::pin(placeholder_);

  buildInteractOverlay();

  auto* footer = new QHBoxLayout;
  footer->setSpacing(ui::theme::kSpaceXS);
  footerSourceLabel_ = elidedName();
  ui::theme::styleLabel(footerSourceLabel_, TextStyle::Caption, Role::TextSecondary);
  footerSourceLabel_->setObjectName("mirrorPreviewFooterSource");
  footer->addWidget(footerSourceLabel_, 1);
  footer->addSpacing(ui::theme::kSpaceS);
  auto* clock = new QLabel;
  clock->setPixmap(ui::glyph::control("clock", 14, ui::theme::color(Role::Success)));
  footer->addWidget(clock);
  elapsedLabel_ = label("00:00", TextStyle::Caption, Role::Text);
  elapsedLabel_->setObjectName("mirrorElapsed");
  footer->addWidget(elapsedLabel_);
  v->addLayout(footer);
  return panel;
}

// Floats over the picture in the full-screen window: the badges at the top, Restore and Stop at
// the bottom; only the controls take the pointer (see keepInteractOverlayOnTop).
void MirrorActivePanel::buildInteractOverlay() {
  interactOverlay_ = new QWidget(container_);
  interactOverlay_->setObjectName("mirrorPreviewInteractOverlay");
  interactOverlay_->setProperty("korviaOverlay", true);
  interactOverlay_->setAttribute(Qt::WA_TranslucentBackground);
  FillParent::pin(interactOverlay_);
  auto* v = new QVBoxLayout(interactOverlay_);
  v->setContentsMargins(ui::theme::kSpaceM, ui::theme::kSpaceM, ui::theme::kSpaceM, 50);
  auto* top = new QHBoxLayout;
  top->setSpacing(ui::theme::kSpaceS);
  mirroringInteractBadge_ = badge(QString(), Role::Accent, &mirroringBadgeLabel_);
  ui::setIdentifier(mirroringInteractBadge_, "mirrorInteractMirroringBadge");
  mirroringInteractBadge_->hide();
  top->addWidget(mirroringInteractBadge_);
  youBadge_ = badge(ui::LQ("Mirror_InteractYouBadge"), Role::Success, nullptr);
  top->addWidget(youBadge_);
  QLabel* timerText = nullptr;
  timerBadge_ = badge(QString::fromUtf8("00:00"), Role::Success, &timerText);
  interactElapsedLabel_ = timerText;
  timerBadge_->hide();
  top->addWidget(timerBadge_);
  top->addStretch(1);
  v->addLayout(top);
  v->addStretch(1);

  interactBottomButtons_ = new QWidget;
  interactBottomButtons_->setObjectName("mirrorInteractButtons");
  interactBottomButtons_->setAttribute(Qt::WA_StyledBackground);
  interactBottomButtons_->setStyleSheet(
      QString("#mirrorInteractButtons{background:%1;border:1px solid %2;border-radius:%3px;}")
          .arg(ui::theme::color(Role::Surface).name(), ui::theme::color(Role::Border).name())
          .arg(ui::theme::kRadiusL));
  auto* buttons = new QHBoxLayout(interactBottomButtons_);
  buttons->setContentsMargins(ui::theme::kSpaceM, ui::theme::kSpaceS, ui::theme::kSpaceM,
                              ui::theme::kSpaceS);
  buttons->setSpacing(ui::theme::kSpaceM);
  interactRestoreButton_ = new QPushButton(ui::LQ("MirRestore"));
  interactRestoreButton_->setMinimumHeight(36);
  ui::theme::styleButton(interactRestoreButton_, ui::theme::ButtonKind::Secondary);
  ui::setIdentifier(interactRestoreButton_, "mirrorRestore");
  auto* stop = new QPushButton(ui::LQ("flotStop"));
  stop->setMinimumHeight(36);
  ui::theme::styleButton(stop, ui::theme::ButtonKind::Danger);
  ui::setIdentifier(stop, "mirrorInteractStop");
  buttons->addWidget(interactRestoreButton_);
  buttons->addWidget(stop);
  v->addWidget(interactBottomButtons_, 0, Qt::AlignHCenter);
  QObject::connect(interactRestoreButton_, &QPushButton::clicked,
                   [this] { connectSucceed_mirrorRestoreTapped(); });
  QObject::connect(stop, &QPushButton::clicked, [this] { connectSucceed_mirrorStopTapped(); });
  interactOverlay_->hide();
}

QWidget* MirrorActivePanel::buildControlsPanel() {
  auto* panel = new QWidget;
  panel->setObjectName("mirrorControlsColumn");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(ui::theme::kSpaceL);
  // The receiver is a display, this computer a laptop.
  v->addWidget(infoCard("mirrorSourceCard", ui::LQ("Mirror_MirroringFromSection"), "userBg",
                        &sourceDeviceLabel_));
  v->addWidget(infoCard("mirrorLocalCard", ui::LQ("Mirror_YourDeviceSection"), "yourDeviceBG",
                        &localDeviceLabel_));
  auto* actions = new QVBoxLayout;
  actions->setSpacing(ui::theme::kSpaceS);
  QPushButton* full =
      actionButton(ui::LQ("Mirror_Fullscreen"), "brs_fullscreen", ui::theme::ButtonKind::Secondary);
  ui::setIdentifier(full, "mirrorFullscreen");
  QPushButton* stop = actionButton(ui::LQ("Mirror_StopMirroring"), "ic_share_stop_normal",
                                   ui::theme::ButtonKind::Danger);
  ui::setIdentifier(stop, "mirrorStop");
  actions->addWidget(full);
  actions->addWidget(stop);
  v->addLayout(actions);
  // The page's messages come under the actions, in the column's free room, where a receiver's
  // name has two lines: they never cover the picture, and neither the picture nor the controls
  // move when one comes or goes.
  toastArea_ = new ui::ToastArea(nullptr, 2);
  v->addWidget(toastArea_);
  v->addStretch(1);
  QObject::connect(full, &QPushButton::clicked,
                   [this] { connectSucceed_mirrorFullscreenTapped(); });
  QObject::connect(stop, &QPushButton::clicked, [this] { connectSucceed_mirrorStopTapped(); });
  return panel;
}

void MirrorActivePanel::setTexts() {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const std::string received = device ? device->mDevicename : std::string();
  const std::string n = ui::peerNameInSentence(received);
  const std::string l = localName();
  using ui::Localization;
  auto whole = [](QLabel* label, const std::string& text) {
    static_cast<ui::ElidedLabel*>(label)->setWholeText(QString::fromStdString(text));
  };
  whole(sourceDeviceLabel_, ui::peerLineUtf8(received));
  whole(localDeviceLabel_, l);
  whole(footerSourceLabel_, Localization::format("Mirror_MirroringFromFooterFormat", {n}));
  placeholderLabel_->setText(
      QString::fromStdString(Localization::format("Mirror_PreviewPlaceholderFormat", {n})));
  mirroringBadgeLabel_->setText(
      QString::fromStdString(Localization::format("Mirror_InteractMirroringFormat", {n})));
}

void MirrorActivePanel::connectSucceed_startMirrorActiveUIWithType(int64_t type) {
  if (state_ == 3) connectSucceed_endMirrorActiveUI();  // a running panel is ended first
  if (!mirrorSession_) {
    mirrorSession_ = std::make_unique<ConnectSucceedMirrorSession>(env_);
    // Closing the window (its button, Escape, Restore or the stop) brings the overlay back,
    // hidden, before the window goes: the window would take it along.
    std::weak_ptr<MirrorActivePanel*> alive = alive_;
    mirrorSession_->fullscreenWindowWillClose = [alive] {
      if (auto self = alive.lock()) {
        (*self)->connectSucceed_setMirrorPreviewInteractOverlayVisible(false);
        (*self)->moveInteractOverlayBackToPanel();
      }
    };
  }
  mirrorSession_->setDelegate(this);
  buildIfNeeded();
  generation_++;
  placeholder_->show();
  container_->setProperty("cleared", false);
  container_->update();
  state_ = 3;
  setTexts();
  elapsedLabel_->setText("00:00");
  interactElapsedLabel_->setText("00:00");
  setPictureArrived(false);
  show();
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  mirrorSession_->attachPreviewContainer(container_);
  mirrorSession_->startPreviewWithHostIP(device ? device->mHostIp : std::string(), type);
}

void MirrorActivePanel::connectSucceed_endMirrorActiveUI() {
  if (mirrorSession_ && mirrorSession_->isRunning()) mirrorSession_->stopPreview();
  finishEnd();
}

void MirrorActivePanel::finishEnd() {
  const bool wasUp = state_ == 3;
  state_ = 0;
  setPictureArrived(false);
  hide();
  if (container_) {
    container_->setProperty("cleared", false);
    container_->update();
  }
  if (placeholder_) placeholder_->show();
  connectSucceed_setMirrorPreviewInteractOverlayVisible(false);
  if (wasUp && onEnded) onEnded();
}

void MirrorActivePanel::connectSucceed_mirrorStopTapped() {
  if (mirrorSession_) {
    mirrorSession_->closeFullscreenWindow();
    mirrorSession_->stopPreview();
    mirrorSession_->attachPreviewContainer(nullptr);
  }
  finishEnd();
}

void MirrorActivePanel::connectSucceed_mirrorFullscreenTapped() {
  if (!mirrorSession_) return;
  QWidget* parent = parentWindow ? parentWindow() : window();
  mirrorSession_->showFullscreenWindowRelativeToWindow(parent);
  moveInteractOverlayToFullscreen();
}

void MirrorActivePanel::connectSucceed_mirrorRestoreTapped() {
  if (mirrorSession_ && mirrorSession_->isFullscreenVisible()) {
    mirrorSession_->closeFullscreenWindow();
  }
}

void MirrorActivePanel::moveInteractOverlayToFullscreen() {
  if (!interactOverlay_ || !mirrorSession_) return;
  MirrorFullscreenWindowController* controller = mirrorSession_->fullscreenController();
  QWidget* content = controller ? controller->videoContainerView() : nullptr;
  if (fullscreenContent_) fullscreenContent_->removeEventFilter(this);
  interactOverlay_->setParent(nullptr);
  if (!content) return;
  fullscreenContent_ = content;
  interactOverlay_->setParent(content);
  FillParent::pin(interactOverlay_);
  content->setAttribute(Qt::WA_Hover);
  content->installEventFilter(this);
  youBadge_->hide();
  timerBadge_->show();
  interactElapsedLabel_->setText(elapsedLabel_->text());
  interactOverlay_->raise();
  interactOverlay_->hide();
}

void MirrorActivePanel::moveInteractOverlayBackToPanel() {
  if (!interactOverlay_) return;
  if (fullscreenContent_) fullscreenContent_->removeEventFilter(this);
  fullscreenContent_ = nullptr;
  interactOverlay_->setParent(nullptr);
  if (!container_) return;
  interactOverlay_->setParent(container_);
  FillParent::pin(interactOverlay_);
  youBadge_->show();
  timerBadge_->hide();
  interactOverlay_->hide();
}

bool MirrorActivePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fullscreenContent_ && mirrorSession_ && mirrorSession_->isFullscreenVisible()) {
    if (event->type() == QEvent::Resize) keepInteractOverlayOnTop();
    if (event->type() == QEvent::Enter) connectSucceed_setMirrorPreviewInteractOverlayVisible(true);
    if (event->type() == QEvent::Leave)
      connectSucceed_setMirrorPreviewInteractOverlayVisible(false);
  }
  return QWidget::eventFilter(watched, event);
}

void MirrorActivePanel::connectSucceed_setMirrorPreviewInteractOverlayVisible(bool visible) {
  if (!interactOverlay_) return;
  const bool show = visible && mirrorSession_ && mirrorSession_->isFullscreenVisible();
  interactOverlay_->setVisible(show);
  interactBottomButtons_->setVisible(show);
  interactRestoreButton_->setVisible(show);
  if (show) keepInteractOverlayOnTop();
}

// The overlay's controls lie over the touch layer, and only they catch the pointer: the mask
// lets every click beside them through to the picture (and on to the receiver).
void MirrorActivePanel::keepInteractOverlayOnTop() {
  if (!interactOverlay_ || interactOverlay_->isHidden()) return;
  if (QLayout* layout = interactOverlay_->layout()) layout->activate();
  QRegion controls;
  for (QWidget* child : interactOverlay_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisibleTo(interactOverlay_)) controls += child->geometry();
  }
  interactOverlay_->setMask(controls.isEmpty() ? QRegion(0, 0, 1, 1) : controls);
  interactOverlay_->raise();
}

void MirrorActivePanel::mirrorSessionDidStop(ConnectSucceedMirrorSession&) {
  // Tied to the run it reports: a late callback of an ended run leaves a newer run alone.
  const int64_t generation = generation_;
  std::weak_ptr<MirrorActivePanel*> alive = alive_;
  foundation::DispatchQueue::main().async([alive, generation] {
    auto self = alive.lock();
    if (!self || (*self)->generation_ != generation) return;
    // The preview stopped by itself (or was stopped here): finish every end step, also when
    // someone already set the state back to 0.
    (*self)->finishEnd();
  });
}

void MirrorActivePanel::mirrorSessionDidUpdateElapsedSeconds(ConnectSucceedMirrorSession&,
                                                             int64_t seconds) {
  const QString text = QString::fromStdString(rules::elapsedText(seconds));
  if (elapsedLabel_) elapsedLabel_->setText(text);
  if (interactElapsedLabel_) interactElapsedLabel_->setText(text);
}

void MirrorActivePanel::setPictureArrived(bool arrived) {
  if (!arrived && !shownToastText_.empty()) {
    korvia::ToastManager::sharedManager().hideToastWithText(shownToastText_);
    shownToastText_.clear();
  }
  pictureArrived_ = arrived;
  if (mirroringHeaderBadge_) mirroringHeaderBadge_->setVisible(arrived);
  if (mirroringInteractBadge_) mirroringInteractBadge_->setVisible(arrived);
  if (!arrived) return;
  // The screen of the receiver is shown from here on, and only until the run ends.
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const std::string n = ui::peerNameInSentence(device ? device->mDevicename : std::string());
  // In the page's own toast slot.
  shownToastText_ = ui::Localization::format("Mirror_ToastConnectedFormat", {n});
  korvia::ToastManager::sharedManager().showToastInView(
      this, korvia::ToastConfig::mirrorConnectedConfigWithText(shownToastText_));
}

void MirrorActivePanel::mirrorSessionDidReceiveFirstFrame(ConnectSucceedMirrorSession&) {
  // Every picture lays the touch layer on top again; the controls go back over it.
  keepInteractOverlayOnTop();
  if (state_ == 3 && !pictureArrived_) setPictureArrived(true);
  if (placeholder_) placeholder_->hide();
  if (container_ && !container_->property("cleared").toBool()) {
    container_->setProperty("cleared", true);
    container_->update();
  }
}

}  // namespace preview
