#include "session/ShareSourcePanel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/FlipBook.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "session/SessionLook.h"
#include "session/SessionPageStack.h"
#include "shell/KorviaGlobalUI.h"

namespace session {

namespace {

// The picker's colours, all the theme's.
QColor kInk() { return look::ink(); }
QColor kMuted() { return look::muted(); }
QColor kSubtitle() { return look::muted(); }
QColor kAccent() { return look::accent(); }
QColor kPreviewFill() { return look::surfaceAlt(); }
QColor kSelectedBorder() { return look::withAlpha(look::accent(), 0.4); }

QColor withAlpha(QColor c, double alpha) { return look::withAlpha(c, alpha); }

using ui::theme::css;

// The rounded translucent background of the tab bar and the cards.
ui::StyledView* glassView(double radius, QWidget* parent = nullptr) {
  auto* v = new ui::StyledView(parent);
  v->setCornerRadius(radius);
  v->setBackgroundColor(withAlpha(look::surface(), 0.6));
  v->setClipsToBounds(true);
  return v;
}

// The images of the picker, drawn where the image set has none.
using ui::glyph::drawn;

QPixmap image(const std::string& name, int w, int h, const std::function<void(QPainter&)>& draw) {
  QPixmap p = ui::Assets::imageNamed(name);
  if (!p.isNull()) return p;
  return drawn(w, h, draw);
}

QPixmap backImage(const QColor& c) {
  return image("backDevice", 14, 14, [c](QPainter& p) {
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(9, 2), QPointF(4, 7), QPointF(9, 12)}));
  });
}

QPixmap documentImage() {
  QPixmap p = ui::Assets::imageNamed("ic_doc_normal");
  return p.isNull() ? ui::glyph::document(kInk()) : p;
}

// The image with `padding` points of clear space on its right (the gap before a pill's title).
QPixmap withRightPadding(const QPixmap& image, int padding) {
  if (image.isNull() || padding <= 0) return image;
  double ratio = image.devicePixelRatio();
  QPixmap padded(image.width() + int(padding * ratio), image.height());
  padded.setDevicePixelRatio(ratio);
  padded.fill(Qt::transparent);
  QPainter p(&padded);
  p.drawPixmap(0, 0, image);
  return padded;
}

// A switch, as toggles draw it: the track in the accent and the knob on the right when on.
QPixmap switchImage(bool on) {
  return drawn(28, 16, [on](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(on ? kAccent() : withAlpha(kMuted(), 0.6));
    p.drawRoundedRect(QRectF(0, 1, 28, 14), 7, 7);
    p.setBrush(look::surface());
    p.drawEllipse(QRectF(on ? 15 : 3, 3, 10, 10));
  });
}

// The waiting animation's frames ("Property 1" to "Property 4"): a ring of dots whose bright
// dot moves on a quarter turn each frame.
std::vector<QPixmap> waitingFrames() {
  std::vector<QPixmap> frames;
  for (int i = 1; i <= 4; ++i) {
    frames.push_back(image("Property " + std::to_string(i), 100, 100, [i](QPainter& p) {
      p.setPen(Qt::NoPen);
      for (int k = 0; k < 8; ++k) {
        double angle = (k * 45.0 - 90.0) * M_PI / 180.0;
        bool lit = k / 2 == i - 1;
        p.setBrush(withAlpha(kAccent(), lit ? 1.0 : 0.25));
        p.drawEllipse(QPointF(50 + 30 * std::cos(angle), 50 + 30 * std::sin(angle)), 7, 7);
      }
    }));
  }
  return frames;
}

QString pillStyle(const QColor& fill, const QColor& text, const QColor* border, int size) {
  QString s = QString(
                  "QPushButton { background: %1; color: %2; border-radius: 10px;"
                  " font-size: %3px; font-weight: 500; padding: 0 16px; %4 }")
                  .arg(css(fill), css(text))
                  .arg(size)
                  .arg(border ? QString("border: 1px solid %1;").arg(css(*border))
                              : QString("border: none;"));
  return s;
}

QPushButton* pill(const QString& title, const QColor& text, const QColor& fill,
                  const QColor* border, int fontSize, int height) {
  auto* b = new QPushButton(title);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(height);
  b->setMinimumWidth(120);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  b->setStyleSheet(pillStyle(fill, text, border, fontSize));
  b->setProperty("korviaBackground", fill);
  return b;
}

QImage toQImage(const media::RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < size_t(image.width) * image.height * 4) {
    return {};
  }
  return QImage(image.pixels.data(), image.width, image.height, image.width * 4,
                QImage::Format_RGBA8888)
      .copy();
}

// The panel's root: the sharing background over the whole screen.
class PanelView : public QWidget {
 public:
  explicit PanelView(QWidget* parent) : QWidget(parent) {
    background_ = ui::Assets::imageNamed("Active Sharing BG");
  }

 protected:
  // The panel covers the whole screen: Tab goes round its own controls, never to those under it.
  bool focusNextPrevChild(bool next) override {
    QWidget* start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start)) return QWidget::focusNextPrevChild(next);
    for (QWidget* w = start;;) {
      w = next ? w->nextInFocusChain() : w->previousInFocusChain();
      if (w == start) return true;
      if (isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
          (w->focusPolicy() & Qt::TabFocus)) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!background_.isNull()) {
      p.drawPixmap(rect(), background_);
      return;
    }
    // Otherwise what the panel lies on shows through (the connected screen's picture, as above
    // the panel, where the toast row keeps its room): one background from top to bottom.
  }

 private:
  QPixmap background_;
};

// One tab: its button centred, the indicator bar 4 above the bottom edge.
class TabView : public QWidget {
 public:
  TabView(int64_t tag, const QString& title) {
    button = new QPushButton(title, this);
    button->setProperty("tag", qlonglong(tag));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    indicator = new ui::StyledView(this);
    indicator->setBackgroundColor(kAccent());
    indicator->setCornerRadius(1.5);
    indicator->setFixedSize(60, 3);
    // The indicator keeps its room while hidden, so the title does not move with the choice.
    QSizePolicy keep = indicator->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    indicator->setSizePolicy(keep);
    indicator->hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(indicator, 0, Qt::AlignHCenter);
  }
  void style(bool active) {
    button->setStyleSheet(QString("QPushButton { border: none; background: transparent;"
                                  " color: %1; font-size: 13px; font-weight: 500; }"
                                  " QPushButton:disabled { color: %2; }")
                              .arg(css(active ? kInk() : kMuted()), css(withAlpha(kMuted(), 0.5))));
    indicator->setVisible(active);
  }
  QPushButton* button;
  ui::StyledView* indicator;
};

// The Display and Extend tabs' card. Its preview keeps the 1.6 proportion and sits 10 inside
// the card's top and sides; the card is taller than 1.6 by the room of the name label below
// the preview (8 above it, 10 below), and it is as large as fits the content area (at most 90 %
// of its width and 640 wide).
class ReusableCard : public ui::StyledView {
 public:
  static constexpr int kInset = 10;
  static constexpr int kLabelGap = 8;
  static constexpr int kLabelHeight = 18;
  static constexpr int kBottom = 10;
  static constexpr int kMargin = 12;  // from the content area's edges

  explicit ReusableCard(QWidget* parent) : ui::StyledView(parent) {
    setCornerRadius(12);
    setBackgroundColor(withAlpha(look::surface(), 0.6));
    setBorder(2, kSelectedBorder());
    setClipsToBounds(true);
    preview = new ui::StyledView(this);
    preview->setCornerRadius(8);
    preview->setClipsToBounds(true);
    preview->setBackgroundColor(kPreviewFill());
    imageView = new AspectImageView(preview);
    hint = ui::textLabel(preview, QString(), 13, QFont::Normal, kMuted());
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    // The hint is written over the picture's place.
    hint->setProperty("korviaOverlay", true);
    name = ui::textLabel(this, QString(), 13, QFont::Medium, kInk());
    name->setAlignment(Qt::AlignCenter);
  }
  // Places the card in a content area of the given size.
  void placeIn(QSize area) {
    double width = std::min(
        {0.9 * area.width(), 640.0,
         1.6 * (area.height() - 2 * kMargin - kInset - kLabelGap - kLabelHeight - kBottom) +
             2 * kInset});
    width = std::max(width, 2.0 * kInset + 16);
    int w = int(std::floor(width));
    int previewW = w - 2 * kInset;
    int previewH = int(std::lround(previewW / 1.6));
    int h = kInset + previewH + kLabelGap + kLabelHeight + kBottom;
    setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
    preview->setGeometry(kInset, kInset, previewW, previewH);
    imageView->setGeometry(0, 0, previewW, previewH);
    hint->setGeometry(16, 0, previewW - 32, previewH);
    name->setGeometry(kInset, kInset + previewH + kLabelGap, w - 2 * kInset, kLabelHeight);
  }
  ui::StyledView* preview;
  AspectImageView* imageView;
  QLabel* hint;
  QLabel* name;
};

// The content area: lays the card and the window grid out when it changes size.
class ContentView : public ui::StyledView {
 public:
  explicit ContentView(QWidget* parent = nullptr) : ui::StyledView(parent) {}
  std::function<void(QSize)> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ui::StyledView::resizeEvent(event);
    if (onResize) onResize(size());
  }
};

}  // namespace

// ---- AspectImageView ----

void AspectImageView::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

void AspectImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  p.drawImage(target, image_);
}

// ---- Window card ----

KRShareSourceWindowCardView::KRShareSourceWindowCardView(uint32_t windowID, QWidget* parent)
    : ui::StyledView(parent), windowID_(windowID) {
  setCornerRadius(12);
  setBackgroundColor(withAlpha(look::surface(), 0.6));
  ui::Shadow shadow;
  shadow.opacity = 0.05;
  shadow.offset = QPointF(0, 2);
  shadow.radius = 8;
  setShadow(shadow);
  setCursor(Qt::PointingHandCursor);
  resize(ShareSourcePicker::kCardWidth, ShareSourcePicker::kCardHeight);
  // The preview 8 below the top and 16 in from the sides at 16:9, the title under it.
  int previewW = ShareSourcePicker::kCardWidth - 32;
  int previewH = int(std::lround(previewW * 0.5625));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 4);
  column->setSpacing(6);
  auto* preview = new ui::StyledView(this);
  preview->setCornerRadius(8);
  preview->setClipsToBounds(true);
  preview->setBackgroundColor(look::surfaceAlt());
  preview->setFixedSize(previewW, previewH);
  column->addWidget(preview, 0, Qt::AlignHCenter);
  auto* fill = new QVBoxLayout(preview);
  fill->setContentsMargins(0, 0, 0, 0);
  image_ = new AspectImageView(preview);
  fill->addWidget(image_);
  titleLabel_ = ui::textLabel(this, QString(), 13, QFont::Medium, look::ink());
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setProperty("korviaElides", true);
  titleLabel_->setMinimumWidth(1);
  column->addWidget(titleLabel_, 1);
  setSelected(false);
}

void KRShareSourceWindowCardView::setSelected(bool selected) {
  selected_ = selected;
  if (selected) {
    setBorder(2, kSelectedBorder());
  } else {
    setBorder(0, Qt::transparent);
  }
}

void KRShareSourceWindowCardView::setTitle(const std::string& title) {
  QString text = QString::fromStdString(title);
  titleLabel_->setToolTip(text);
  titleLabel_->setText(titleLabel_->fontMetrics().elidedText(text, Qt::ElideRight,
                                                             ShareSourcePicker::kCardWidth - 20));
}

void KRShareSourceWindowCardView::setImage(const media::RgbaImage* image) {
  const uint8_t* pixels = image ? image->pixels.data() : nullptr;
  if (pixels == shownPixels_) return;
  shownPixels_ = pixels;
  if (image) image_->setImage(toQImage(*image));
}

void KRShareSourceWindowCardView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onClick) onClick();
}

// ---- Panel ----

ShareSourcePanel::ShareSourcePanel(QWidget* host, Hooks hooks)
    : hooks_(std::move(hooks)), host_(host) {
  ShareSourcePicker::Hooks picker = hooks_.picker;
  picker.changed = [this] { refresh(); };
  picker.lockZoom = [this](bool locked) { lockZoom(locked); };
  picker_ = std::make_unique<ShareSourcePicker>(hooks_.makeSource, std::move(picker));
}

ShareSourcePanel::~ShareSourcePanel() {
  gif_.reset();
  lockZoom(false);
  // The model goes first: its timers and late thumbnails must not reach the widgets.
  picker_.reset();
  delete panel_.data();
}

QPushButton* ShareSourcePanel::shareSourceTabButton(int64_t tab) const {
  return tab >= 0 && tab < 3 ? tabButtons_[tab] : nullptr;
}

QWidget* ShareSourcePanel::shareSourceTabIndicator(int64_t tab) const {
  return tab >= 0 && tab < 3 ? tabIndicators_[tab] : nullptr;
}

std::vector<KRShareSourceWindowCardView*> ShareSourcePanel::windowCards() const {
  std::vector<KRShareSourceWindowCardView*> cards;
  if (!grid_) return cards;
  for (QObject* child : grid_->children()) {
    if (auto* card = dynamic_cast<KRShareSourceWindowCardView*>(child)) cards.push_back(card);
  }
  return cards;
}

void ShareSourcePanel::connectSucceed_showShareSourcePanel() {
  if (!host_) return;
  if (!panel_) build();
  if (hooks_.ensureWindowSize) hooks_.ensureWindowSize();
  if (hooks_.dressBottomBar) hooks_.dressBottomBar(bottomBar_);
  picker_->connectSucceed_showShareSourcePanel();
  panel_->show();
  connectSucceed_refreshShareSourceSubtitle();
  refresh();
}

void ShareSourcePanel::connectSucceed_hideShareSourcePanel() {
  picker_->connectSucceed_hideShareSourcePanel();
  if (panel_) panel_->hide();
}

bool ShareSourcePanel::connectSucceed_isShareSourcePanelVisible() const {
  return panel_ && !panel_->isHidden() && panel_->parentWidget();
}

void ShareSourcePanel::connectSucceed_refreshShareSourceSubtitle() {
  if (!panel_) return;
  const std::string name =
      ui::peerNameInSentence(hooks_.receiverName ? hooks_.receiverName() : std::string());
  subtitleLabel_->setText(
      QString::fromStdString(ui::Localization::format("ShareSource_Subtitle", {name})));
  // A button reads "&" as the mark of its shortcut key: the name's own stay characters.
  backButton_->setText(QString::fromStdString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
}

void ShareSourcePanel::refreshRunningShare() {
  if (!panel_) return;
  const std::optional<RunningShare> share =
      hooks_.runningShare ? hooks_.runningShare() : std::nullopt;
  runningShare_->setVisible(share.has_value());
  if (!share) return;
  runningBadgeLabel_->setText(share->badge);
  ui::setTextColour(runningBadgeLabel_, share->tone);
  runningBadge_->setBackgroundColor(withAlpha(share->tone, 0.06));
  runningDot_->setBackgroundColor(share->tone);
  runningLabel_->setText(QString::fromStdString(
      ui::Localization::format("ShareSource_RunningShareFormat", {share->source.toStdString()})));
}

namespace {
class EscapeClicks : public QObject {
 public:
  EscapeClicks(QObject* parent, QPushButton* button) : QObject(parent), button_(button) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    button_->click();
    return true;
  }

 private:
  QPushButton* button_;
};
}  // namespace

void ShareSourcePanel::build() {
  auto* panel = new PanelView(host_);
  panel_ = panel;
  panel->setObjectName("shareSourcePanel");
  ui::setIdentifier(panel, "shareSourcePanel");
  panel->hide();
  // The picker replaces the whole screen, its bottom bar included: a page of the screen's
  // stack, or the host's only content.
  if (SessionPageStack* pages = hooks_.pages ? hooks_.pages() : nullptr) {
    pages->addPage(panel, SessionPageStack::kPicker);
  } else {
    auto* fill = qobject_cast<QBoxLayout*>(host_->layout());
    if (!fill) fill = new QVBoxLayout(host_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(panel);
  }
  auto* root = new QVBoxLayout(panel);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* top = new QVBoxLayout;
  top->setContentsMargins(19, 5, 19, 5);
  top->setSpacing(0);
  root->addLayout(top, 1);

  // Back: the receiver's name after a chevron.
  backButton_ = new QPushButton;
  ui::setIdentifier(backButton_, "shareSourceBackButton");
  backButton_->setFlat(true);
  backButton_->setCursor(Qt::PointingHandCursor);
  backButton_->setIcon(QIcon(backImage(kAccent())));
  backButton_->setIconSize(QSize(14, 14));
  backButton_->setStyleSheet(QString("QPushButton { border: none; background: transparent;"
                                     " color: %1; font-size: 13px; font-weight: 500;"
                                     " padding: 2px 0; text-align: left; }")
                                 .arg(css(kAccent())));
  QObject::connect(backButton_, &QPushButton::clicked,
                   [this] { picker_->connectSucceed_shareSourceBackTapped(); });
  // Escape anywhere in the picker goes back, as its back button does.
  panel->installEventFilter(new EscapeClicks(panel, backButton_));
  auto* backRow = new QHBoxLayout;
  backRow->addWidget(backButton_);
  backRow->addStretch(1);
  top->addLayout(backRow);
  top->addSpacing(6);

  // Title and subtitle, the disconnect pill centred on them.
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = ui::textLabel(nullptr, ui::LQ("ShareSource_Title"), 18, QFont::Medium, kInk());
  titles->addWidget(title);
  subtitleLabel_ = ui::textLabel(nullptr, QString(), 14, QFont::Normal, kSubtitle());
  titles->addWidget(subtitleLabel_);
  titleRow->addLayout(titles, 1);
  QColor border = withAlpha(look::danger(), 0.4);
  disconnectButton_ = pill(ui::LQ("ConnectSucceed_DisconnectLabel"), look::danger(),
                           look::dangerSoft(), &border, 13, 35);
  ui::setIdentifier(disconnectButton_, "shareSourceDisconnectButton");
  QObject::connect(disconnectButton_, &QPushButton::clicked, [this] {
    if (hooks_.disconnect) hooks_.disconnect();
  });
  titleRow->addWidget(disconnectButton_, 0, Qt::AlignVCenter);
  top->addLayout(titleRow);
  // Over a share under way (Switch Source): how it stands, as the sharing panel says it, and
  // that it goes on while the user chooses. Hidden, it takes no room.
  runningShare_ = new QWidget;
  runningShare_->setObjectName("shareSourceRunningShare");
  ui::setIdentifier(runningShare_, "shareSourceRunningShare");
  auto* runningRoom = new QVBoxLayout(runningShare_);
  runningRoom->setContentsMargins(0, 10, 0, 0);
  auto* runningCard = new ui::StyledView;
  runningCard->setCornerRadius(12);
  runningCard->setBackgroundColor(withAlpha(look::surface(), 0.85));
  runningRoom->addWidget(runningCard);
  auto* runningRow = new QHBoxLayout(runningCard);
  runningRow->setContentsMargins(10, 7, 12, 7);
  runningRow->setSpacing(10);
  runningBadge_ = new ui::StyledView(runningCard);
  runningBadge_->setCornerRadius(10);
  runningBadge_->setFixedHeight(20);
  auto* badgeRow = new QHBoxLayout(runningBadge_);
  badgeRow->setContentsMargins(8, 0, 8, 0);
  badgeRow->setSpacing(6);
  runningDot_ = new ui::StyledView(runningBadge_);
  runningDot_->setFixedSize(6, 6);
  runningDot_->setCornerRadius(3);
  badgeRow->addWidget(runningDot_);
  runningBadgeLabel_ =
      ui::textLabel(runningBadge_, QString(), 11, QFont::Medium, kInk(), {.interactive = false});
  badgeRow->addWidget(runningBadgeLabel_);
  runningRow->addWidget(runningBadge_, 0, Qt::AlignVCenter);
  runningLabel_ =
      ui::textLabel(runningCard, QString(), 13, QFont::Normal, kInk(), {.interactive = false});
  runningLabel_->setObjectName("shareSourceRunningShareLabel");
  runningLabel_->setWordWrap(true);
  runningRow->addWidget(runningLabel_, 1);
  runningShare_->hide();
  top->addWidget(runningShare_);
  // The chosen window closed before it could be shared, or the share could not be switched to
  // the chosen source: said until the next choice. Hidden, it takes no room.
  windowClosed_ = new QWidget;
  ui::setIdentifier(windowClosed_, "shareSourceWindowClosed");
  auto* closedRoom = new QVBoxLayout(windowClosed_);
  closedRoom->setContentsMargins(0, 10, 0, 0);
  auto* closedCard = new ui::StyledView;
  closedCard->setCornerRadius(12);
  closedCard->setBackgroundColor(look::dangerSoft());
  closedRoom->addWidget(closedCard);
  auto* closedRow = new QHBoxLayout(closedCard);
  closedRow->setContentsMargins(12, 7, 12, 7);
  windowClosedLabel_ = ui::textLabel(closedCard, QString(), 13, QFont::Normal, look::danger(),
                                     {.interactive = false});
  windowClosedLabel_->setObjectName("shareSourceWindowClosedLabel");
  ui::setIdentifier(windowClosedLabel_, "shareSourceWindowClosedLabel");
  windowClosedLabel_->setWordWrap(true);
  windowClosedLabel_->setProperty("korviaBackground", look::dangerSoft());
  closedRow->addWidget(windowClosedLabel_, 1);
  windowClosed_->hide();
  top->addWidget(windowClosed_);
  top->addSpacing(14);

  // The tab bar.
  auto* tabBar = glassView(8);
  tabBar->setFixedHeight(44);
  auto* tabs = new QHBoxLayout(tabBar);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(0);
  bool windowTab = foundation::ProcessInfo::osVersion().atLeast(13, 2);
  const char* titles3[3] = {windowTab ? "ShareSource_TabWindowEnabled" : "ShareSource_TabWindow",
                            "ShareSource_TabDisplay", "ShareSource_TabExtend"};
  for (int64_t t = 0; t < 3; ++t) {
    auto* tab = new TabView(t, ui::LQ(titles3[t]));
    tabButtons_[t] = tab->button;
    tabIndicators_[t] = tab->indicator;
    tab->style(false);
    QObject::connect(tab->button, &QPushButton::clicked, [this, t] {
      // The tab whose number is the button's tag.
      picker_->connectSucceed_selectShareSourceTab(t);
    });
    tabs->addWidget(tab, 1);
  }
  tabButtons_[0]->setEnabled(windowTab);
  top->addWidget(tabBar);
  top->addSpacing(5);

  // The content area: the Display and Extend card, or the window grid.
  auto* content = new ContentView;
  content_ = content;
  content->setCornerRadius(12);
  content->setClipsToBounds(true);
  content->setBackgroundColor(withAlpha(look::surface(), 0.3));
  top->addWidget(content, 1);

  auto* card = new ReusableCard(content);
  card_ = card;
  cardPreview_ = card->preview;
  cardImage_ = card->imageView;
  hintLabel_ = card->hint;
  nameLabel_ = card->name;

  scroll_ = new QScrollArea(content);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll_->viewport()->setAutoFillBackground(false);
  // It paints nothing: the content area shows through (for whoever reads what lies behind).
  scroll_->setProperty("korviaBackground", withAlpha(look::surface(), 0));
  grid_ = new QWidget;
  grid_->setObjectName("shareSourceWindowGridContainer");
  grid_->setAttribute(Qt::WA_TranslucentBackground);
  scroll_->setWidget(grid_);
  scroll_->setWidgetResizable(false);
  scroll_->hide();
  // The window grid fills the content area; the card (Display and Extend tabs, shown instead of
  // it) is fitted to the area by its proportion rule.
  auto* fill = new QVBoxLayout(content);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(scroll_);
  noWindowsLabel_ = ui::textLabel(grid_, "No windows available", 14, QFont::Medium, kMuted());
  noWindowsLabel_->setAlignment(Qt::AlignCenter);
  noWindowsLabel_->hide();
  content->onResize = [this, card](QSize size) {
    card->placeIn(size);
    grid_->resize(size.width(), grid_->height());
    noWindowsLabel_->setGeometry(0, 0, size.width(), grid_->height());
  };

  // The pages' one bottom bar: the network on the left; file share, share audio, Start and the
  // gear on the right.
  auto* bottom = new ui::BottomBar;
  bottom->setObjectName("shareSourceBottomBar");
  bottomBar_ = bottom;
  fileShareButton_ = new QPushButton;
  ui::setIdentifier(fileShareButton_, "shareSourceFileShareButton");
  fileShareButton_->setFlat(true);
  fileShareButton_->setCursor(Qt::PointingHandCursor);
  fileShareButton_->setIcon(QIcon(documentImage()));
  fileShareButton_->setIconSize(QSize(24, 24));
  fileShareButton_->setFixedSize(24, 24);
  fileShareButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  fileShareButton_->setToolTip(ui::LQ("ConnectSucceed_FileShareButton"));
  QObject::connect(fileShareButton_, &QPushButton::clicked, [this] {
    if (hooks_.fileShare) hooks_.fileShare();
  });
  bottom->addTrailing(fileShareButton_);
  // A toggle, not a second main button: it shows its state with a switch and as checked.
  shareAudioButton_ =
      pill(ui::LQ("ShareSource_ShareAudio"), kAccent(), look::surface(), nullptr, 13, 28);
  shareAudioButton_->setCheckable(true);
  ui::setIdentifier(shareAudioButton_, "shareSourceShareAudioButton");
  QObject::connect(shareAudioButton_, &QPushButton::clicked, [this] {
    picker_->connectSucceed_shareSourceShareAudioTapped();
    // The stored setting decides the mark, not the click.
    updateShareAudioButton();
  });
  bottom->addTrailing(shareAudioButton_);
  startButton_ =
      pill(ui::LQ("ShareSource_StartSharing"), look::onAccent(), kAccent(), nullptr, 14, 28);
  startButton_->setStyleSheet(
      startButton_->styleSheet() +
      QString(" QPushButton:disabled { background: %1; }").arg(css(withAlpha(kAccent(), 0.4))));
  ui::setIdentifier(startButton_, "shareSourceStartButton");
  QObject::connect(startButton_, &QPushButton::clicked,
                   [this] { picker_->connectSucceed_shareSourceStartTapped(); });
  bottom->addTrailing(startButton_);
  QAbstractButton* gear = bottom->gearButton();
  ui::setIdentifier(gear, "shareSourceSettingsButton");
  QObject::connect(gear, &QAbstractButton::clicked, [this, gear] {
    if (hooks_.settings) hooks_.settings(gear);
  });
  root->addWidget(bottom);
  // Tab reads the bar from the left; the gear, made with the bar, comes last.
  QWidget::setTabOrder(tabButtons_[2], fileShareButton_);
  QWidget::setTabOrder(fileShareButton_, shareAudioButton_);
  QWidget::setTabOrder(shareAudioButton_, startButton_);
  QWidget::setTabOrder(startButton_, gear);
  // Marked once all stand in their places (the ring is drawn on the control's parent).
  for (QWidget* control :
       {static_cast<QWidget*>(backButton_), static_cast<QWidget*>(disconnectButton_),
        static_cast<QWidget*>(tabButtons_[0]), static_cast<QWidget*>(tabButtons_[1]),
        static_cast<QWidget*>(tabButtons_[2]), static_cast<QWidget*>(fileShareButton_),
        static_cast<QWidget*>(shareAudioButton_), static_cast<QWidget*>(startButton_)})
    ui::markKeyboardFocus(control);
  panel->hide();
}

void ShareSourcePanel::updateShareAudioButton() {
  if (!shareAudioButton_) return;
  bool on = picker_->shareAudioEnabled();
  shareAudioButton_->setChecked(on);
  if (styledAudio_ == int(on)) return;
  styledAudio_ = int(on);
  QColor border = on ? kSelectedBorder() : kPreviewFill();
  shareAudioButton_->setStyleSheet(
      pillStyle(look::surface(), on ? kAccent() : kMuted(), &border, 13));
  shareAudioButton_->setProperty("korviaBackground", look::surface());
  shareAudioButton_->setIcon(QIcon(withRightPadding(switchImage(on), 6)));
  shareAudioButton_->setIconSize(QSize(34, 16));
  shareAudioButton_->setAccessibleDescription(
      ui::LQ(on ? "CastActive_ShareAudioOn" : "CastActive_ShareAudioOff"));
}

void ShareSourcePanel::refresh() {
  if (!panel_) return;
  const ShareSourcePicker& m = *picker_;
  // The picker hides itself too (Back, the same source again).
  if (!m.connectSucceed_isShareSourcePanelVisible()) panel_->hide();
  int64_t tab = m.selectedTab();
  if (tab != styledTab_) {
    styledTab_ = tab;
    for (int64_t t = 0; t < 3; ++t)
      static_cast<TabView*>(tabButtons_[t]->parentWidget())->style(t == tab);
  }
  card_->setVisible(tab != ShareSourcePicker::Window);
  scroll_->setVisible(tab == ShareSourcePicker::Window);
  startButton_->setEnabled(m.startEnabled());
  // The press waits while the chosen window is looked for, while the share switches, and while
  // a start waits for its extended display.
  startButton_->setCursor(m.checkingWindow() || m.switching() || m.starting()
                              ? Qt::BusyCursor
                              : Qt::PointingHandCursor);
  if (const auto& closed = m.closedWindow()) {
    // Another program's title, shown as text and cut to a line's worth.
    const QString name = QString::fromStdString(*closed).simplified().left(80);
    windowClosedLabel_->setText(name.isEmpty()
                                    ? ui::LQ("ShareSource_WindowClosed")
                                    : QString::fromStdString(ui::Localization::format(
                                          "ShareSource_WindowClosedFormat", {name.toStdString()})));
  } else if (!m.switchFailure().empty()) {
    windowClosedLabel_->setText(ui::LQ(m.switchFailure()));
  }
  windowClosed_->setVisible(m.closedWindow().has_value() || !m.switchFailure().empty());
  nameLabel_->setText(m.nameKey().empty() ? QString() : ui::LQ(m.nameKey()));
  hintLabel_->setText(m.hint().empty() ? QString() : ui::LQ(m.hint()));
  const auto& thumbnail = m.thumbnail();
  const uint8_t* pixels = thumbnail ? thumbnail->pixels.data() : nullptr;
  if (pixels != shownThumbnail_) {
    shownThumbnail_ = pixels;
    cardImage_->setImage(thumbnail ? toQImage(*thumbnail) : QImage());
  }
  updateShareAudioButton();
  refreshGrid();
  refreshAnimation();
  refreshRunningShare();
}

void ShareSourcePanel::refreshGrid() {
  const auto& cards = picker_->cards();
  // A window's card stays the same view while the window is listed (the grid follows windows
  // closing and opening without drawing the others anew); a grid made anew starts at its top.
  std::map<uint32_t, KRShareSourceWindowCardView*> views;
  for (auto* view : windowCards()) views[view->windowID()] = view;
  bool kept = false;
  std::vector<KRShareSourceWindowCardView*> shown;
  for (const auto& c : cards) {
    auto found = views.find(c.windowID);
    KRShareSourceWindowCardView* card = nullptr;
    if (found != views.end()) {
      card = found->second;
      views.erase(found);
      kept = true;
    } else {
      card = new KRShareSourceWindowCardView(c.windowID, grid_);
      card->setTitle(c.title);
      uint32_t id = c.windowID;
      card->onClick = [this, id] { picker_->selectWindow(id); };
      card->show();
    }
    card->move(c.x, c.y);
    shown.push_back(card);
  }
  for (auto& [id, view] : views) delete view;
  if (!kept && !shown.empty()) scroll_->verticalScrollBar()->setValue(0);
  for (size_t i = 0; i < cards.size(); ++i) {
    shown[i]->setSelected(cards[i].selected);
    shown[i]->setImage(cards[i].image ? &*cards[i].image : nullptr);
  }
  int width = content_->width();
  grid_->resize(width, picker_->gridHeight());
  noWindowsLabel_->setGeometry(0, 0, width, picker_->gridHeight());
  noWindowsLabel_->setVisible(picker_->noWindows());
}

void ShareSourcePanel::refreshAnimation() {
  bool animating = picker_->isAnimating();
  if (animating && !gif_) {
    cardImage_->hide();
    hintLabel_->hide();
    gifView_ = new QLabel(cardPreview_);
    gifView_->setScaledContents(true);
    // The waiting picture lies over the empty preview, centred in it.
    gifView_->setProperty("korviaOverlay", true);
    gifView_->setGeometry((cardPreview_->width() - 100) / 2, (cardPreview_->height() - 100) / 2,
                          100, 100);
    gifView_->show();
    gif_ = std::make_unique<ui::FlipBook>(gifView_, waitingFrames(), foundation::seconds(0.25));
    gif_->start();
  } else if (!animating && gif_) {
    gif_.reset();
    delete gifView_;
    gifView_ = nullptr;
    cardImage_->show();
    hintLabel_->show();
  }
}

// The window takes no part in full screen and cannot be resized while the picker shows.
void ShareSourcePanel::lockZoom(bool locked) {
  if (locked) {
    QWidget* window = host_ && host_->window() != host_.data()
                          ? host_->window()
                          : static_cast<QWidget*>(korvia::KorviaGlobalUI::getOnlyWindow());
    if (!window || lockedWindow_) return;
    lockedWindow_ = window;
    unlockedMin_ = window->minimumSize();
    unlockedMax_ = window->maximumSize();
    if (window->isFullScreen() || window->isMaximized()) window->showNormal();
    window->setFixedSize(window->size());
    KLOG_INFO("[ZoomLock] window size fixed at %dx%d", window->width(), window->height());
  } else if (lockedWindow_) {
    lockedWindow_->setMinimumSize(unlockedMin_);
    lockedWindow_->setMaximumSize(unlockedMax_);
    lockedWindow_ = nullptr;
  }
}

}  // namespace session
