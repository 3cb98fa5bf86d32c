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
#include "preview/PreviewRules.h"
#include "preview/ui/FillParent.h"
#include "shell/ToastConfig.h"
#include "shell/ToastManager.h"

namespace preview {

namespace {

constexpr int kPlaceholderLabelTag = 9201;

QString rgba(int r, int g, int b, double a) {
  return QString("rgba(%1,%2,%3,%4)").arg(r).arg(g).arg(b).arg(a);
}

QLabel* label(const QString& text, int size, QFont::Weight weight, const QString& colour,
              QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(size);
  f.setWeight(weight);
  l->setFont(f);
  l->setStyleSheet("color:" + colour + ";background:transparent;");
  return l;
}

// The capsule badge: a dot and a title on a tinted fill.
QWidget* badge(const QString& title, const QString& dotColour, QLabel** titleLabel) {
  auto* w = new QWidget;
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(".QWidget{background:" + rgba(23, 191, 117, 0.12) + ";border-radius:10px;}");
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(8, 3, 10, 3);
  row->setSpacing(5);
  row->addWidget(label(QString::fromUtf8("\u25CF"), 9, QFont::Medium, dotColour));
  QLabel* t = label(title, 11, QFont::Medium, dotColour);
  row->addWidget(t);
  if (titleLabel) *titleLabel = t;
  return w;
}

// The named image at `side` points, or its drawing where the image set has none.
QPixmap image(const std::string& name, int side, const QColor& ink) {
  QPixmap pix = ui::Assets::imageNamed(name);
  if (pix.isNull()) return ui::glyph::namedStandIn(name, side, ink);
  return pix.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPushButton* actionButton(const QString& title, const std::string& imageName, bool destructive) {
  auto* b = new QPushButton(title);
  b->setFixedHeight(28);
  QFont f = b->font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  b->setFont(f);
  const QColor ink = destructive ? QColor(235, 64, 52) : QColor(26, 30, 33);
  QPixmap picture = ui::glyph::withRoomAfter(image(imageName, 16, ink), 5);
  if (!picture.isNull()) {
    b->setIcon(QIcon(picture));
    b->setIconSize(picture.deviceIndependentSize().toSize());
  }
  b->setStyleSheet(destructive
                       ? "QPushButton{color:rgb(235,64,52);background:" + rgba(235, 64, 52, 0.1) +
                             ";border:1px solid rgb(235,64,52);border-radius:10px;}"
                       : "QPushButton{color:rgb(26,30,33);background:" + rgba(255, 255, 255, 0.55) +
                             ";border:none;border-radius:10px;}");
  return b;
}

QWidget* infoCard(const QString& section, const QString& icon, QLabel** nameLabel) {
  auto* card = new QWidget;
  card->setAttribute(Qt::WA_StyledBackground);
  card->setFixedHeight(61);
  card->setStyleSheet(".QWidget{background:" + rgba(255, 255, 255, 0.55) + ";border-radius:12px;}");
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(4);
  v->addWidget(label(section, 11, QFont::Medium, "rgb(120,124,130)"));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* tile = new QLabel;
  tile->setFixedSize(28, 28);
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet("background:rgb(230,232,235);border-radius:8px;");
  tile->setPixmap(image(icon.toStdString(), 18, QColor(26, 30, 33)));
  row->addWidget(tile);
  QLabel* name = label(QString(), 14, QFont::Medium, "rgb(26,30,33)");
  row->addWidget(name, 1);
  v->addLayout(row);
  *nameLabel = name;
  return card;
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
  // Light grey until the first picture; the picture's view lies on top.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect(), 16, 16);
  p.fillPath(path, property("cleared").toBool() ? QColor(0, 0, 0) : QColor(229, 231, 235));
}

MirrorActivePanel::MirrorActivePanel(PreviewEnvironment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), alive_(std::make_shared<MirrorActivePanel*>(this)) {
  setAttribute(Qt::WA_StyledBackground);
  hide();
}

MirrorActivePanel::~MirrorActivePanel() {
  alive_.reset();
  if (mirrorSession_) {
    mirrorSession_->setDelegate(nullptr);
    mirrorSession_->closeFullscreenWindow();
    mirrorSession_->attachPreviewContainer(nullptr);
  }
}

void MirrorActivePanel::buildIfNeeded() {
  if (built_) return;
  built_ = true;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(buildPreviewPanel(), 1);
  QWidget* controls = buildControlsPanel();
  controls->setFixedWidth(280);
  row->addWidget(controls);
}

QWidget* MirrorActivePanel::buildPreviewPanel() {
  auto* panel = new QWidget;
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(".QWidget{background:" + rgba(255, 255, 255, 0.55) +
                       ";border-radius:12px;}");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(
      label(ui::LQ("Mirror_MirroringPreviewTitle"), 13, QFont::Medium, "rgb(26,30,33)"));
  mirroringHeaderBadge_ = badge(ui::LQ("Mirror_MirroringBadge"), "rgb(122,71,217)", nullptr);
  ui::setIdentifier(mirroringHeaderBadge_, "mirrorMirroringBadge");
  mirroringHeaderBadge_->hide();
  header->addWidget(mirroringHeaderBadge_);
  header->addStretch(1);
  v->addLayout(header);

  container_ = new MirrorPreviewContainerView;
  container_->setMinimumSize(320, 180);
  std::weak_ptr<MirrorActivePanel*> alive = alive_;
  container_->briskoPointerInsideChanged = [alive](bool inside) {
    auto self = alive.lock();
    if (!self || !(*self)->mirrorSession_) return;
    if ((*self)->mirrorSession_->isFullscreenVisible()) return;
    (*self)->connectSucceed_setMirrorPreviewInteractOverlayVisible(inside);
  };
  v->addWidget(container_, 1);

  placeholder_ = new QWidget(container_);
  auto* pv = new QVBoxLayout(placeholder_);
  pv->setSpacing(8);
  pv->addStretch(1);
  auto* icon = new QLabel;
  icon->setFixedSize(24, 24);
  icon->setPixmap(image("brs_Desktop", 24, QColor(120, 124, 130)));
  pv->addWidget(icon, 0, Qt::AlignHCenter);
  placeholderLabel_ = label(QString(), 13, QFont::Medium, "rgb(120,124,130)");
  placeholderLabel_->setProperty("tag", kPlaceholderLabelTag);
  placeholderLabel_->setAlignment(Qt::AlignCenter);
  placeholderLabel_->setWordWrap(true);
  pv->addWidget(placeholderLabel_);
  pv->addStretch(1);
  FillParent::pin(placeholder_);

  buildInteractOverlay();

  auto* footer = new QHBoxLayout;
  footerSourceLabel_ = label(QString(), 11, QFont::Normal, "rgb(120,124,130)");
  footer->addWidget(footerSourceLabel_, 1);
  footer->addSpacing(8);
  footer->addWidget(label(QString::fromUtf8("\u25F7"), 12, QFont::Medium, "rgb(23,191,117)"));
  footer->addSpacing(4);
  elapsedLabel_ = label("00:00", 11, QFont::Medium, "rgb(23,191,117)");
  footer->addWidget(elapsedLabel_);
  v->addLayout(footer);
  return panel;
}

void MirrorActivePanel::buildInteractOverlay() {
  interactOverlay_ = new QWidget(container_);
  interactOverlay_->setAttribute(Qt::WA_TranslucentBackground);
  FillParent::pin(interactOverlay_);
  auto* v = new QVBoxLayout(interactOverlay_);
  v->setContentsMargins(12, 12, 12, 50);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  mirroringInteractBadge_ = badge(QString(), "rgb(122,71,217)", &mirroringBadgeLabel_);
  ui::setIdentifier(mirroringInteractBadge_, "mirrorInteractMirroringBadge");
  mirroringInteractBadge_->hide();
  top->addWidget(mirroringInteractBadge_);
  youBadge_ = badge(ui::LQ("Mirror_InteractYouBadge"), "rgb(23,191,117)", nullptr);
  top->addWidget(youBadge_);
  QLabel* timerText = nullptr;
  timerBadge_ = badge(QString::fromUtf8("00:00"), "rgb(23,191,117)", &timerText);
  interactElapsedLabel_ = timerText;
  timerBadge_->hide();
  top->addWidget(timerBadge_);
  top->addStretch(1);
  v->addLayout(top);
  v->addStretch(1);

  interactBottomButtons_ = new QWidget;
  interactBottomButtons_->setAttribute(Qt::WA_StyledBackground);
  interactBottomButtons_->setStyleSheet(".QWidget{background:" + rgba(157, 157, 157, 0.1) +
                                        ";border-radius:30px;}");
  auto* buttons = new QHBoxLayout(interactBottomButtons_);
  buttons->setSpacing(12);
  interactRestoreButton_ = new QPushButton(ui::LQ("MirRestore"));
  interactRestoreButton_->setFixedHeight(40);
  ui::setIdentifier(interactRestoreButton_, "mirrorRestore");
  auto* stop = new QPushButton(ui::LQ("flotStop"));
  stop->setFixedHeight(40);
  stop->setStyleSheet("color:rgb(235,64,52);");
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
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);
  v->addWidget(infoCard(ui::LQ("Mirror_MirroringFromSection"), "userBg", &sourceDeviceLabel_));
  v->addWidget(infoCard(ui::LQ("Mirror_YourDeviceSection"), "yourDeviceBG", &localDeviceLabel_));
  auto* actions = new QVBoxLayout;
  actions->setSpacing(6);
  QPushButton* full = actionButton(ui::LQ("Mirror_Fullscreen"), "brs_fullscreen", false);
  ui::setIdentifier(full, "mirrorFullscreen");
  QPushButton* stop = actionButton(ui::LQ("Mirror_StopMirroring"), "ic_share_stop_normal", true);
  ui::setIdentifier(stop, "mirrorStop");
  actions->addWidget(full);
  actions->addWidget(stop);
  v->addLayout(actions);
  v->addStretch(1);
  QObject::connect(full, &QPushButton::clicked,
                   [this] { connectSucceed_mirrorFullscreenTapped(); });
  QObject::connect(stop, &QPushButton::clicked, [this] { connectSucceed_mirrorStopTapped(); });
  return panel;
}

void MirrorActivePanel::setTexts() {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const std::string n = device ? device->mDevicename : std::string();
  const std::string l = localName();
  using ui::Localization;
  sourceDeviceLabel_->setText(QString::fromStdString(n));
  localDeviceLabel_->setText(QString::fromStdString(l));
  footerSourceLabel_->setText(
      QString::fromStdString(Localization::format("Mirror_MirroringFromFooterFormat", {n})));
  placeholderLabel_->setText(
      QString::fromStdString(Localization::format("Mirror_PreviewPlaceholderFormat", {n})));
  mirroringBadgeLabel_->setText(
      QString::fromStdString(Localization::format("Mirror_InteractMirroringFormat", {n})));
}

void MirrorActivePanel::connectSucceed_startMirrorActiveUIWithType(int64_t type) {
  if (state_ == 3) connectSucceed_endMirrorActiveUI();  // a running panel is ended first
  if (!mirrorSession_) {
    mirrorSession_ = std::make_unique<ConnectSucceedMirrorSession>(env_);
    // Closing the window (its button, Restore or the stop) brings the overlay back, hidden.
    std::weak_ptr<MirrorActivePanel*> alive = alive_;
    mirrorSession_->fullscreenWindowWillClose = [alive] {
      foundation::DispatchQueue::main().async([alive] {
        if (auto self = alive.lock()) {
          (*self)->connectSucceed_setMirrorPreviewInteractOverlayVisible(false);
          (*self)->moveInteractOverlayBackToPanel();
        }
      });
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
  const std::string n = device ? device->mDevicename : std::string();
  if (QWidget* host = parentWidget() ? window() : this) {
    shownToastText_ = ui::Localization::format("Mirror_ToastConnectedFormat", {n});
    korvia::ToastManager::sharedManager().showToastInView(
        host, korvia::ToastConfig::mirrorConnectedConfigWithText(shownToastText_));
  }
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
