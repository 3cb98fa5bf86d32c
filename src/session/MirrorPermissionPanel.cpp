/*
 * Builds and updates the widgets that show the permission overlay's card. The panel owns the model
 * and hooks itself into it, so a button click changes the model, the model reports the change, and
 * refresh brings the widgets into line. The widgets are built at the first card that needs
 * showing, with empty texts, and refresh fills them in for each state. Waiting and denied contents
 * sit in the same card and take turns being visible. While a card is up, the screen's main content
 * is hidden through a hook and is given back when the card goes.
 */
#include "session/MirrorPermissionPanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "session/SessionLook.h"
#include "session/SessionPageStack.h"
#include "shell/ToastConfig.h"
#include "shell/ToastManager.h"

namespace session {

namespace {

// The card's colours, all the theme's.
QColor kPermissionAccent() { return look::accent(); }
// The accent at 6 percent opacity, whatever hue the theme gives it. These are functions rather
// than constants, so each call asks the theme again.
QColor kLightBlue() { return look::withAlpha(look::accent(), 0.06); }
QColor kAlertRed() { return look::danger(); }
QColor kRedTint() { return look::withAlpha(look::danger(), 0.06); }
QColor kGreyText() { return look::muted(); }

constexpr int kContentInset = 32;

QFont font(int size) {
  QFont f;
  f.setPixelSize(size);
  f.setWeight(QFont::Normal);
  return f;
}

using ui::glyph::drawn;

// "permis_Device Icon", drawn where the image set has none: a screen on a stand with a
// waiting clock.
QPixmap deviceIcon() {
  QPixmap p = ui::Assets::imageNamed("permis_Device Icon");
  if (!p.isNull()) return p;
  return drawn(86, 92, [](QPainter& g) {
    g.setPen(Qt::NoPen);
    g.setBrush(look::withAlpha(look::accent(), 0.1));
    g.drawEllipse(QPointF(43, 46), 43, 43);
    g.setBrush(look::surface());
    g.setPen(QPen(kPermissionAccent(), 2.5));
    // The screen spans 17 to 69 across and 24 to 58 down. With a neck of 9 the foot lies at 67,
    // and its width of 20 runs from 33 to 53 around the middle at 43.
    ui::glyph::screenOnStand(g, QRectF(17, 24, 52, 34), 4, 9, 20);
    g.setPen(QPen(kPermissionAccent(), 2.5, Qt::SolidLine, Qt::RoundCap));
    // The clock sits at the centre of the screen: 17 + 52 / 2 is 43 and 24 + 34 / 2 is 41. Moving
    // the screen means moving the clock and its hands as well.
    g.drawEllipse(QPointF(43, 41), 9, 9);
    g.drawLine(QPointF(43, 41), QPointF(43, 35.5));
    g.drawLine(QPointF(43, 41), QPointF(47, 43));
  });
}

// "permis_ Denied", drawn where the image set has none: a red disc with a bar.
QPixmap deniedIcon() {
  QPixmap p = ui::Assets::imageNamed("permis_ Denied");
  if (!p.isNull()) return p;
  return drawn(56, 56, [](QPainter& g) {
    g.setPen(Qt::NoPen);
    g.setBrush(look::dangerSoft());
    g.drawEllipse(QPointF(28, 28), 28, 28);
    g.setBrush(kAlertRed());
    g.drawEllipse(QPointF(28, 28), 16, 16);
    g.setBrush(look::onAccent());
    // The bar is centred on the disc: 19 + 18 / 2 and 26 + 4 / 2 both give 28.
    g.drawRoundedRect(QRectF(19, 26, 18, 4), 2, 2);
  });
}

QLabel* imageLabel(const QPixmap& pixmap, int w, int h) {
  auto* l = new QLabel;
  l->setFixedSize(w, h);
  // The fit is worked out in logical size and the scaling done in physical pixels, which keeps the
  // image sharp on dense screens. A 100 by 50 image at ratio 2 in a 56 by 56 label fits as 56 by
  // 28 and is scaled to 112 by 56 pixels.
  QSize fitted = pixmap.deviceIndependentSize().toSize().scaled(w, h, Qt::KeepAspectRatio);
  QPixmap scaled = pixmap.scaled(fitted * pixmap.devicePixelRatio(), Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
  // With the ratio set, those 112 by 56 pixels count as 56 by 28 again and fit the label.
  scaled.setDevicePixelRatio(pixmap.devicePixelRatio());
  l->setPixmap(scaled);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// A button of the theme's kind, at least w x h.
QPushButton* button(const QString& title, int w, int h, ui::theme::ButtonKind kind) {
  auto* b = new QPushButton(title);
  // A minimum rather than a fixed size, so a longer translated title can widen the button.
  b->setMinimumSize(w, h);
  b->setCursor(Qt::PointingHandCursor);
  ui::theme::styleButton(b, kind);
  return b;
}

// A content view: its stack centred on both axes, never wider than the view.
QWidget* centred(QVBoxLayout*& stack) {
  auto* content = new QWidget;
  stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  // This is only the upper half of the vertical centring. The caller must finish its stack with an
  // equal stretch, or the content sinks to the bottom, and has to centre each item horizontally
  // itself.
  stack->addStretch(1);
  return content;
}

}  // namespace

// ---- Glass card ----

ConnectSucceedMirrorGlassCardView::ConnectSucceedMirrorGlassCardView(QWidget* parent)
    : ui::StyledView(parent) {
  setCornerRadius(20);
  setBackgroundColor(look::withAlpha(look::surface(), 0.85));
  setBorder(1, look::withAlpha(look::surface(), 0.65));
  setClipsToBounds(false);
}

void ConnectSucceedMirrorGlassCardView::resizeEvent(QResizeEvent* event) {
  ui::StyledView::resizeEvent(event);
  ui::Shadow shadow;
  shadow.opacity = 0.12;
  shadow.offset = QPointF(0, -8);
  shadow.radius = 12;
  QPainterPath path;
  // The path is taken from the current bounds, so it has to be rebuilt at every resize. Its radius
  // is the card's 20 less the inset of 4, which keeps the two outlines' corners concentric.
  path.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 16, 16);
  shadow.path = path;
  setShadow(shadow);
}

// ---- Look elements ----

QWidget* MirrorPermissionPanel::connectSucceed_mirrorStatusBadgeWithTitle(
    const QString& title, const QColor& dotColor, const QColor& titleColor,
    const QColor& backgroundColor, const QFont& font, QLabel** outLabel) {
  // The frosted layer first, the tint over it.
  auto* badge = new ui::StyledView;
  badge->setFixedHeight(26);
  // Half the fixed height of 26, which rounds the ends into a capsule. The tint repeats the radius
  // to follow the same outline, and the 6 by 6 dot becomes a circle with 3 in the same way.
  badge->setCornerRadius(13);
  badge->setClipsToBounds(true);
  badge->setBackgroundColor(look::surface());
  auto* fill = new QVBoxLayout(badge);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* tint = new ui::StyledView(badge);
  tint->setCornerRadius(13);
  tint->setBackgroundColor(backgroundColor);
  fill->addWidget(tint);
  auto* row = new QHBoxLayout(tint);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(6);
  auto* dot = new ui::StyledView;
  dot->setFixedSize(6, 6);
  dot->setCornerRadius(3);
  dot->setBackgroundColor(dotColor);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  QLabel* label = connectSucceed_mirrorCompactLabelWithString(title, font, titleColor,
                                                              Qt::AlignLeft | Qt::AlignVCenter);
  // The shared label helper turns wrapping on, but a badge has one line in a fixed height and
  // should grow sideways instead.
  label->setWordWrap(false);
  row->addWidget(label, 0, Qt::AlignVCenter);
  // The badge is returned as a whole, so this is how a caller gets hold of the label whose text it
  // will change later.
  if (outLabel) *outLabel = label;
  return badge;
}

QLabel* MirrorPermissionPanel::connectSucceed_mirrorCompactLabelWithString(
    const QString& text, const QFont& font, const QColor& color, Qt::Alignment alignment) {
  auto* l = new QLabel;
  // Left to its default, QLabel guesses the format and would render a name containing tags as rich
  // text.
  l->setTextFormat(Qt::PlainText);  // its texts name the receiver
  l->setText(text);
  l->setFont(font);
  ui::setTextColour(l, color);
  l->setAlignment(alignment);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  // Its height follows its text at its width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  l->setSizePolicy(policy);
  return l;
}

// ---- Panel ----

MirrorPermissionPanel::MirrorPermissionPanel(QWidget* host, Hooks hooks)
    : hooks_(std::move(hooks)), host_(host) {
  MirrorPermissionOverlay::Hooks overlay = hooks_.overlay;
  // These two hooks belong to the panel and replace whatever the caller put in the overlay's set;
  // the others pass through unchanged. They capture this, so the panel must stay at one address
  // while they are installed.
  overlay.changed = [this] { refresh(); };
  overlay.showToast = [this](const std::string& key) { showToast(key); };
  overlay_.setHooks(std::move(overlay));
}

MirrorPermissionPanel::~MirrorPermissionPanel() {
  // The hooks go first, so that the model can't call back into the panel while its widgets are
  // being taken down.
  overlay_.setHooks({});
  delete overlayView_.data();
}

void MirrorPermissionPanel::connectSucceed_ensureMirrorPermissionUI() {
  // Safe to call before each showing, as an existing overlay is kept. Without a host nothing is
  // built, which is why refresh tests overlayView_ again after this call.
  if (overlayView_ || !host_) return;
  overlayView_ = new QWidget(host_);
  ui::setIdentifier(overlayView_, "mirrorPermissionOverlay");
  auto* fill = new QVBoxLayout(overlayView_);
  fill->setContentsMargins(0, 0, 0, 0);
  card_ = new ConnectSucceedMirrorGlassCardView(overlayView_);
  fill->addWidget(card_);
  // The card holds one content at a time, in the same place.
  auto* inside = new QVBoxLayout(card_);
  inside->setContentsMargins(kContentInset, kContentInset, kContentInset, kContentInset);
  requesting_ = buildRequestingContent();
  requesting_->setParent(card_);
  inside->addWidget(requesting_);
  denied_ = buildDeniedContent();
  denied_->setParent(card_);
  inside->addWidget(denied_);
  overlayView_->hide();
  // 20 from the top and 25 from the sides and from the bottom bar: the page above the bar in
  // the screen's stack, or the host itself less the bar's height.
  if (SessionPageStack* pages = hooks_.pages ? hooks_.pages() : nullptr) {
    pages->addPage(overlayView_, SessionPageStack::kPermission,
                   QMargins(kSideInset, kTopInset, kSideInset, kSideInset));
  } else {
    auto* hostFill = qobject_cast<QBoxLayout*>(host_->layout());
    if (!hostFill) hostFill = new QVBoxLayout(host_);
    // Here the overlay fills the host, bar area included, so the bar's height is added to the
    // bottom margin; in the page stack the plain side inset is enough. An existing box layout of
    // the host is reused and its margins are overwritten.
    hostFill->setContentsMargins(kSideInset, kTopInset, kSideInset, kBottomBarHeight + kSideInset);
    hostFill->addWidget(overlayView_);
  }
}

QWidget* MirrorPermissionPanel::buildRequestingContent() {
  QVBoxLayout* stack = nullptr;
  QWidget* content = centred(stack);
  stack->setSpacing(0);
  stack->addWidget(imageLabel(deviceIcon(), 86, 92), 0, Qt::AlignHCenter);
  stack->addSpacing(16);
  // The title is empty for now. The label is kept in requestingBadge_, and refresh writes the text
  // once the card's keys are known.
  stack->addWidget(
      connectSucceed_mirrorStatusBadgeWithTitle(QString(), kPermissionAccent(), kPermissionAccent(),
                                                kLightBlue(), font(12), &requestingBadge_),
      0, Qt::AlignHCenter);
  stack->addSpacing(20);
  waitingSubtitle_ = connectSucceed_mirrorCompactLabelWithString(QString(), font(14), kGreyText(),
                                                                 Qt::AlignHCenter);
  // The fixed width also becomes the label's maximum width, which refresh reads back to compute
  // the wrapped height.
  waitingSubtitle_->setFixedWidth(340);
  stack->addWidget(waitingSubtitle_, 0, Qt::AlignHCenter);
  stack->addSpacing(24);
  cancelButton_ = button(ui::LQ("Mirror_Cancel"), 88, 35, ui::theme::ButtonKind::Danger);
  ui::setIdentifier(cancelButton_, "mirrorCancelButton");
  // The click withdraws the request and ends the flow, and the model's changed hook then runs
  // refresh before the handler returns.
  QObject::connect(cancelButton_, &QPushButton::clicked,
                   [this] { overlay_.connectSucceed_mirrorCancelTapped(); });
  stack->addWidget(cancelButton_, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  return content;
}

QWidget* MirrorPermissionPanel::buildDeniedContent() {
  QVBoxLayout* stack = nullptr;
  QWidget* content = centred(stack);
  stack->setSpacing(0);
  stack->addWidget(imageLabel(deniedIcon(), 56, 56), 0, Qt::AlignHCenter);
  stack->addSpacing(16);
  stack->addWidget(connectSucceed_mirrorStatusBadgeWithTitle(QString(), kAlertRed(), kAlertRed(),
                                                             kRedTint(), font(12), &deniedBadge_),
                   0, Qt::AlignHCenter);
  stack->addSpacing(18);
  deniedTitle_ = connectSucceed_mirrorCompactLabelWithString(QString(), font(14), kGreyText(),
                                                             Qt::AlignHCenter);
  deniedTitle_->setFixedWidth(360);
  stack->addWidget(deniedTitle_, 0, Qt::AlignHCenter);
  stack->addSpacing(8);
  deniedSubtitle_ = connectSucceed_mirrorCompactLabelWithString(QString(), font(14), kGreyText(),
                                                                Qt::AlignHCenter);
  deniedSubtitle_->setFixedWidth(360);
  stack->addWidget(deniedSubtitle_, 0, Qt::AlignHCenter);
  stack->addSpacing(24);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  tryAgainButton_ = button(ui::LQ("Mirror_TryAgain"), 96, 31, ui::theme::ButtonKind::Primary);
  ui::setIdentifier(tryAgainButton_, "mirrorTryAgainButton");
  QObject::connect(tryAgainButton_, &QPushButton::clicked,
                   [this] { overlay_.connectSucceed_mirrorTryAgainTapped(); });
  goBackButton_ = button(ui::LQ("Mirror_GoBack"), 96, 31, ui::theme::ButtonKind::Secondary);
  ui::setIdentifier(goBackButton_, "mirrorGoBackButton");
  QObject::connect(goBackButton_, &QPushButton::clicked,
                   [this] { overlay_.connectSucceed_mirrorGoBackTapped(); });
  row->addWidget(tryAgainButton_);
  row->addWidget(goBackButton_);
  stack->addLayout(row);
  // Without the alignment the row would take the full width and stretch the buttons apart. It can
  // only be set after addLayout, since the stack looks the row up among its own items.
  stack->setAlignment(row, Qt::AlignHCenter);
  stack->addStretch(1);
  return content;
}

void MirrorPermissionPanel::place() {
  // Laid out now so what reads the overlay sees it in place.
  if (overlayView_) layOutNow(overlayView_->window());
}

void MirrorPermissionPanel::refresh() {
  const auto& card = overlay_.card();
  // The model marks the overlay visible for the preview too, so the state has to be checked to
  // keep this card out of the preview's way.
  bool showCard = card.overlayVisible && overlay_.state() != MirrorPermissionOverlay::PreviewActive;
  if (!showCard) {
    // The flow ended (or the preview's own panel took over): the home content returns.
    if (overlayView_) overlayView_->hide();
    // The content is given back only if this panel hid it. Refreshing while no card was up must
    // not reveal content that something else has hidden.
    if (shown_ && hooks_.setMainContentHidden) hooks_.setMainContentHidden(false);
    shown_ = false;
    return;
  }
  connectSucceed_ensureMirrorPermissionUI();
  if (!overlayView_) return;
  // Each text is formatted with the receiver's name. If the hook is missing, an empty name goes
  // through peerNameInSentence like a real one.
  const std::string name =
      ui::peerNameInSentence(hooks_.receiverName ? hooks_.receiverName() : std::string());
  auto text = [&name](const std::string& key) {
    return QString::fromStdString(ui::Localization::format(key, {name}));
  };
  // The card holds one content at a time.
  requesting_->setVisible(card.requesting);
  denied_->setVisible(!card.requesting);
  if (card.requesting) {
    requestingBadge_->setText(text(card.badgeKey));
    waitingSubtitle_->setText(text(card.subtitleKey));
  } else {
    deniedBadge_->setText(text(card.badgeKey));
    // A timed-out request carries no title key, so the title is hidden and its space closes up,
    // leaving the badge and the subtitle.
    deniedTitle_->setVisible(!card.titleFormatKey.empty());
    deniedTitle_->setText(card.titleFormatKey.empty() ? QString() : text(card.titleFormatKey));
    deniedSubtitle_->setText(text(card.subtitleKey));
  }
  // The wrapped texts are as tall as their lines at their fixed widths (a box layout would ask
  // for the height at its own, wider, width).
  for (QLabel* l : {waitingSubtitle_, deniedTitle_, deniedSubtitle_}) {
    // The maximum width is the one fixed at building, 340 for the waiting subtitle and 360 for the
    // denied texts. The height must be recomputed after the texts change, or a longer name that
    // wraps onto another line would be cut off.
    l->setFixedHeight(l->heightForWidth(l->maximumWidth()));
  }
  card_->show();
  if (hooks_.setMainContentHidden) hooks_.setMainContentHidden(true);
  shown_ = true;
  place();
  overlayView_->show();
}

void MirrorPermissionPanel::showToast(const std::string& key) {
  // A toast hook takes over completely; the toast manager is used only without one, and then needs
  // the host as the view to show it in.
  if (hooks_.toast) {
    hooks_.toast(ui::L(key));
    return;
  }
  if (!host_) return;
  korvia::ToastManager::sharedManager().showToastInView(
      host_, korvia::ToastConfig::mirrorDeniedConfigWithText(ui::L(key)));
}

}  // namespace session
