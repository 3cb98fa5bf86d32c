/*
 * Builds and drives the floating bar shown while sharing: a frameless window with a grip, a
 * minimise button, a timer and a collapsible row of sharing buttons. A click on a sharing button
 * leaves the bar as it is and goes out as a notification; the look follows when an update method
 * is called with the new state. Minimising is handled on the spot. A button's hover, press and
 * state changes all run through updateAppearance(), which picks the colours that the picture, the
 * title and paintEvent() use. The window's size comes from the frame rules, so the fixed widths
 * given in setupUI() have to fit into it.
 */
#include "session/TopFloatingBarController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "session/SessionLook.h"
#include "session/SharingPanelRules.h"

namespace session {

namespace {

// Where the image set lacks a picture, a drawn one stands in: for the bar's own controls a grip
// of dots, a bar to collapse and a plus to expand; for the sharing controls the screens' common
// drawings, so that each title sits beside its picture, not beside an empty slot.
QPixmap glyph(const std::string& name, int side, const QColor& colour) {
  // Positions and radii below are fractions of the side, so a drawing keeps its proportions at any
  // size.
  const double s = side;
  if (name == "Drag Handle") {
    return ui::glyph::drawn(QSize(side, side), 1, [&](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      // Two columns of three dots. At side 26 the centres lie at x 10.4 and 15.6 and at y 7.8, 13
      // and 18.2, with a radius of 1.3.
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 2; ++col)
          p.drawEllipse(QPointF(s * (0.4 + 0.2 * col), s * (0.3 + 0.2 * row)), s * 0.05, s * 0.05);
    });
  }
  // Both states of the minimise button share this drawing; the last argument of plus() tells the
  // bar from the full plus. The pen is at least 1.5 wide: at side 26 it is about 1.86, while at 14
  // a fourteenth would be just 1.
  if (name == "Minimize" || name == "tb_Show") {
    return ui::glyph::drawn(QSize(side, side), 1, [&](QPainter& p) {
      p.setPen(QPen(colour, std::max(1.5, s / 14), Qt::SolidLine, Qt::RoundCap));
      ui::glyph::plus(p, QPointF(s * 0.5, s * 0.5), s * 0.18, name == "Minimize");
    });
  }
  return ui::glyph::control(name, side, colour);
}

// Gives the named picture in one flat colour, at most side by side points large. A larger picture
// is scaled down in proportion (52 by 26 becomes 26 by 13 at side 26); a smaller one keeps its
// size.
QPixmap tinted(const std::string& name, int side, const QColor& colour) {
  QPixmap pixmap = ui::Assets::imageNamed(name);
  if (pixmap.isNull()) return glyph(name, side, colour);
  if (pixmap.width() > side || pixmap.height() > side)
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // SourceIn keeps the picture's transparency and replaces its colour, so only the shape of the
  // image counts. Painting detaches this QPixmap from any copy that shares its data, so the image
  // set's own picture is not recoloured.
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), colour);
  return pixmap;
}

// A thin upright line between groups of controls; the parent owns it.
QWidget* divider(QWidget* parent) {
  auto* d = new QWidget(parent);
  d->setFixedSize(1, 20);
  d->setStyleSheet(
      QString("background: %1;").arg(look::css(look::withAlpha(look::surface(), 0.15))));
  return d;
}

// The grip: dragging it is the only way to move the bar.
class DragHandle final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // The window system carries out the move, since a frameless window has no title bar to drag and
  // some platforms do not let a program place its own windows. Before the native window exists
  // there is no handle, and the press is treated as on a plain label.
  void mousePressEvent(QMouseEvent* event) override {
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (!handle) return QLabel::mousePressEvent(event);
    QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    handle->startSystemMove();
    QGuiApplication::restoreOverrideCursor();
  }
};

}  // namespace

TopBarButton::TopBarButton(const std::string& imageName, const std::string& title, QSize size,
                           QWidget* parent)
    : QPushButton(parent) {
  // Must come before fitPictureBesideTitle() below, which compares the contents with width().
  setFixedSize(size);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  // A picture alone fills the button; with a title both sit inside a small margin.
  const int margin = title.empty() ? 0 : 4;
  row->setContentsMargins(margin, 0, margin, 0);
  row->setSpacing(6);
  row->addStretch();
  if (!imageName.empty()) {
    // A picture alone takes the button's width, limited by its height: 26 in a 26 by 26 button.
    // Beside a title it is 14.
    iconSide_ = title.empty() ? size.width() : 14;
    icon_ = new QLabel(this);
    icon_->setFixedSize(std::min(iconSide_, size.height()), std::min(iconSide_, size.height()));
    icon_->setAlignment(Qt::AlignCenter);
    // Lets hover and clicks through to the button; otherwise the label would take the mouse events
    // over its own area. The title label needs the same.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_);
    iconName_ = imageName;
  }
  if (!title.empty()) {
    // A button built without a title has no label at all, so a later setTitleText() does nothing;
    // setIconName() behaves alike for a missing picture.
    title_ = new QLabel(QString::fromStdString(title), this);
    QFont font = title_->font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    title_->setFont(font);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_);
  }
  row->addStretch();
  fitPictureBesideTitle();
  // isDown() already has its new value when these signals arrive, so the colours can be picked
  // from it directly.
  QObject::connect(this, &QPushButton::pressed, [this] { updateAppearance(); });
  QObject::connect(this, &QPushButton::released, [this] { updateAppearance(); });
  updateAppearance();
}

void TopBarButton::setIsActive(bool active) {
  active_ = active;
  updateAppearance();
}

void TopBarButton::setIsStopButton(bool stop) {
  stop_ = stop;
  updateAppearance();
}

void TopBarButton::setMouseOver(bool over) {
  mouseOver_ = over;
  updateAppearance();
}

void TopBarButton::setIconName(const std::string& name) {
  if (!icon_) return;
  iconName_ = name;
  updateAppearance();
}

// A new text can be longer or shorter than the last one, so the room for the picture is worked out
// again and the picture may disappear or come back.
void TopBarButton::setTitleText(const std::string& title) {
  if (!title_) return;
  title_->setText(QString::fromStdString(title));
  fitPictureBesideTitle();
}

// The button's width is fixed; a title longer than the room beside the picture keeps the whole
// room, so it is never cut ("Exit Full Screen" in its 95 points): the title alone says what the
// button does.
void TopBarButton::fitPictureBesideTitle() {
  // With only a picture or only a title there is nothing to weigh up.
  if (!icon_ || !title_) return;
  const QMargins margins = layout()->contentsMargins();
  // In a 95-point button the margins (4 + 4), the picture (14) and the gap (6) take 28, leaving 67
  // for the title. A title of 67 still keeps the picture; at 68 the picture is hidden.
  const int needed = margins.left() + icon_->width() + layout()->spacing() +
                     title_->sizeHint().width() + margins.right();
  icon_->setVisible(needed <= width());
}

// Picks the colours by priority: the stop look wins over everything, then pressed, hovered or
// active, then idle. A stop button therefore does not react to hover, and an active one looks the
// same hovered or not. Call it after any change to a field it reads.
void TopBarButton::updateAppearance() {
  bool pressed = isDown();
  // The bar is dark (it floats over whatever is shared); its colours are the theme's.
  if (stop_) {
    // darker(125) divides the colour's brightness by 1.25, so a value of 200 becomes 160.
    background_ = pressed ? look::danger().darker(125) : look::danger();
    foreground_ = ui::theme::color(ui::theme::Role::OnDanger);
  } else if (pressed || mouseOver_ || active_) {
    background_ = look::accent();
    foreground_ = look::onAccent();
  } else {
    background_ = Qt::transparent;
    foreground_ = look::surface();
  }
  // The colour is baked into the pixels, so the picture is made anew whenever the foreground may
  // have changed.
  if (icon_) icon_->setPixmap(tinted(iconName_, icon_->width(), foreground_));
  // A colour rule rather than a palette: the bar's style sheet would override a palette and
  // leave the titles black on the dark tint.
  if (title_) title_->setStyleSheet(QString("color: %1;").arg(foreground_.name(QColor::HexArgb)));
  update();
}

// Replaces QPushButton's painting entirely, so no native frame or focus mark appears. The radius
// is half the height, which gives round ends (13 for a height of 26). The picture and title are
// child labels and paint themselves on top.
void TopBarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background_);
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
}

// The shared bar is created on first use, which must come after the QGuiApplication since it makes
// widgets. It is deliberately not deleted: a static object would destroy its window at exit, when
// the application object may already be gone.
TopFloatingBarController& TopFloatingBarController::sharedInstance() {
  static auto* instance = new TopFloatingBarController();
  return *instance;
}

// The window stays on top yet takes no focus, neither when shown nor when clicked, so the program
// being shared keeps the keyboard.
TopFloatingBarController::TopFloatingBarController() {
  window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                   Qt::WindowStaysOnTopHint |
                                                   Qt::WindowDoesNotAcceptFocus);
  window_->setObjectName("TopFloatingBar");
  ui::setIdentifier(window_.get(), "TopFloatingBar");
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen the rule gets an empty area at the origin.
  QRect v = screen ? screen->availableGeometry() : QRect();
  // The rule works with y upwards; on screen the bar's top is 4 below the visible top.
  PanelRect frame = floatingBarInitialFrame({double(v.x()), 0, double(v.width()), 0});
  window_->setGeometry(int(frame.x), v.y() + 4, int(frame.width), int(frame.height));
  setupUI();
}

// window_ owns the whole widget tree; the raw pointers in this class point into it and are valid
// just as long.
TopFloatingBarController::~TopFloatingBarController() = default;

// Runs once, from the constructor, after window_ exists. It reads the stored and current state for
// the first look; later changes have to come through the update methods.
void TopFloatingBarController::setupUI() {
  background_ = new QWidget(window_.get());
  background_->setObjectName("TopFloatingBarBackground");
  // No vibrancy here: a translucent tint with a white rim stands in for it.
  background_->setStyleSheet(
      QString("#TopFloatingBarBackground { background: %1; border-radius: 20px;"
              " border: 1px solid %2; }")
          .arg(look::css(look::withAlpha(look::ink(), 0.92)),
               look::css(look::withAlpha(look::surface(), 0.65))));
  background_->setProperty("korviaBackground", look::ink());
  auto* fill = new QVBoxLayout(window_.get());
  fill->setContentsMargins(0, 0, 0, 0);
  // The bar's size is its rule's (expanded or minimised), not what its controls ask for.
  fill->setSizeConstraint(QLayout::SetNoConstraint);
  fill->addWidget(background_);

  auto& defaults = foundation::UserDefaults::standard();
  // Sound is shared unless the user turned it off: a key that was never written counts as on,
  // while a stored off is kept.
  bool audioOn = defaults.hasKey(kShareAudioKey) ? defaults.boolForKey(kShareAudioKey) : true;
  audioChosen_ = audioOn;
  auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
  // With no connected device the button offers to enter full screen.
  bool full = device && device->castStatus == 2;
  bool paused = krlink::KorviaGlobal::getIsPauseCast();

  auto* handle = new DragHandle(background_);
  handle->setFixedSize(26, 26);
  handle->setPixmap(tinted("Drag Handle", 26, look::surface()));
  handle->setCursor(Qt::OpenHandCursor);
  handle_ = handle;
  minimize_ = new TopBarButton("Minimize", "", {26, 26}, background_);
  QObject::connect(minimize_, &QPushButton::clicked, [this] { onMinimizeClick(); });

  // The box has a fixed width, so changing digits do not shift the controls to its right.
  timerBox_ = new QWidget(background_);
  timerBox_->setFixedSize(55, 18);
  auto* timerRow = new QHBoxLayout(timerBox_);
  timerRow->setContentsMargins(0, 0, 0, 0);
  timerRow->setSpacing(4);
  auto* dot = new QWidget(timerBox_);
  dot->setFixedSize(6, 6);
  dot->setStyleSheet(
      QString("background: %1; border-radius: 3px;").arg(look::css(look::success())));
  timer_ = new QLabel("00:00", timerBox_);
  QFont font = timer_->font();
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  timer_->setFont(font);
  timer_->setStyleSheet(QString("color: %1;").arg(look::css(look::surface())));
  timerRow->addStretch();
  timerRow->addWidget(dot);
  timerRow->addWidget(timer_);
  timerRow->addStretch();

  // Everything that minimising hides sits in this one widget; the grip, the minimise button and
  // the timer stay outside it.
  collapsible_ = new QWidget(background_);
  auto* more = new QHBoxLayout(collapsible_);
  more->setContentsMargins(0, 0, 0, 0);
  more->setSpacing(2);
  auto l = [](const char* key) { return ui::Localization::string(key); };
  audio_ = new TopBarButton(audioOn ? "Volume-Up-Fill_tb" : "Volume-Off-Fill_tb",
                            l(audioOn ? "flotAudioOn" : "flotAudioOff"), {100, 26}, collapsible_);
  audio_->setIsActive(audioOn);
  fullScreen_ = new TopBarButton(full ? "Fullscreen-Exit-Fill" : "Crop-Free Outlined",
                                 l(full ? "CastActive_CancelFullScreen" : "CastActive_FullScreen"),
                                 {95, 26}, collapsible_);
  source_ = new TopBarButton("tb_Source", "Source", {75, 26}, collapsible_);
  pause_ = new TopBarButton(paused ? "tb_replay" : "tb_Pause",
                            l(paused ? "flotPlay" : "flotPaused"), {71, 26}, collapsible_);
  stop_ = new TopBarButton("tb_Stop", l("flotStop"), {63, 26}, collapsible_);
  stop_->setIsStopButton(true);
  // Kept in a member because it is hidden together with audio, full screen and source; the two
  // dividers further on stay.
  shareControlsDivider_ = divider(collapsible_);
  more->addWidget(shareControlsDivider_);
  more->addWidget(audio_);
  more->addWidget(fullScreen_);
  more->addWidget(source_);
  more->addWidget(divider(collapsible_));
  more->addWidget(pause_);
  more->addWidget(divider(collapsible_));
  more->addWidget(stop_);
  QObject::connect(audio_, &QPushButton::clicked, [this] { onAudioClick(); });
  QObject::connect(fullScreen_, &QPushButton::clicked, [this] { onFullScreenClick(); });
  QObject::connect(source_, &QPushButton::clicked, [this] { onSourceClick(); });
  QObject::connect(pause_, &QPushButton::clicked, [this] { onPauseClick(); });
  QObject::connect(stop_, &QPushButton::clicked, [this] { onStopClick(); });

  auto* row = new QHBoxLayout(background_);
  // The designed widths add up to 556 points in a 550-point bar: the margins give way.
  row->setContentsMargins(5, 0, 5, 0);
  // The sum is exact: 10 for the margins, 109 for the grip, minimise button, timer box and two
  // dividers, 10 for the gaps, and 421 for the collapsible part (407 of controls, 14 of gaps) make
  // 550. Widening any button means taking the room from another place.
  row->setSpacing(2);
  row->addWidget(handle_);
  row->addWidget(divider(background_));
  row->addWidget(minimize_);
  row->addWidget(divider(background_));
  row->addWidget(timerBox_);
  row->addWidget(collapsible_);
  // Takes up the spare width when controls are hidden, so the rest stay together at the left.
  row->addStretch();
}

void TopFloatingBarController::showBar() {
  if (!window_->isVisible()) window_->show();
}

void TopFloatingBarController::hideBar() {
  if (window_->isVisible()) window_->hide();
}

bool TopFloatingBarController::isVisible() const { return window_->isVisible(); }

void TopFloatingBarController::updateTimerString(const std::string& text) {
  if (timer_) timer_->setText(QString::fromStdString(text));
}

// Keeps the user's choice apart from what the button shows. With sharing chosen while the sound
// still waits, the button does not say on, yet audioChosen_ is true and the next click turns
// sharing off.
void TopFloatingBarController::updateAudioButtonState(bool chosen, bool soundWaits,
                                                      SoundUnavailable unavailable) {
  audioChosen_ = chosen;
  if (!audio_) return;
  const ShareAudioShown shown = shareAudioShown(chosen, soundWaits, unavailable);
  const bool on = shown == ShareAudioShown::On;
  const ShareAudioTexts texts = shareAudioTexts(shown);
  audio_->setIsActive(on);
  audio_->setIconName(on ? "Volume-Up-Fill_tb" : "Volume-Off-Fill_tb");
  // The title says the state too: the fill alone tells nothing to who can't tell the colours.
  audio_->setTitleText(ui::Localization::string(texts.bar));
  // A state without a hint clears the tooltip left by the state before.
  audio_->setToolTip(texts.hint ? QString::fromStdString(ui::Localization::string(texts.hint))
                                : QString());
}

// The two titles differ in length, so switching may also hide or restore the picture.
void TopFloatingBarController::updateFullScreenButtonState(bool full) {
  if (!fullScreen_) return;
  fullScreen_->setIconName(full ? "Fullscreen-Exit-Fill" : "Crop-Free Outlined");
  fullScreen_->setTitleText(
      ui::Localization::string(full ? "CastActive_CancelFullScreen" : "CastActive_FullScreen"));
}

void TopFloatingBarController::updatePauseButtonState(bool paused) {
  if (!pause_) return;
  pause_->setIconName(paused ? "tb_replay" : "tb_Pause");
  pause_->setTitleText(ui::Localization::string(paused ? "flotPlay" : "flotPaused"));
}

// Hidden controls give up their place in the row, but the window keeps its width. On a minimised
// bar this changes nothing visible: the setting takes effect when the collapsible part is shown
// again.
void TopFloatingBarController::setShareControlsOffered(bool offered) {
  for (QWidget* w : {shareControlsDivider_, static_cast<QWidget*>(audio_),
                     static_cast<QWidget*>(fullScreen_), static_cast<QWidget*>(source_)})
    if (w) w->setVisible(offered);
}

void TopFloatingBarController::onMinimizeClick() {
  KLOG_INFO("[FloatingBar] minimize clicked");
  minimized_ = !minimized_;
  collapsible_->setVisible(!minimized_);
  minimize_->setIconName(minimized_ ? "tb_Show" : "Minimize");
  // Starts from where the window is now, since the user may have dragged it. Only x and width are
  // taken from the rule; the top and height stay. Rounding x avoids a drift to the left: 100.6
  // becomes 101, where a plain cast would give 100.
  QRect g = window_->geometry();
  PanelRect next = floatingBarToggledFrame(
      {double(g.x()), 0, double(g.width()), double(g.height())}, minimized_);
  window_->setGeometry(int(std::lround(next.x)), g.y(), int(next.width), g.height());
}

void TopFloatingBarController::onAudioClick() {
  // The user's choice turns around, whatever the button shows while the sound waits.
  bool next = !audioChosen_;
  // audioChosen_ is not changed here. Whoever handles the notification has to call
  // updateAudioButtonState() with the new choice, or the next click would ask for the same value
  // again.
  KLOG_INFO("[FloatingBar] audio clicked, share audio -> %d", int(next));
  auto& defaults = foundation::UserDefaults::standard();
  // Stored before posting, so an observer that reads the defaults finds the new choice.
  defaults.setBool(kShareAudioKey, next);
  defaults.synchronize();
  foundation::NotificationCenter::defaultCenter().post(kShareAudioChanged, next);
}

// This and the three handlers below send no value: the receiver knows the current state, and the
// button keeps its look until that state is pushed back.
void TopFloatingBarController::onFullScreenClick() {
  KLOG_INFO("[FloatingBar] full screen clicked");
  foundation::NotificationCenter::defaultCenter().post(kFullScreenToggle);
}

void TopFloatingBarController::onSourceClick() {
  KLOG_INFO("[FloatingBar] source clicked");
  foundation::NotificationCenter::defaultCenter().post(kSwitchSource);
}

void TopFloatingBarController::onPauseClick() {
  KLOG_INFO("[FloatingBar] pause clicked");
  foundation::NotificationCenter::defaultCenter().post(kPauseToggle);
}

// Does not hide the bar; that is left to a call of hideBar().
void TopFloatingBarController::onStopClick() {
  KLOG_INFO("[FloatingBar] stop clicked");
  foundation::NotificationCenter::defaultCenter().post(kStopCasting);
}

}  // namespace session
