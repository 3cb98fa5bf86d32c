#include "connect/WelcomeViewController.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <filesystem>

#include "connect/BriskoWelcomeBottomBarView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/ConstraintLayout.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "platform/ui/StyledView.h"

namespace korvia {

namespace {

using ui::Attribute;
using L = ui::ConstraintLayout;

QColor rgb255(int r, int g, int b, double a = 1.0) {
  QColor c(r, g, b);
  c.setAlphaF(float(a));
  return c;
}

QFont systemFont(int size, QFont::Weight weight) {
  QFont f;
  f.setPixelSize(size);
  f.setWeight(weight);
  return f;
}

QLabel* imageViewNamed(const std::string& name, QWidget* parent) {
  auto* view = new QLabel(parent);
  view->setPixmap(ui::Assets::imageNamed(name));  // a missing image leaves it empty
  view->setScaledContents(true);
  return view;
}

QLabel* labelWithString(const QString& text, int pixelSize, QFont::Weight weight,
                        const QColor& color, QWidget* parent) {
  return ui::textLabel(parent, text, pixelSize, weight, color,
                       {.alignment = Qt::AlignCenter, .interactive = false});
}

// Remembers where the settings button was last clicked, so the delegate gets that event.
class ClickRecorder : public QObject {
 public:
  ClickRecorder(QWidget* button, std::function<void(QPointF)> record)
      : QObject(button), record_(std::move(record)) {
    button->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      auto* w = static_cast<QWidget*>(watched);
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
  if (autoAdvanceTimer_) autoAdvanceTimer_->invalidate();
  autoAdvanceTimer_.reset();
  locationObservation_.remove();
  // The page goes with its controller, out of whatever window still shows it.
  delete view_.data();
}

QWidget* WelcomeViewController::view() {
  if (!view_) {
    view_ = new QWidget();  // deleted by the destructor
    ui::setIdentifier(view_.data(), "welcomeView");
    view_->resize(kWidth, kHeight);
    viewDidLoad();
  }
  return view_.data();
}

void WelcomeViewController::viewDidLoad() {
  buildUI();
  refreshNetworkStatus();
  getStartedButtonWrapper_->hide();
  autoAdvanceTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                  foundation::seconds(kAutoAdvanceSeconds), false,
                                                  [this] { autoAdvanceToNextPage(); });
  locationObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "locationAuthorizeChanged", [this](const foundation::Notification&) {
        foundation::DispatchQueue::main().async([this] { refreshNetworkStatus(); });
      });
}

void WelcomeViewController::buildUI() {
  QWidget* page = view_.data();
  page->setAttribute(Qt::WA_TranslucentBackground);
  backgroundView_ = imageViewNamed("brs_ background", page);
  QWidget* bar = buildBottomBar();
  QWidget* centre = buildCenterContent();
  backgroundView_->lower();
  auto layout = std::make_shared<L>(page);
  layout->fill(backgroundView_, page);
  layout->add({L::equal(bar, Attribute::Leading, page), L::equal(bar, Attribute::Trailing, page),
               L::equal(bar, Attribute::Bottom, page), L::fixed(bar, Attribute::Height, 36),
               L::equal(centre, Attribute::Top, page, 20),
               L::equal(centre, Attribute::Leading, page),
               L::equal(centre, Attribute::Trailing, page),
               L::equal(centre, Attribute::Bottom, bar, Attribute::Top)});
  L::keepApplied(layout);
}

QWidget* WelcomeViewController::buildCenterContent() {
  auto* centre = new QWidget(view_.data());
  auto* outer = new ui::StackView(ui::StackView::Orientation::Vertical, centre);
  outer->setSpacing(28);

  auto* logo = new ui::StyledView(outer);  // carries the logo's blue glow
  heroLogoView_ = imageViewNamed("BriskodColor Icon", logo);
  heroLogoView_->setGeometry(0, 0, 88, 88);
  logo->setShadow(ui::Shadow{rgb255(38, 102, 217), 0.3, QPointF(0, -4), 14, std::nullopt});
  outer->addArrangedSubview(logo);
  outer->setItemSize(logo, QSize(88, 88));
  outer->setCustomSpacing(3, logo);

  auto* text = new ui::StackView(ui::StackView::Orientation::Vertical, outer);
  text->setSpacing(10);
  titleLabel_ = labelWithString(ui::LQ("Welcome_Title"), 32, QFont::Bold, rgb255(26, 30, 33), text);
  subtitleLabel_ =
      labelWithString(ui::LQ("Welcome_Subtitle"), 16, QFont::Normal, rgb255(140, 150, 157), text);
  subtitleLabel_->setWordWrap(true);
  text->addArrangedSubview(titleLabel_);
  text->addArrangedSubview(subtitleLabel_);
  // At most two lines, no wider than 580.
  QFontMetrics fm(subtitleLabel_->font());
  int natural = fm.horizontalAdvance(subtitleLabel_->text()) + 2;
  int width = std::min(580, natural);
  QRect bound = fm.boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap | Qt::AlignCenter,
                                subtitleLabel_->text());
  text->setItemSize(subtitleLabel_, QSize(width, std::min(bound.height(), 2 * fm.lineSpacing())));
  outer->addArrangedSubview(text);

  getStartedButtonWrapper_ = new QWidget(outer);
  auto* buttonBackground = imageViewNamed("getstartBG", getStartedButtonWrapper_);
  buttonBackground->setGeometry(0, 0, 165, 46);
  getStartedButton_ = new QPushButton(ui::LQ("Welcome_GetStartedButton"), getStartedButtonWrapper_);
  ui::setIdentifier(getStartedButton_, "welcomeGetStarted");
  getStartedButton_->setFlat(true);
  getStartedButton_->setFont(systemFont(15, QFont::Medium));
  getStartedButton_->setStyleSheet("color: white; background: transparent; border: none;");
  getStartedButton_->setGeometry(0, 0, 165, 46);
  QObject::connect(getStartedButton_, &QPushButton::clicked, [this] { getStartedTapped(); });
  outer->addArrangedSubview(getStartedButtonWrapper_);
  outer->setItemSize(getStartedButtonWrapper_, QSize(165, 46));

  auto layout = std::make_shared<L>(centre);
  layout->add({L::equal(outer, Attribute::CenterX, centre),
               L::equal(outer, Attribute::CenterY, centre),
               L::atMost(outer, Attribute::Width, 640)});
  L::keepApplied(layout);
  return centre;
}

QWidget* WelcomeViewController::buildBottomBar() {
  auto* bar = new BriskoWelcomeBottomBarView(view_.data());
  bottomBar_ = bar;
  auto* divider = new ui::StyledView(bar);
  divider->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0.65f));

  auto* group = new ui::StackView(ui::StackView::Orientation::Horizontal, bar);
  auto* dot = new ui::StyledView(group);
  dot->setBackgroundColor(rgb255(23, 191, 117));
  dot->setCornerRadius(4);
  networkDotView_ = dot;
  group->addArrangedSubview(dot);
  group->setItemSize(dot, QSize(8, 8));
  group->setCustomSpacing(6, dot);
  networkLabel_ = labelWithString(ui::LQ("Welcome_NotConnected"), 11, QFont::Medium,
                                  rgb255(140, 150, 157), group);
  networkLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  group->addArrangedSubview(networkLabel_);
  group->setCustomSpacing(8, networkLabel_);
  wifiIconView_ = imageViewNamed("briskod_Wifi", group);
  group->addArrangedSubview(wifiIconView_);
  group->setItemSize(wifiIconView_, QSize(24, 24));

  settingsButton_ = new QPushButton(bar);
  ui::setIdentifier(settingsButton_, "welcomeSettings");
  settingsButton_->setFlat(true);
  settingsButton_->setIcon(QIcon(ui::Assets::imageNamed("ic_setting_normal")));
  settingsButton_->setIconSize(QSize(24, 24));
  settingsButton_->setStyleSheet("border: none; background: transparent;");
  settingsButton_->setCursor(Qt::PointingHandCursor);
  ui::markKeyboardFocus(settingsButton_);
  QObject::connect(settingsButton_, &QPushButton::clicked, [this] { settingsTapped(); });
  new ClickRecorder(settingsButton_, [this](QPointF p) { lastSettingsClick_ = p; });

  auto layout = std::make_shared<L>(bar);
  layout->add({L::equal(divider, Attribute::Top, bar), L::equal(divider, Attribute::Leading, bar),
               L::equal(divider, Attribute::Trailing, bar), L::fixed(divider, Attribute::Height, 1),
               L::equal(group, Attribute::CenterX, bar), L::equal(group, Attribute::CenterY, bar),
               L::equal(settingsButton_, Attribute::Trailing, bar, -16),
               L::equal(settingsButton_, Attribute::CenterY, bar),
               L::fixed(settingsButton_, Attribute::Width, 24),
               L::fixed(settingsButton_, Attribute::Height, 24)});
  L::keepApplied(layout);
  return bar;
}

void WelcomeViewController::refreshNetworkStatus() {
  if (!view_) return;
  NetworkStatus status = networkSource_ ? networkSource_() : NetworkStatus{};
  if (status.connected) {
    if (status.wired) {
      networkLabel_->setText(ui::LQ("Welcome_EthernetConnected"));
    } else {
      networkLabel_->setText(status.ssid.empty() ? ui::LQ("Welcome_WiFiConnected")
                                                 : QString::fromStdString(status.ssid));
    }
    wifiIconView_->setPixmap(
        ui::Assets::imageNamed(status.wired ? "briskod_Ethernet" : "briskod_Wifi"));
    networkLabel_->show();
    networkDotView_->show();
    static_cast<ui::StyledView*>(networkDotView_)->setBackgroundColor(rgb255(23, 191, 117));
    wifiIconView_->show();
  } else {
    networkLabel_->hide();
    networkDotView_->hide();
    wifiIconView_->hide();
  }
  // The group's width follows what it shows.
  if (auto* group = dynamic_cast<ui::StackView*>(networkLabel_->parentWidget())) {
    group->updateGeometry();
    group->resize(group->sizeHint());
    group->layoutItems();
    if (QWidget* bar = group->parentWidget()) {
      group->move((bar->width() - group->width()) / 2, (bar->height() - group->height()) / 2);
    }
  }
}

void WelcomeViewController::autoAdvanceToNextPage() {
  if (delegate_) delegate_->welcomeViewControllerDidTapGetStarted(*this);
}

void WelcomeViewController::getStartedTapped() {
  auto& d = foundation::UserDefaults::standard();
  d.setBool("hasTappedGetStarted", true);
  d.synchronize();
  autoAdvanceToNextPage();
}

void WelcomeViewController::settingsTapped() {
  if (!delegate_) return;
  WelcomeEvent event;
  if (lastSettingsClick_) {
    event.locationInWindow = *lastSettingsClick_;
    event.madeUp = false;
    lastSettingsClick_.reset();
  }
  delegate_->welcomeViewControllerDidTapSettings(*this, event);
}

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
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  std::vector<InterfaceState> states;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    // The kernel marks a wireless interface with these entries in its class folder.
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / a->ifa_name;
    const bool wireless = std::filesystem::exists(dir / "wireless", ec) ||
                          std::filesystem::exists(dir / "phy80211", ec);
    states.push_back({(a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, wireless});
  }
  return networkStatusOf(states);
}

}  // namespace korvia
