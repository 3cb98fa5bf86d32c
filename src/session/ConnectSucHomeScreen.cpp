#include "session/ConnectSucHomeScreen.h"

#include <QEvent>
#include <QFontMetrics>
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
#include "platform/ui/StyledView.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucBriskoBottomBarView.h"
#include "session/ConnectSucGlassCardView.h"

namespace session {

namespace {

const QColor kHomeInk(26, 30, 33);
const QColor kHomeMuted(140, 150, 157);
const QColor kSuccessGreen(23, 191, 117);
const QColor kWarningAmber(214, 126, 0);
const QColor kHomeBlue(38, 110, 245);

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
  l->setToolTip(l->text() == text ? QString() : text);
}

// The pictures the home screen names, or a drawing in their place where the image set has none.
QPixmap homeImage(const std::string& name, QSize size) {
  QPixmap image = ui::Assets::imageNamed(name);
  if (!image.isNull()) return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The document is the picker's own, which shows it in the same place.
  if (name == "ic_doc_normal") return ui::glyph::document(kHomeInk);
  return ui::glyph::drawn(size, 1, [&](QPainter& p) {
    const double w = size.width(), h = size.height();
    auto screen = [&](QRectF r, QColor colour, double pen) {
      p.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      ui::glyph::screenOnStand(p, r, pen, h * 0.1, w * 0.24);
    };
    if (name == "brs_Device Icon_suc") {
      // A receiver's screen with a tick: connected.
      QLinearGradient g(0, 0, 0, h);
      g.setColorAt(0, QColor(72, 140, 255));
      g.setColorAt(1, kHomeBlue);
      p.setPen(Qt::NoPen);
      p.setBrush(g);
      p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.26, w * 0.26);
      screen(QRectF(w * 0.2, h * 0.24, w * 0.6, h * 0.4), Qt::white, w * 0.05);
      p.setPen(QPen(Qt::white, w * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath tick;
      tick.moveTo(w * 0.38, h * 0.44);
      tick.lineTo(w * 0.47, h * 0.52);
      tick.lineTo(w * 0.63, h * 0.35);
      p.drawPath(tick);
    } else if (name == "brs_Screen Sharing_Icon" || name == "brs_Mirror Panel_Icon") {
      // Sharing sends this screen out (arrow up); the mirror panel brings the receiver's in.
      const bool share = name == "brs_Screen Sharing_Icon";
      p.setPen(Qt::NoPen);
      p.setBrush(share ? QColor(232, 240, 254) : QColor(226, 246, 240));
      p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.27, w * 0.27);
      QColor ink = share ? kHomeBlue : QColor(18, 160, 110);
      screen(QRectF(w * 0.2, h * 0.22, w * 0.6, h * 0.42), ink, w * 0.055);
      p.setPen(QPen(ink, w * 0.055, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      double cx = w * 0.5, top = h * 0.33, bottom = h * 0.53;
      double tip = share ? top : bottom, tail = share ? bottom : top;
      double wing = share ? h * 0.08 : -h * 0.08;
      p.drawLine(QPointF(cx, tail), QPointF(cx, tip));
      p.drawLine(QPointF(cx - w * 0.08, tip + wing), QPointF(cx, tip));
      p.drawLine(QPointF(cx + w * 0.08, tip + wing), QPointF(cx, tip));
    }
  });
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

// Lays the home screen out again whenever the screen's view changes size.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QWidget* view, ConnectSucHomeScreen* home) : QObject(view), home_(home) {
    view->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) home_->layout();
    return false;
  }

 private:
  ConnectSucHomeScreen* home_;
};

}  // namespace

ConnectSucHomeScreen::NetworkStatus ConnectSucHomeScreen::currentNetworkStatus() {
  NetworkStatus status;
  if (!krlink::KorviaGlobal::isConnectWIFI()) return status;
  std::string name = krlink::KorviaGlobal::getCurrentSSID();
  // The link names a wired connection "Ethernet" when no Wi-Fi interface carries the address.
  status.wifi = name != "Ethernet";
  status.name = status.wifi ? name : std::string();
  return status;
}

ConnectSucHomeScreen::ConnectSucHomeScreen(QWidget* view, Actions actions,
                                           NetworkStatusSource network)
    : view_(view), actions_(std::move(actions)), network_(std::move(network)) {
  if (!network_) network_ = &ConnectSucHomeScreen::currentNetworkStatus;
}

ConnectSucHomeScreen::~ConnectSucHomeScreen() {
  // The views belong to the screen's view; only the watch points back here.
  if (view_ && resizeWatch_) {
    view_->removeEventFilter(resizeWatch_);
    delete resizeWatch_;
  }
}

void ConnectSucHomeScreen::build() {
  if (built_ || !view_) return;
  built_ = true;
  background_ = new QLabel(view_);
  background_->setObjectName("briskoBackgroundView");
  background_->setScaledContents(true);
  QPixmap picture = ui::Assets::imageNamed("brs_ background");
  if (picture.isNull()) {
    // A soft light-blue wash in place of the picture.
    picture = QPixmap(960, 576);
    QPainter p(&picture);
    QLinearGradient g(0, 0, 960, 576);
    g.setColorAt(0, QColor(220, 232, 250));
    g.setColorAt(1, QColor(214, 238, 236));
    p.fillRect(picture.rect(), g);
  }
  background_->setPixmap(picture);
  background_->lower();
  background_->show();
  buildStatusCard();
  buildActionsColumn();
  buildBottomBar();
  // Tab follows the page as it reads: the two action cards, Disconnect below them, then the bar
  // from the left.
  QWidget::setTabOrder(share_.button, mirror_.button);
  QWidget::setTabOrder(mirror_.button, disconnectButton_);
  QWidget::setTabOrder(disconnectButton_, fileShareButton_);
  QWidget::setTabOrder(fileShareButton_, settingsButton_);
  resizeWatch_ = new ResizeWatch(view_, this);
  layout();
  bringToFront();
}

bool ConnectSucHomeScreen::isHomeView(const QWidget* child) const {
  return child && (child == background_ || child == statusCard_ || child == actionsColumn_ ||
                   child == bottomBar_);
}

void ConnectSucHomeScreen::setReconnecting(bool reconnecting) {
  if (!badgeLabel_) return;
  if (reconnecting) {
    styleBadge(ui::LQ("ConnectSucceed_Reconnecting"), kWarningAmber);
  } else if (answering_) {
    styleBadge(ui::LQ("ConnectSucceed_Connected"), kSuccessGreen);
  } else {
    styleBadge(ui::LQ("ConnectSucceed_NotAnswering"), kWarningAmber);
  }
  if (statusCard_ && badge_->parentWidget()) {
    const int centre = statusCard_->width() / 2;
    badge_->move(centre - badge_->width() / 2, badge_->y());
  }
}

void ConnectSucHomeScreen::buildStatusCard() {
  statusCard_ = new ConnectSucGlassCardView(20, 0, view_);
  statusCard_->setObjectName("briskoStatusCard");

  deviceIcon_ = new QLabel(statusCard_);
  deviceIcon_->setPixmap(homeImage("brs_Device Icon_suc", QSize(64, 64)));
  deviceIcon_->setAlignment(Qt::AlignCenter);
  deviceIcon_->resize(64, 64);

  // The link badge: a dot and a word in a pale pill of the same colour ("Connected" in green
  // while the receiver answers).
  auto* badge = new ui::StyledView(statusCard_);
  badge->setObjectName("briskoLinkBadge");
  QColor glass(Qt::white);
  glass.setAlphaF(0.6f);
  badge->setBackgroundColor(glass);
  badge->setCornerRadius(13);
  badge->setClipsToBounds(true);
  badge->resize(96, 26);
  badgeTint_ = new ui::StyledView(badge);
  badgeTint_->setCornerRadius(13);
  badgeDot_ = new ui::StyledView(badge);
  badgeDot_->setCornerRadius(3);
  badgeLabel_ = label(badge, QString(), 12, QFont::Medium, kSuccessGreen, Qt::AlignLeft);
  badgeLabel_->setObjectName("briskoLinkStateLabel");
  badge_ = badge;
  linkLine_ = label(statusCard_, QString(), 13, QFont::Medium, kWarningAmber, Qt::AlignHCenter);
  linkLine_->setObjectName("briskoLinkStatusLine");
  linkLine_->setWordWrap(true);
  linkLine_->hide();
  styleBadge(ui::LQ("ConnectSucceed_Connected"), kSuccessGreen);

  QFont nameFont = homeFont(22, QFont::Medium);
  nameLabel_ = label(statusCard_, QString(), 22, QFont::Medium, kHomeInk, Qt::AlignHCenter);
  nameLabel_->setObjectName("briskoDeviceNameLabel");
  nameLabel_->setFixedHeight(compactHeight(nameFont));
  QFont ipFont = homeFont(14, QFont::Normal);
  ipLabel_ = label(statusCard_, QString(), 14, QFont::Normal, kHomeMuted, Qt::AlignHCenter);
  ipLabel_->setObjectName("briskoDeviceIpLabel");
  ipLabel_->setFixedHeight(compactHeight(ipFont));

  disconnectButton_ = new QPushButton(ui::LQ("ConnectSucceed_DisconnectLabel"), statusCard_);
  ui::setIdentifier(disconnectButton_, "connectSucceed_briskoDisconnectButton");
  disconnectButton_->setFlat(true);
  disconnectButton_->setCursor(Qt::PointingHandCursor);
  disconnectButton_->setFont(homeFont(14, QFont::Medium));
  disconnectButton_->setStyleSheet(
      "QPushButton { color: rgb(208, 16, 58); border: 1px solid rgba(229, 64, 51, 0.4);"
      " border-radius: 8px; background: rgba(235, 64, 51, 0.08); }"
      "QPushButton:pressed { background: rgba(235, 64, 51, 0.16); }");
  disconnectButton_->resize(114, 36);
  ui::markKeyboardFocus(disconnectButton_);
  QObject::connect(disconnectButton_, &QPushButton::clicked, disconnectButton_, [this] {
    if (actions_.disconnect) actions_.disconnect();
  });
}

ConnectSucHomeScreen::ActionCard ConnectSucHomeScreen::buildActionCard(
    const std::string& icon, const std::string& title, const std::string& subtitle,
    std::function<void()> action) {
  ActionCard parts;
  parts.card = new ConnectSucGlassCardView(16, 1, actionsColumn_);
  parts.icon = new QLabel(parts.card);
  parts.icon->setPixmap(homeImage(icon, QSize(44, 44)));
  parts.icon->setAlignment(Qt::AlignCenter);
  parts.icon->resize(44, 44);
  parts.title = label(parts.card, ui::LQ(title), 15, QFont::Medium, kHomeInk, Qt::AlignLeft);
  parts.title->setWordWrap(true);
  parts.subtitle =
      label(parts.card, ui::LQ(subtitle), 12, QFont::Normal, kHomeMuted, Qt::AlignLeft);
  parts.subtitle->setWordWrap(true);
  parts.button = new ConnectSucActionCardButton(parts.card);
  parts.button->link(parts.card, parts.title, parts.subtitle, parts.icon, kHomeInk, kHomeMuted);
  QObject::connect(parts.button, &QPushButton::clicked, parts.button, [action] {
    if (action) action();
  });
  return parts;
}

void ConnectSucHomeScreen::buildActionsColumn() {
  actionsColumn_ = new QWidget(view_);
  actionsColumn_->setObjectName("briskoActionsColumn");
  sectionTitle_ = label(actionsColumn_, ui::LQ("ConnectSucceed_ActionSectionTitle"), 11,
                        QFont::Medium, kHomeMuted, Qt::AlignLeft);
  share_ = buildActionCard("brs_Screen Sharing_Icon", "ConnectSucceed_ShareScreenTitle",
                           "ConnectSucceed_ShareScreenSubtitle", [this] {
                             if (actions_.shareScreen) actions_.shareScreen();
                           });
  ui::setIdentifier(share_.button, "connectSucceed_shareScreenCard");
  mirror_ = buildActionCard("brs_Mirror Panel_Icon", "ConnectSucceed_MirrorPanelTitle",
                            "ConnectSucceed_MirrorPanelSubtitle", [this] {
                              if (actions_.mirrorPanel) actions_.mirrorPanel();
                            });
  ui::setIdentifier(mirror_.button, "connectSucceed_mirrorPanelCard");
}

void ConnectSucHomeScreen::buildBottomBar() {
  bottomBar_ = new ConnectSucBriskoBottomBarView(view_);
  bottomBar_->setObjectName("briskoBottomBar");
  separator_ = new ui::StyledView(bottomBar_);
  QColor line(Qt::white);
  line.setAlphaF(0.65f);
  static_cast<ui::StyledView*>(separator_)->setBackgroundColor(line);

  fileShareButton_ = imageButton(bottomBar_, "ic_doc_normal", "connectSucceed_briskoFileShare");
  fileShareButton_->setToolTip(ui::LQ("ConnectSucceed_FileShareButton"));
  QObject::connect(fileShareButton_, &QPushButton::clicked, fileShareButton_, [this] {
    if (actions_.fileShare) actions_.fileShare();
  });
  settingsButton_ = imageButton(bottomBar_, "ic_setting_normal", "connectSucceed_briskoSettings");
  QObject::connect(settingsButton_, &QPushButton::clicked, settingsButton_, [this] {
    if (actions_.settings) actions_.settings(settingsButton_);
  });

  auto* dot = new ui::StyledView(bottomBar_);
  dot->setBackgroundColor(QColor::fromRgbF(0.13f, 0.77f, 0.37f));
  dot->setCornerRadius(4);
  dot->resize(8, 8);
  networkDot_ = dot;
  networkLabel_ = label(bottomBar_, QString(), 13, QFont::Medium,
                        QColor::fromRgbF(0.35f, 0.35f, 0.35f), Qt::AlignHCenter);
  wifiIcon_ = new QLabel(bottomBar_);
  wifiIcon_->setPixmap(homeImage("briskod_Wifi", QSize(24, 24)));
  wifiIcon_->resize(24, 24);
  for (QWidget* w : std::initializer_list<QWidget*>{separator_, fileShareButton_, networkDot_,
                                                    networkLabel_, wifiIcon_, settingsButton_}) {
    w->raise();
  }
}

void ConnectSucHomeScreen::layout() {
  if (!isLive()) return;
  const int w = view_->width(), h = view_->height();
  background_->setGeometry(0, 0, w, h);
  bottomBar_->setGeometry(0, h - kBottomBarHeight, w, kBottomBarHeight);
  // Cards are centred in the area between the header gap and the bottom bar.
  const int areaTop = kHeaderGap, areaBottom = h - kBottomBarHeight;
  const int areaCentre = (areaTop + areaBottom) / 2;
  const int room = areaBottom - areaTop - 2 * kContentMargin;

  const int cardWidth = w / 2 - 42;
  const int cardHeight = std::min(kStatusCardHeight, room);
  statusCard_->setGeometry(24, areaCentre - cardHeight / 2, cardWidth, cardHeight);

  const int columnX = 24 + cardWidth + 20;
  const int columnWidth = w - 24 - columnX;
  sectionTitle_->setGeometry(0, 0, columnWidth, compactHeight(sectionTitle_->font()));
  int y = sectionTitle_->height() + 12;
  share_.card->setGeometry(0, y, columnWidth, kActionCardHeight);
  y += kActionCardHeight;
  if (!mirror_.card->isHidden()) {
    y += 16;
    mirror_.card->setGeometry(0, y, columnWidth, kActionCardHeight);
    y += kActionCardHeight;
  }
  const int columnHeight = std::min(y, room);
  actionsColumn_->setGeometry(columnX, areaCentre - columnHeight / 2, columnWidth, columnHeight);
  layoutActionCard(share_);
  layoutActionCard(mirror_);
  layoutStatusCard();
  layoutBottomBar();
}

void ConnectSucHomeScreen::layoutStatusCard() {
  const int cardWidth = statusCard_->width();
  const int maxWidth = cardWidth - 32;
  // The name and its signal icon form one centred row.
  const bool nameShown = !nameLabel_->isHidden();
  const bool signalShown = signal_ && !signal_->isHidden();
  const int signalWidth = signalShown ? kSignalGap + signal_->width() : 0;
  setElided(nameLabel_, name_, maxWidth - signalWidth);
  const int nameWidth =
      nameShown
          ? std::min(maxWidth - signalWidth,
                     QFontMetrics(nameLabel_->font()).horizontalAdvance(nameLabel_->text()) + 2)
          : 0;
  const int nameRowHeight =
      nameShown ? nameLabel_->height() : (signalShown ? signal_->height() : 0);
  setElided(ipLabel_, address_, maxWidth);
  const bool lineShown = !linkLine_->isHidden();
  const int lineHeight = lineShown ? linkLine_->heightForWidth(maxWidth) : 0;

  const int stackHeight = 64 + 12 + 26 + 20 + nameRowHeight + 5 + ipLabel_->height() + 22 + 36 +
                          (lineShown ? lineHeight + 12 : 0);
  int y = statusCard_->height() / 2 - 10 - stackHeight / 2;
  const int centre = cardWidth / 2;
  deviceIcon_->move(centre - 32, y);
  y += 64 + 12;
  badge_->move(centre - badge_->width() / 2, y);
  y += 26 + 20;
  const int rowWidth = nameWidth + (nameShown ? signalWidth : signalWidth - kSignalGap);
  int x = centre - rowWidth / 2;
  if (nameShown) {
    nameLabel_->setGeometry(x, y, nameWidth, nameLabel_->height());
    x += nameWidth + kSignalGap;
  }
  if (signalShown) signal_->move(x, y + (nameRowHeight - signal_->height()) / 2);
  y += nameRowHeight + 5;
  ipLabel_->setGeometry(16, y, maxWidth, ipLabel_->height());
  y += ipLabel_->height();
  if (lineShown) {
    linkLine_->setGeometry(16, y + 12, maxWidth, lineHeight);
    y += 12 + lineHeight;
  }
  y += 22;
  disconnectButton_->move(centre - 57, y);
}

void ConnectSucHomeScreen::layoutActionCard(const ActionCard& parts) {
  const int w = parts.card->width(), h = parts.card->height();
  parts.icon->move(18, (h - 44) / 2);
  const int textX = 18 + 44 + 14;
  const int textWidth = std::max(0, w - 16 - textX);
  // Titles wrap on up to two lines, subtitles on up to three.
  auto fitted = [&](QLabel* l, int lines) {
    int lineHeight = QFontMetrics(l->font()).lineSpacing();
    return std::min(l->heightForWidth(textWidth), lineHeight * lines);
  };
  const int titleHeight = fitted(parts.title, 2);
  const int subtitleHeight = fitted(parts.subtitle, 3);
  const int blockHeight = std::min(titleHeight + 6 + subtitleHeight, h - 32);
  int y = (h - blockHeight) / 2;
  parts.title->setGeometry(textX, y, textWidth, titleHeight);
  parts.subtitle->setGeometry(textX, y + titleHeight + 6, textWidth,
                              std::max(0, blockHeight - titleHeight - 6));
  parts.button->setGeometry(0, 0, w, h);
  parts.button->raise();
}

void ConnectSucHomeScreen::layoutBottomBar() {
  const int w = bottomBar_->width(), h = bottomBar_->height();
  separator_->setGeometry(0, 0, w, 1);
  fileShareButton_->move(16, (h - 24) / 2);
  settingsButton_->move(w - 16 - 24, (h - 24) / 2);
  networkLabel_->adjustSize();
  const int groupWidth = 8 + 8 + networkLabel_->width() + 8 + 24;
  int x = (w - groupWidth) / 2;
  networkDot_->move(x, (h - 8) / 2);
  x += 8 + 8;
  networkLabel_->move(x, (h - networkLabel_->height()) / 2);
  x += networkLabel_->width() + 8;
  wifiIcon_->move(x, (h - 24) / 2);
}

void ConnectSucHomeScreen::refreshContent(const std::string& name, const std::string& address) {
  if (!isLive()) return;
  name_ = QString::fromStdString(name);
  address_ = QString::fromStdString(address);
  nameLabel_->setHidden(name.empty());
  layoutStatusCard();
}

void ConnectSucHomeScreen::refreshFileShareButton(bool hidden) {
  if (!isLive()) return;
  fileShareButton_->setHidden(hidden);
  fileShareButton_->setEnabled(!hidden);
}

void ConnectSucHomeScreen::refreshNetworkStatus() {
  if (!isLive()) return;
  NetworkStatus status = network_();
  if (status.wifi) {
    networkLabel_->setText(status.name.empty() ? ui::LQ("Welcome_WiFiConnected")
                                               : QString::fromStdString(status.name));
  }
  for (QWidget* w : std::initializer_list<QWidget*>{networkLabel_, networkDot_, wifiIcon_}) {
    w->setVisible(status.wifi);
  }
  layoutBottomBar();
}

void ConnectSucHomeScreen::refreshMirrorVisibility(bool hidden) {
  if (!isLive()) return;
  mirror_.card->setHidden(hidden);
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
  // No signal is shown for a receiver that does not answer.
  signal->setVisible(answering_);
  layoutStatusCard();
}

void ConnectSucHomeScreen::styleBadge(const QString& text, const QColor& colour) {
  QColor tint = colour;
  tint.setAlphaF(0.12f);
  badgeTint_->setBackgroundColor(tint);
  badgeDot_->setBackgroundColor(colour);
  ui::setTextColour(badgeLabel_, colour);
  badgeLabel_->setText(text);
  badgeLabel_->adjustSize();
  const int rowWidth = 6 + 5 + badgeLabel_->width();
  const int width = std::max(96, rowWidth + 24);
  badge_->resize(width, 26);
  badgeTint_->setGeometry(0, 0, width, 26);
  const int x = (width - rowWidth) / 2;
  badgeDot_->setGeometry(x, (26 - 6) / 2, 6, 6);
  badgeLabel_->move(x + 6 + 5, (26 - badgeLabel_->height()) / 2);
}

void ConnectSucHomeScreen::showLinkState(LinkState state, const std::string& receiverName) {
  answering_ = state == LinkState::Answering;
  if (!built_) return;
  if (answering_) {
    styleBadge(ui::LQ("ConnectSucceed_Connected"), kSuccessGreen);
    linkLine_->clear();
    linkLine_->hide();
  } else {
    styleBadge(ui::LQ("ConnectSucceed_NotAnswering"), kWarningAmber);
    linkLine_->setText(QString::fromStdString(
        ui::Localization::format("ConnectSucceed_ReconnectingFormat", {receiverName})));
    linkLine_->show();
  }
  if (signal_) signal_->setVisible(answering_);
  if (view_) layoutStatusCard();
}

void ConnectSucHomeScreen::bringToFront() {
  if (!isLive()) return;
  for (QWidget* w : std::initializer_list<QWidget*>{statusCard_, actionsColumn_, bottomBar_}) {
    if (w && w->parentWidget()) w->raise();
  }
}

}  // namespace session
