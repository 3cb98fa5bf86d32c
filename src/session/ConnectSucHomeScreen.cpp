#include "session/ConnectSucHomeScreen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Toast.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucBriskoBottomBarView.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/SessionLook.h"
#include "session/SessionPageStack.h"
#include "shell/BusyIndicator.h"

namespace session {

namespace {

constexpr int kHeaderGap = 20;      // the content area starts this far below the top
constexpr int kContentMargin = 12;  // cards keep this far inside the content area
constexpr int kStatusCardHeight = 480;
constexpr int kActionCardHeight = 108;
constexpr int kSignalGap = 6;  // between the receiver's name and its signal icon

QFont homeFont(int pixelSize, QFont::Weight weight) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

// Text that is only read, centred vertically in its box.
QLabel* label(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
              const QColor& colour, Qt::Alignment alignment) {
  return ui::textLabel(parent, text, pixelSize, weight, colour,
                       {.alignment = alignment | Qt::AlignVCenter, .interactive = false});
}

// One line, as tall as the font's ascender and descender.
int compactHeight(const QFont& font) {
  QFontMetricsF m(font);
  return int(std::ceil(m.ascent() + m.descent()));
}

// The text cut at the tail to fit the width.
void setElided(QLabel* l, const QString& text, int width) {
  l->setText(QFontMetrics(l->font()).elidedText(text, Qt::ElideRight, width));
  l->setToolTip(l->text() == text ? QString() : ui::plainToolTip(text));
}

// The pictures the home screen names, or the theme's stand-in where the image set has none.
QPixmap homeImage(const std::string& name, QSize size) {
  // The file button shows a document, as the picker's does.
  if (name == "ic_doc_normal" && ui::Assets::imageNamed(name).isNull())
    return ui::glyph::document(look::ink());
  return look::picture(name, size);
}

// A borderless button showing only its picture.
QPushButton* imageButton(QWidget* parent, const std::string& image, const std::string& id) {
  auto* b = new QPushButton(parent);
  ui::setIdentifier(b, id);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  ui::markKeyboardFocus(b);
  b->setIcon(QIcon(homeImage(image, QSize(48, 48))));
  b->setIconSize(QSize(24, 24));
  b->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
  b->resize(24, 24);
  return b;
}

// The full-window picture under the pages. It holds them in its layout, so its sizes are its
// layout's and never the picture's.
class HomeBackground final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->minimumSize() : QSize(0, 0);
  }
};

// Runs a rule whenever a widget changes size (the status card cuts long names to its width).
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QWidget* watched, std::function<void()> rule)
      : QObject(watched), rule_(std::move(rule)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) rule_();
    return false;
  }

 private:
  std::function<void()> rule_;
};

// The home content: the status card takes half the width less 42, the action column the rest.
class HomeContent final : public QWidget {
 public:
  HomeContent(QWidget* parent, QWidget* statusCard) : QWidget(parent), card_(statusCard) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int cardWidth = std::max(0, width() / 2 - 42);
    if (card_ && card_->width() != cardWidth) {
      card_->setFixedWidth(cardWidth);
      // Placed at once, not on the next pass of the event loop.
      if (layout()) layout()->setGeometry(rect());
    }
  }

 private:
  QPointer<QWidget> card_;
};

}  // namespace

ConnectSucHomeScreen::NetworkStatus ConnectSucHomeScreen::currentNetworkStatus() {
  NetworkStatus status;
  if (!krlink::KorviaGlobal::isConnectWIFI()) return status;
  std::string name = krlink::KorviaGlobal::getCurrentSSID();
  // The link names a wired connection "Ethernet" when no Wi-Fi interface carries the address.
  status.wifi = name != "Ethernet";
  status.wired = !status.wifi;
  status.name = status.wifi ? name : std::string();
  return status;
}

void ConnectSucHomeScreen::showNetwork(ui::BottomBar* bar, const NetworkStatus& status) {
  if (!bar) return;
  if (status.wifi) {
    bar->setNetwork(ui::BottomBar::Network::WiFi, status.name.empty()
                                                      ? ui::LQ("Welcome_WiFiConnected")
                                                      : QString::fromStdString(status.name));
  } else if (status.wired) {
    bar->setNetwork(ui::BottomBar::Network::Wired, ui::LQ("Welcome_EthernetConnected"));
  } else {
    bar->setNetwork(ui::BottomBar::Network::None, QString());
  }
}

ConnectSucHomeScreen::ConnectSucHomeScreen(QWidget* view, Actions actions,
                                           NetworkStatusSource network)
    : view_(view), actions_(std::move(actions)), network_(std::move(network)) {
  if (!network_) network_ = &ConnectSucHomeScreen::currentNetworkStatus;
}

ConnectSucHomeScreen::~ConnectSucHomeScreen() = default;

void ConnectSucHomeScreen::build() {
  if (built_ || !view_) return;
  built_ = true;
  // The picture fills the view and holds every page: the source picker over everything, else
  // the page of the moment above the bottom bar.
  background_ = new HomeBackground(view_);
  background_->setObjectName("briskoBackgroundView");
  background_->setScaledContents(true);
  QPixmap picture = ui::Assets::imageNamed("brs_ background");
  if (picture.isNull()) {
    // The theme's page colour in place of the picture.
    picture = QPixmap(960, 576);
    picture.fill(look::window());
  }
  background_->setPixmap(picture);
  auto* viewLayout = qobject_cast<QBoxLayout*>(view_->layout());
  if (!viewLayout) {
    delete view_->layout();
    viewLayout = new QVBoxLayout(view_);
  }
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewLayout->setSpacing(0);
  viewLayout->addWidget(background_);

  auto* column = new QVBoxLayout(background_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Toasts have a row of their own above the pages, which keeps its room while none shows: a
  // toast never lies over a card or the sharing panel's picture, and its coming or going moves
  // no control of any page.
  toastArea_ = new ui::ToastArea(background_);
  toastArea_->setContentsMargins(ui::theme::kSpaceXL, ui::theme::kSpaceS, ui::theme::kSpaceXL, 0);
  column->addWidget(toastArea_);
  screenPages_ = new SessionPageStack(background_);
  column->addWidget(screenPages_, 1);
  mainPage_ = new QWidget(screenPages_);
  mainPage_->setObjectName("briskoMainPage");
  auto* main = new QVBoxLayout(mainPage_);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  pages_ = new SessionPageStack(mainPage_);
  main->addWidget(pages_, 1);

  buildStatusCard();
  buildActionsColumn();
  content_ = new HomeContent(pages_, statusCard_);
  content_->setObjectName("briskoHomeContent");
  statusCard_->setParent(content_);
  actionsColumn_->setParent(content_);
  auto* row = new QHBoxLayout(content_);
  // The content area starts below the header gap; the cards keep a margin inside it.
  row->setContentsMargins(24, kHeaderGap + kContentMargin, 24, kContentMargin);
  row->setSpacing(20);
  // Each side centred vertically: the status card up to its height, the column as tall as its
  // cards.
  auto* left = new QVBoxLayout();
  left->setSpacing(0);
  left->addStretch(1);
  statusCard_->setMaximumHeight(kStatusCardHeight);
  statusCard_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  left->addWidget(statusCard_, 1000);
  left->addStretch(1);
  row->addLayout(left);
  auto* right = new QVBoxLayout();
  right->setSpacing(0);
  right->addStretch(1);
  actionsColumn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  right->addWidget(actionsColumn_);
  right->addStretch(1);
  row->addLayout(right, 1);
  statusCard_->setFixedWidth(std::max(0, view_->width() / 2 - 42));
  pages_->addPage(content_, SessionPageStack::kHome);

  buildBottomBar();
  main->addWidget(bottomBar_);
  screenPages_->addPage(mainPage_, SessionPageStack::kHome);

  // Tab follows the page as it reads: the two action cards, Disconnect below them, then the bar
  // from the left.
  QWidget::setTabOrder(share_.button, mirror_.button);
  QWidget::setTabOrder(mirror_.button, disconnectButton_);
  QWidget::setTabOrder(disconnectButton_, fileShareButton_);
  QWidget::setTabOrder(fileShareButton_, settingsButton_);
  new ResizeWatch(statusCard_, [this] { layoutStatusCard(); });
  background_->show();
  layout();
}

bool ConnectSucHomeScreen::isHomeView(const QWidget* child) const {
  return child && child == background_;
}

void ConnectSucHomeScreen::setReconnecting(bool reconnecting) {
  if (!badgeLabel_) return;
  if (reconnecting) {
    styleBadge(ui::LQ("ConnectSucceed_Reconnecting"), look::warning());
  } else if (answering_) {
    styleBadge(ui::LQ("ConnectSucceed_Connected"), look::success());
  } else {
    styleBadge(ui::LQ("ConnectSucceed_NotAnswering"), look::warning());
  }
}

void ConnectSucHomeScreen::buildStatusCard() {
  statusCard_ = new ConnectSucGlassCardView(20, 0, view_);
  statusCard_->setObjectName("briskoStatusCard");
  auto* stack = new QVBoxLayout(statusCard_);
  // The stack sits 10 above the card's centre, at least 16 inside its sides.
  stack->setContentsMargins(16, 12, 16, 12 + 20);
  stack->setSpacing(0);
  stack->addStretch(1);

  deviceIcon_ = new QLabel(statusCard_);
  deviceIcon_->setPixmap(homeImage("brs_Device Icon_suc", QSize(64, 64)));
  deviceIcon_->setAlignment(Qt::AlignCenter);
  deviceIcon_->setFixedSize(64, 64);
  stack->addWidget(deviceIcon_, 0, Qt::AlignHCenter);
  stack->addSpacing(12);

  // The link badge: a dot and a word in a pale pill of the same colour ("Connected" in green
  // while the receiver answers).
  auto* badge = new ui::StyledView(statusCard_);
  badge->setObjectName("briskoLinkBadge");
  badge->setBackgroundColor(look::surface());
  badge->setCornerRadius(13);
  badge->setClipsToBounds(true);
  badge->setFixedSize(96, 26);
  auto* badgeFill = new QVBoxLayout(badge);
  badgeFill->setContentsMargins(0, 0, 0, 0);
  badgeTint_ = new ui::StyledView(badge);
  badgeTint_->setCornerRadius(13);
  badgeFill->addWidget(badgeTint_);
  auto* badgeRow = new QHBoxLayout(badgeTint_);
  badgeRow->setContentsMargins(12, 0, 12, 0);
  badgeRow->setSpacing(5);
  badgeRow->addStretch(1);
  badgeDot_ = new ui::StyledView(badgeTint_);
  badgeDot_->setCornerRadius(3);
  badgeDot_->setFixedSize(6, 6);
  badgeRow->addWidget(badgeDot_, 0, Qt::AlignVCenter);
  badgeLabel_ = label(badgeTint_, QString(), 12, QFont::Medium, look::success(), Qt::AlignLeft);
  badgeLabel_->setObjectName("briskoLinkStateLabel");
  badgeRow->addWidget(badgeLabel_, 0, Qt::AlignVCenter);
  badgeRow->addStretch(1);
  badge_ = badge;
  stack->addWidget(badge_, 0, Qt::AlignHCenter);
  stack->addSpacing(20);

  QFont nameFont = homeFont(22, QFont::Medium);
  nameLabel_ = label(statusCard_, QString(), 22, QFont::Medium, look::ink(), Qt::AlignHCenter);
  nameLabel_->setObjectName("briskoDeviceNameLabel");
  nameLabel_->setFixedHeight(compactHeight(nameFont));
  nameLabel_->setProperty("korviaElides", true);
  // The name and its signal icon form one centred row.
  nameRow_ = new QHBoxLayout();
  nameRow_->setSpacing(kSignalGap);
  nameRow_->addStretch(1);
  nameRow_->addWidget(nameLabel_);
  nameRow_->addStretch(1);
  stack->addLayout(nameRow_);
  stack->addSpacing(5);
  QFont ipFont = homeFont(14, QFont::Normal);
  ipLabel_ = label(statusCard_, QString(), 14, QFont::Normal, look::muted(), Qt::AlignHCenter);
  ipLabel_->setObjectName("briskoDeviceIpLabel");
  ipLabel_->setFixedHeight(compactHeight(ipFont));
  ipLabel_->setProperty("korviaElides", true);
  ipLabel_->setMinimumWidth(1);
  stack->addWidget(ipLabel_);
  linkLine_ = label(statusCard_, QString(), 13, QFont::Medium, look::warning(), Qt::AlignHCenter);
  linkLine_->setObjectName("briskoLinkStatusLine");
  linkLine_->setWordWrap(true);
  linkLine_->setContentsMargins(0, 12, 0, 0);
  linkLine_->hide();
  stack->addWidget(linkLine_);
  // What a press waits for, or that the receiver did not answer it.
  rulesLine_ = label(statusCard_, QString(), 13, QFont::Medium, look::muted(), Qt::AlignHCenter);
  rulesLine_->setObjectName("briskoRulesWaitLine");
  rulesLine_->setWordWrap(true);
  rulesLine_->setContentsMargins(0, 12, 0, 4);
  rulesLine_->hide();
  stack->addWidget(rulesLine_);
  rulesDismiss_ = new QPushButton(ui::LQ("Notice_Dismiss"), statusCard_);
  ui::setIdentifier(rulesDismiss_, "connectSucceed_rulesWaitDismiss");
  ui::theme::styleButton(rulesDismiss_, ui::theme::ButtonKind::Link);
  rulesDismiss_->setCursor(Qt::PointingHandCursor);
  ui::markKeyboardFocus(rulesDismiss_);
  rulesDismiss_->hide();
  QObject::connect(rulesDismiss_, &QPushButton::clicked, rulesDismiss_, [this] {
    if (actions_.dismissRulesWait) actions_.dismissRulesWait();
  });
  stack->addWidget(rulesDismiss_, 0, Qt::AlignHCenter);
  stack->addSpacing(22);
  styleBadge(ui::LQ("ConnectSucceed_Connected"), look::success());

  disconnectButton_ = new QPushButton(ui::LQ("ConnectSucceed_DisconnectLabel"), statusCard_);
  ui::setIdentifier(disconnectButton_, "connectSucceed_briskoDisconnectButton");
  disconnectButton_->setCursor(Qt::PointingHandCursor);
  ui::theme::styleButton(disconnectButton_, ui::theme::ButtonKind::Danger);
  disconnectButton_->setMinimumSize(114, 36);
  disconnectButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::markKeyboardFocus(disconnectButton_);
  QObject::connect(disconnectButton_, &QPushButton::clicked, disconnectButton_, [this] {
    if (actions_.disconnect) actions_.disconnect();
  });
  stack->addWidget(disconnectButton_, 0, Qt::AlignHCenter);
  stack->addStretch(1);
}

ConnectSucHomeScreen::ActionCard ConnectSucHomeScreen::buildActionCard(
    const std::string& icon, const std::string& title, const std::string& subtitle,
    std::function<void()> action) {
  ActionCard parts;
  parts.card = new ConnectSucGlassCardView(16, 1, actionsColumn_);
  parts.card->setFixedHeight(kActionCardHeight);
  auto* cell = new QGridLayout(parts.card);
  cell->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(parts.card);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(18, 16, 16, 16);
  row->setSpacing(14);
  parts.icon = new QLabel(content);
  parts.icon->setPixmap(homeImage(icon, QSize(44, 44)));
  parts.icon->setAlignment(Qt::AlignCenter);
  parts.icon->setFixedSize(44, 44);
  row->addWidget(parts.icon, 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout();
  text->setSpacing(6);
  text->addStretch(1);
  parts.title = label(content, ui::LQ(title), 15, QFont::Medium, look::ink(), Qt::AlignLeft);
  parts.title->setWordWrap(true);
  // Titles wrap on up to two lines, subtitles on up to three.
  parts.title->setMaximumHeight(QFontMetrics(parts.title->font()).lineSpacing() * 2);
  text->addWidget(parts.title);
  parts.subtitle =
      label(content, ui::LQ(subtitle), 12, QFont::Normal, look::muted(), Qt::AlignLeft);
  parts.subtitle->setWordWrap(true);
  parts.subtitle->setMaximumHeight(QFontMetrics(parts.subtitle->font()).lineSpacing() * 3);
  text->addWidget(parts.subtitle);
  text->addStretch(1);
  row->addLayout(text, 1);
  parts.busy = new korvia::BusyIndicator(content);
  parts.busy->setFixedSize(24, 24);
  parts.busy->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(parts.busy, 0, Qt::AlignVCenter);
  cell->addWidget(content, 0, 0);
  // The whole card is the button: it lies over the card's content in the same cell.
  parts.button = new ConnectSucActionCardButton(parts.card);
  parts.button->setProperty("korviaOverlay", true);
  parts.button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  parts.button->link(parts.card, parts.title, parts.subtitle, parts.icon, look::ink(),
                     look::muted());
  cell->addWidget(parts.button, 0, 0);
  QObject::connect(parts.button, &QPushButton::clicked, parts.button, [action] {
    if (action) action();
  });
  return parts;
}

void ConnectSucHomeScreen::buildActionsColumn() {
  actionsColumn_ = new QWidget(view_);
  actionsColumn_->setObjectName("briskoActionsColumn");
  auto* column = new QVBoxLayout(actionsColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sectionTitle_ = label(actionsColumn_, ui::LQ("ConnectSucceed_ActionSectionTitle"), 11,
                        QFont::Medium, look::muted(), Qt::AlignLeft);
  sectionTitle_->setFixedHeight(compactHeight(sectionTitle_->font()));
  column->addWidget(sectionTitle_);
  column->addSpacing(12);
  share_ = buildActionCard("brs_Screen Sharing_Icon", "ConnectSucceed_ShareScreenTitle",
                           "ConnectSucceed_ShareScreenSubtitle", [this] {
                             if (actions_.shareScreen) actions_.shareScreen();
                           });
  ui::setIdentifier(share_.button, "connectSucceed_shareScreenCard");
  column->addWidget(share_.card);
  mirror_ = buildActionCard("brs_Mirror Panel_Icon", "ConnectSucceed_MirrorPanelTitle",
                            "ConnectSucceed_MirrorPanelSubtitle", [this] {
                              if (actions_.mirrorPanel) actions_.mirrorPanel();
                            });
  ui::setIdentifier(mirror_.button, "connectSucceed_mirrorPanelCard");
  // The gap goes with the Mirror card when it is hidden.
  mirror_.card->setContentsMargins(0, 0, 0, 0);
  mirrorGap_ = new QWidget(actionsColumn_);
  mirrorGap_->setFixedHeight(16);
  column->addWidget(mirrorGap_);
  column->addWidget(mirror_.card);
}

void ConnectSucHomeScreen::buildBottomBar() {
  // The one bottom bar of the pages: this computer's network on the left, the file-share button
  // and the settings gear on the right.
  bottomBar_ = new ConnectSucBriskoBottomBarView(mainPage_);
  bottomBar_->setObjectName("briskoBottomBar");
  fileShareButton_ = imageButton(bottomBar_, "ic_doc_normal", "connectSucceed_briskoFileShare");
  fileShareButton_->setToolTip(ui::LQ("ConnectSucceed_FileShareButton"));
  fileShareButton_->setAccessibleName(ui::LQ("ConnectSucceed_FileShareButton"));
  fileShareButton_->setFixedSize(24, 24);
  fileShareIcon_ = fileShareButton_->icon();
  // While its press waits the button shows the busy mark in place of its picture.
  fileShareBusy_ = new korvia::BusyIndicator(fileShareButton_);
  fileShareBusy_->setGeometry(0, 0, 24, 24);
  fileShareBusy_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QObject::connect(fileShareButton_, &QPushButton::clicked, fileShareButton_, [this] {
    if (actions_.fileShare) actions_.fileShare();
  });
  bottomBar_->addTrailing(fileShareButton_);
  settingsButton_ = qobject_cast<QPushButton*>(bottomBar_->gearButton());
  ui::setIdentifier(settingsButton_, "connectSucceed_briskoSettings");
  QObject::connect(settingsButton_, &QPushButton::clicked, settingsButton_, [this] {
    if (actions_.settings) actions_.settings(settingsButton_);
  });
  networkLabel_ = bottomBar_->networkLabel();
  wifiIcon_ = bottomBar_->networkIcon();
  // The icon is the network's mark; there is no dot beside it any more.
  networkDot_ = wifiIcon_;
}

void ConnectSucHomeScreen::layout() {
  if (!isLive()) return;
  layOutNow(view_);
  layoutStatusCard();
}

void ConnectSucHomeScreen::layoutStatusCard() {
  if (!statusCard_) return;
  const int maxWidth = std::max(0, statusCard_->width() - 32);
  const bool signalShown = signal_ && !signal_->isHidden();
  const int signalWidth = signalShown ? kSignalGap + signal_->width() : 0;
  // The name is cut so the signal icon stays on the card, just after it.
  setElided(nameLabel_, name_, std::max(0, maxWidth - signalWidth));
  nameLabel_->setMaximumWidth(std::max(1, maxWidth - signalWidth));
  setElided(ipLabel_, address_, maxWidth);
  ipLabel_->setMaximumWidth(std::max(1, maxWidth));
  linkLine_->setMaximumWidth(std::max(1, maxWidth));
  rulesLine_->setMaximumWidth(std::max(1, maxWidth));
  if (QLayout* l = statusCard_->layout()) l->invalidate();
  layOutNow(statusCard_);
}

void ConnectSucHomeScreen::refreshContent(const std::string& name, const std::string& address) {
  if (!isLive()) return;
  name_ = ui::peerLine(name);
  address_ = QString::fromStdString(address);
  nameLabel_->setHidden(name_.isEmpty());
  layoutStatusCard();
}

void ConnectSucHomeScreen::refreshFileShareButton(bool hidden) {
  if (!isLive()) return;
  fileShareButton_->setHidden(hidden);
  fileShareButton_->setEnabled(!hidden);
}

void ConnectSucHomeScreen::refreshNetworkStatus() {
  if (!isLive()) return;
  dressBottomBar(bottomBar_);
  layOutNow(bottomBar_);
}

void ConnectSucHomeScreen::dressBottomBar(ui::BottomBar* bar) const {
  if (!bar) return;
  showNetwork(bar, network_());
}

void ConnectSucHomeScreen::refreshMirrorVisibility(bool hidden) {
  if (!isLive()) return;
  mirror_.card->setHidden(hidden);
  mirrorGap_->setHidden(hidden);
  layout();
}

void ConnectSucHomeScreen::setMainContentHidden(bool hidden) {
  if (!isLive()) return;
  statusCard_->setHidden(hidden);
  actionsColumn_->setHidden(hidden);
}

void ConnectSucHomeScreen::placeSignal(QWidget* signal) {
  if (!isLive() || !signal) return;
  signal_ = signal;
  signal->setParent(statusCard_);
  signal->setFixedSize(signal->size());
  nameRow_->insertWidget(2, signal, 0, Qt::AlignVCenter);
  // No signal is shown for a receiver that does not answer.
  signal->setVisible(answering_);
  layoutStatusCard();
}

void ConnectSucHomeScreen::styleBadge(const QString& text, const QColor& colour) {
  // Pale enough that the word in the same colour reads on it.
  badgeTint_->setBackgroundColor(look::withAlpha(colour, 0.06));
  badgeDot_->setBackgroundColor(colour);
  ui::setTextColour(badgeLabel_, colour);
  badgeLabel_->setText(text);
  const int rowWidth = 6 + 5 + badgeLabel_->sizeHint().width();
  badge_->setFixedSize(std::max(96, rowWidth + 24), 26);
}

void ConnectSucHomeScreen::showLinkState(LinkState state, const std::string& receiverName) {
  answering_ = state == LinkState::Answering;
  if (!built_) return;
  if (answering_) {
    styleBadge(ui::LQ("ConnectSucceed_Connected"), look::success());
    linkLine_->clear();
    linkLine_->hide();
  } else {
    styleBadge(ui::LQ("ConnectSucceed_NotAnswering"), look::warning());
    linkLine_->setText(QString::fromStdString(ui::Localization::format(
        "ConnectSucceed_ReconnectingFormat", {ui::peerNameInSentence(receiverName)})));
    linkLine_->show();
  }
  if (signal_) signal_->setVisible(answering_);
  if (view_) layoutStatusCard();
}

void ConnectSucHomeScreen::showRulesWait(ReceiverRulesWait::State state, HeldPress control,
                                         const std::string& receiverName) {
  if (!isLive()) return;
  using State = ReceiverRulesWait::State;
  const HeldPress busy = state == State::Waiting ? control : HeldPress::None;
  auto setBusy = [](korvia::BusyIndicator* indicator, bool on) {
    if (!indicator || indicator->isAnimating() == on) return;
    if (on) {
      indicator->startAnimation();
    } else {
      indicator->stopAnimation();
    }
  };
  setBusy(share_.busy, busy == HeldPress::Share);
  setBusy(mirror_.busy, busy == HeldPress::Preview);
  setBusy(fileShareBusy_, busy == HeldPress::FileShare);
  fileShareButton_->setIcon(busy == HeldPress::FileShare ? QIcon() : fileShareIcon_);

  const std::string name = ui::peerNameInSentence(receiverName);
  if (state == State::Waiting) {
    ui::setTextColour(rulesLine_, look::muted());
    rulesLine_->setText(QString::fromStdString(
        ui::Localization::format("ConnectSucceed_WaitingForRulesFormat", {name})));
  } else if (state == State::Unanswered) {
    ui::setTextColour(rulesLine_, look::danger());
    rulesLine_->setText(QString::fromStdString(
        ui::Localization::format("ConnectSucceed_RulesUnansweredFormat", {name})));
  } else {
    rulesLine_->clear();
  }
  rulesLine_->setVisible(state != State::Idle);
  rulesDismiss_->setVisible(state == State::Unanswered);
  layoutStatusCard();
}

HeldPress ConnectSucHomeScreen::busyControl() const {
  if (share_.busy && share_.busy->isAnimating()) return HeldPress::Share;
  if (mirror_.busy && mirror_.busy->isAnimating()) return HeldPress::Preview;
  if (fileShareBusy_ && fileShareBusy_->isAnimating()) return HeldPress::FileShare;
  return HeldPress::None;
}

void ConnectSucHomeScreen::bringToFront() {
  if (!isLive()) return;
  // The pages replace one another in their stacks; only the picture itself is raised.
  if (background_ && background_->parentWidget()) background_->raise();
}

}  // namespace session
