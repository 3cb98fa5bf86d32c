/*
 * Builds the welcome page on demand, shows the network state on it and passes the user's choices
 * to a delegate. The first view() call creates the widgets, fills in the network status, starts
 * the timer and subscribes to a notification that triggers later refreshes. The timer and the Get
 * Started button both end in autoAdvanceToNextPage(), which only tells the delegate; changing the
 * page is the delegate's work. Until view() has run, the widget pointers are null. The network
 * status comes from a replaceable source, by default a scan of the system's interfaces.
 */
#include "connect/WelcomeViewController.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>

#include "connect/PageBackground.h"
#include "connect/PageStyle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"

namespace korvia {

namespace {

// Room around the Get Started button for its focus ring.
constexpr int kFocusRoom = 4;

QLabel* imageViewNamed(const std::string& name, QWidget* parent) {
  auto* view = new QLabel(parent);
  view->setPixmap(ui::Assets::imageNamed(name));  // a missing image leaves it empty
  // The pixmap is stretched to the label's size, so the layout decides how large the image
  // appears, not the image file.
  view->setScaledContents(true);
  return view;
}

// Remembers where the settings button was last clicked, so the delegate gets that event.
class ClickRecorder : public QObject {
 public:
  // The button is this object's parent and deletes it, which is why buildBottomBar() can create
  // one without keeping a pointer.
  ClickRecorder(QWidget* button, std::function<void(QPointF)> record)
      : QObject(button), record_(std::move(record)) {
    button->installEventFilter(this);
  }
  // A filter sees the release before the button does, so the position is already stored when the
  // button emits clicked and settingsTapped() reads it. The event is passed on; swallowing it
  // would stop the button from working.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      auto* w = static_cast<QWidget*>(watched);
      // Converts from button to window coordinates: a release at (5, 6) on a button whose corner
      // is at (900, 540) in the window is recorded as (905, 546).
      record_(w->mapTo(w->window(), me->position().toPoint()));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(QPointF)> record_;
};

}  // namespace

WelcomeViewController::WelcomeViewController() : networkSource_(systemNetworkStatus) {}

WelcomeViewController::~WelcomeViewController() {
  // The timer and the observer both call back into this object, so they are ended before its
  // members go. The timer is null if the view was never loaded.
  if (autoAdvanceTimer_) autoAdvanceTimer_->invalidate();
  autoAdvanceTimer_.reset();
  locationObservation_.remove();
  // The page goes with its controller, out of whatever window still shows it.
  delete view_.data();
}

QWidget* WelcomeViewController::view() {
  if (!view_) {
    view_ = new PageBackground(nullptr, "brs_ background");  // deleted by the destructor
    view_->setMinimumSize(kWidth, kHeight);
    ui::setIdentifier(view_.data(), "welcomeView");
    view_->resize(kWidth, kHeight);
    // view_ must be set by now: the build step uses it as parent and layout owner, and
    // refreshNetworkStatus() returns early without it.
    viewDidLoad();
    pagestyle::activateLayouts(view_.data());
  }
  return view_.data();
}

void WelcomeViewController::viewDidLoad() {
  // The widgets come first, because the next two lines use the bottom bar and the button's
  // wrapper.
  buildUI();
  refreshNetworkStatus();
  // Hiding the wrapper rather than the button also takes the focus ring's margin out of the
  // column; the spacing above it stays.
  getStartedButtonWrapper_->hide();
  // The time runs from loading, not from showing, so a view() call made well before the page
  // appears uses up part of the delay.
  autoAdvanceTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                  foundation::seconds(kAutoAdvanceSeconds), false,
                                                  [this] { autoAdvanceToNextPage(); });
  locationObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "locationAuthorizeChanged", [this](const foundation::Notification&) {
        // The refresh is queued to the main queue because it changes widgets, whichever thread
        // posted the notification.
        foundation::DispatchQueue::main().async([this] { refreshNetworkStatus(); });
      });
}

void WelcomeViewController::buildUI() {
  QWidget* page = view_.data();
  QWidget* bar = buildBottomBar();
  QWidget* centre = buildCenterContent();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 20, 0, 0);
  layout->setSpacing(0);
  // Only the centre has a stretch factor, so it takes the spare height and the bar stays at the
  // bottom edge.
  layout->addWidget(centre, 1);
  layout->addWidget(bar);
}

QWidget* WelcomeViewController::buildCenterContent() {
  auto* centre = new QWidget(view_.data());
  centre->setObjectName("welcomeCentre");

  auto* logo = new ui::StyledView(centre);  // carries the logo's glow
  logo->setObjectName("welcomeLogo");
  logo->setFixedSize(88, 88);
  heroLogoView_ = imageViewNamed("BriskodColor Icon", logo);
  auto* logoFill = new QVBoxLayout(logo);
  logoFill->setContentsMargins(0, 0, 0, 0);
  logoFill->addWidget(heroLogoView_);
  logo->setShadow(
      ui::Shadow{ui::theme::color(ui::theme::Role::Accent), 0.3, QPointF(0, -4), 14, std::nullopt});

  // The page's greeting is larger than any heading elsewhere: the theme's title font, scaled.
  titleLabel_ = new QLabel(ui::LQ("Welcome_Title"), centre);
  titleLabel_->setObjectName("welcomeTitle");
  ui::theme::styleLabel(titleLabel_, ui::theme::TextStyle::Title);
  // Read back after styleLabel(), so the theme's font is kept apart from the size and weight
  // changed here.
  QFont big = titleLabel_->font();
  big.setPixelSize(32);
  big.setWeight(QFont::Bold);
  titleLabel_->setFont(big);
  titleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_ = new QLabel(ui::LQ("Welcome_Subtitle"), centre);
  subtitleLabel_->setObjectName("welcomeSubtitle");
  ui::theme::styleLabel(subtitleLabel_, ui::theme::TextStyle::Body, ui::theme::Role::TextSecondary);
  QFont sub = subtitleLabel_->font();
  sub.setPixelSize(16);
  subtitleLabel_->setFont(sub);
  subtitleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_->setWordWrap(true);
  // At most two lines, no wider than 580.
  QFontMetrics fm(subtitleLabel_->font());
  // Measured after the final font is set, with 2 pixels of slack against an unwanted wrap. A text
  // 300 wide gets a 302 wide label on one line; one 900 wide is held to 580 and wraps.
  int natural = fm.horizontalAdvance(subtitleLabel_->text()) + 2;
  subtitleLabel_->setFixedWidth(std::min(580, natural));

  // The button stands in a frame with room for its focus ring on every side.
  getStartedButtonWrapper_ = new QWidget(centre);
  getStartedButtonWrapper_->setObjectName("welcomeGetStartedWrapper");
  getStartedButton_ = new QPushButton(ui::LQ("Welcome_GetStartedButton"), getStartedButtonWrapper_);
  ui::setIdentifier(getStartedButton_, "welcomeGetStarted");
  ui::theme::styleButton(getStartedButton_, ui::theme::ButtonKind::Primary);
  getStartedButton_->setFixedSize(165, 46);
  getStartedButton_->setCursor(Qt::PointingHandCursor);
  ui::markKeyboardFocus(getStartedButton_);
  auto* buttonFrame = new QVBoxLayout(getStartedButtonWrapper_);
  buttonFrame->setContentsMargins(kFocusRoom, kFocusRoom, kFocusRoom, kFocusRoom);
  buttonFrame->addWidget(getStartedButton_);
  QObject::connect(getStartedButton_, &QPushButton::clicked, [this] { getStartedTapped(); });

  auto* column = new QVBoxLayout(centre);
  column->setContentsMargins(24, 0, 24, 0);
  column->setSpacing(0);
  // This stretch and the one at the end share the spare height equally, which keeps the column
  // vertically centred.
  column->addStretch();
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(3);
  column->addWidget(titleLabel_, 0, Qt::AlignHCenter);
  column->addSpacing(10);
  column->addWidget(subtitleLabel_, 0, Qt::AlignHCenter);
  // The wrapper adds 4 pixels above the button, so 24 here leaves a visible gap of 28.
  column->addSpacing(28 - kFocusRoom);
  column->addWidget(getStartedButtonWrapper_, 0, Qt::AlignHCenter);
  column->addStretch();
  return centre;
}

QWidget* WelcomeViewController::buildBottomBar() {
  auto* bar = new ui::BottomBar(view_.data());
  bottomBar_ = bar;
  settingsButton_ = qobject_cast<QPushButton*>(bar->gearButton());
  ui::setIdentifier(settingsButton_, "welcomeSettings");
  networkLabel_ = bar->networkLabel();
  wifiIconView_ = bar->networkIcon();
  QObject::connect(settingsButton_, &QPushButton::clicked, [this] { settingsTapped(); });
  new ClickRecorder(settingsButton_, [this](QPointF p) { lastSettingsClick_ = p; });
  return bar;
}

void WelcomeViewController::refreshNetworkStatus() {
  if (!view_) return;
  // With an empty source the default status is used, which shows as not connected.
  NetworkStatus status = networkSource_ ? networkSource_() : NetworkStatus{};
  using Network = ui::BottomBar::Network;
  if (!status.connected) {
    bottomBar_->setNetwork(Network::None, {});
  } else if (status.wired) {
    bottomBar_->setNetwork(Network::Wired, ui::LQ("Welcome_EthernetConnected"));
  } else {
    // The default source never fills in a network name, so a wireless link found by it shows the
    // general text.
    bottomBar_->setNetwork(Network::WiFi, status.ssid.empty()
                                              ? ui::LQ("Welcome_WiFiConnected")
                                              : QString::fromStdString(status.ssid));
  }
}

void WelcomeViewController::autoAdvanceToNextPage() {
  if (delegate_) delegate_->welcomeViewControllerDidTapGetStarted(*this);
}

void WelcomeViewController::getStartedTapped() {
  auto& d = foundation::UserDefaults::standard();
  // Stored before the delegate is told, so a delegate that reads the setting already finds it
  // true. The timer's path does not set it.
  d.setBool("hasTappedGetStarted", true);
  d.synchronize();
  autoAdvanceToNextPage();
}

void WelcomeViewController::settingsTapped() {
  if (!delegate_) return;
  WelcomeEvent event;
  // Activation from the keyboard records no mouse release; the event then keeps its defaults, (18,
  // 18) and madeUp true.
  if (lastSettingsClick_) {
    event.locationInWindow = *lastSettingsClick_;
    event.madeUp = false;
    // Each recorded position is used once, so a later keyboard activation does not report an old
    // click.
    lastSettingsClick_.reset();
  }
  delegate_->welcomeViewControllerDidTapSettings(*this, event);
}

// Wireless wins when both kinds are up: loopback, a cable and Wi-Fi all up give connected true and
// wired false. With the cable and loopback alone, wired is true; with loopback alone, both are
// false.
WelcomeViewController::NetworkStatus WelcomeViewController::networkStatusOf(
    const std::vector<InterfaceState>& interfaces) {
  NetworkStatus status;
  bool wifi = false;
  bool other = false;
  for (const auto& i : interfaces) {
    if (!i.up || i.loopback) continue;
    (i.wireless ? wifi : other) = true;
  }
  status.connected = wifi || other;
  status.wired = !wifi && other;
  return status;
}

WelcomeViewController::NetworkStatus WelcomeViewController::systemNetworkStatus() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Frees the list on every way out, including an exception while the states are collected.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  std::vector<InterfaceState> states;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The list has one entry per address, and an entry may have no address at all. Only IPv4
    // entries count, so an interface with just an IPv6 address is left out. An interface listed
    // twice does no harm, since networkStatusOf() only notes that a kind was seen.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    // The kernel marks a wireless interface with these entries in its class folder.
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / a->ifa_name;
    // The error_code overloads don't throw on a failed lookup; the interface then counts as not
    // wireless.
    const bool wireless = std::filesystem::exists(dir / "wireless", ec) ||
                          std::filesystem::exists(dir / "phy80211", ec);
    states.push_back({(a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, wireless});
  }
  return networkStatusOf(states);
}

}  // namespace korvia
