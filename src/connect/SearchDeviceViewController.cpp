/*
 * Builds the address and PIN entry page on first use and hands what the user types or picks to a
 * connect flow it does not own. The page is made by the first view() call; its labels, field and
 * buttons are Qt children of that page, while the flip book and the suggestion list are held here.
 * Typing runs through controlTextDidChange(), which keeps tmpEditVal_ in step with the field and
 * refilters the stored addresses in fiveConnectedIP_. Connecting sets this page's windows as the
 * flow's presenter first, because the list page uses the same flow with windows of its own.
 */
#include "connect/SearchDeviceViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "connect/AddressSuggestions.h"
#include "connect/ConnectFlow.h"
#include "connect/ConnectFlowWindows.h"
#include "connect/ConnectionLostNotice.h"
#include "connect/PageBackground.h"
#include "connect/PageStyle.h"
#include "connect/PinOrIpFormatter.h"
#include "connect/SuggestionPopUpList.h"
#include "link/KorviaGlobal.h"
#include "link/store/KRHistoryStore.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/FlipBook.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"

namespace korvia {

SearchDeviceViewController::SearchDeviceViewController() = default;

// The flip book and the suggestion list were given widgets of the page, so they go before the page
// does. A page that has a parent is left for that parent to delete, and the QPointer is null if
// the page is gone already.
SearchDeviceViewController::~SearchDeviceViewController() {
  flipBook_.reset();
  autoComplete_.reset();
  if (view_ && !view_->parent()) delete view_.data();
}

QWidget* SearchDeviceViewController::view() {
  if (!view_) build();
  return view_;
}

void SearchDeviceViewController::build() {
  using ui::theme::ButtonKind;
  using ui::theme::Role;
  using ui::theme::TextStyle;
  auto* page = new PageBackground;
  // Set before the rest is built: showNetwork() at the end of build() calls view(), which would
  // start a second build if view_ were still null.
  view_ = page;
  ui::setIdentifier(page, "SearchDeviceView");
  pageMenu_ = KRPageMenu::attachAsContextMenu(KRPageMenu::Screen::IpPin, page);
  page->resize(960, 576);
  page->setMinimumSize(960, 576);

  gif_ = new QLabel(page);
  gif_->setObjectName("searchDev_searchGif");
  gif_->setAlignment(Qt::AlignCenter);
  gif_->setFixedSize(120, 120);
  auto frames = pagestyle::searchingFrames();
  // Shows the first frame as a still picture until startAnimation() runs the flip book. front()
  // needs at least one frame in the set.
  gif_->setPixmap(frames.front());
  flipBook_ = std::make_unique<ui::FlipBook>(gif_, frames, foundation::seconds(0.25));

  netTipTitle_ = new QLabel(ui::LQ("SearchDevice_NetTipTitle"), page);
  netTipTitle_->setObjectName("searchDev_netTipTitle");
  ui::theme::styleLabel(netTipTitle_, TextStyle::Title, Role::Text);
  netTipTitle_->setAlignment(Qt::AlignCenter);
  currentNetTip_ = new QLabel(page);
  currentNetTip_->setObjectName("searchDev_currentNetTip");
  // The line carries a network name from outside the program; as plain text, markup in that name
  // is shown as typed instead of being rendered.
  currentNetTip_->setTextFormat(Qt::PlainText);
  ui::theme::styleLabel(currentNetTip_, TextStyle::Body, Role::Text);
  currentNetTip_->setAlignment(Qt::AlignCenter);
  currentNet_ = new QLabel(ui::LQ("SearchDevice_CurrentNet"), page);
  currentNet_->setObjectName("searchDev_currentNet");
  ui::theme::styleLabel(currentNet_, TextStyle::Caption, Role::TextSecondary);
  currentNet_->setAlignment(Qt::AlignCenter);

  auto* container = new ui::StyledView(page);
  container->setObjectName("searchDev_searchBox");
  pagestyle::card(container, ui::theme::kRadiusM, 0.05, 8);
  container->setFixedSize(460, 44);
  searchContainer_ = container;
  field_ = new TextFieldExpand(container);
  ui::setIdentifier(field_, "searchDeviceIpOrPinEdit");
  formatter_ = setUpAddressField(field_, this);
  connectButton_ = new QPushButton(ui::LQ("ShowDevice_ConnectButton"), container);
  ui::setIdentifier(connectButton_, "searchDev_ipOrPinButton");
  ui::theme::styleButton(connectButton_, ButtonKind::Primary);
  connectButton_->setFixedSize(88, 30);
  auto* bar = new QHBoxLayout(container);
  // Margin and field inset together come to 14 on the left. Top and bottom leave 44 - 7 - 7 = 30,
  // exactly the button's height.
  bar->setContentsMargins(14 - kAddressFieldTextInset, 7, 7, 7);
  bar->addWidget(field_, 1);
  bar->addWidget(connectButton_);
  ui::markKeyboardFocus(field_);
  ui::markKeyboardFocus(connectButton_);

  emptyTip_ = new QLabel(ui::LQ("InputEmptyTipContext"), page);
  emptyTip_->setObjectName("searchDev_InputEmptyTip");
  ui::theme::styleLabel(emptyTip_, TextStyle::Caption, Role::Danger);
  emptyTip_->setAlignment(Qt::AlignCenter);
  emptyTip_->hide();

  // The bottom bar: the network, the history link, the gear.
  bottomBar_ = new ui::BottomBar(page);
  settingsButton_ = bottomBar_->gearButton();
  ui::setIdentifier(settingsButton_, "searchViewSetButton");
  QObject::connect(settingsButton_, &QAbstractButton::clicked,
                   [this] { searchView_buttonExpand_mouseDownOperator({}); });
  historyButton_ = new QPushButton(ui::LQ("ShowDevice_HistoryAboveButton"));
  ui::setIdentifier(historyButton_, "searchDev_historyButton");
  ui::theme::styleButton(historyButton_, ButtonKind::Link);
  bottomBar_->addTrailing(historyButton_);
  ui::markKeyboardFocus(historyButton_);
  QObject::connect(historyButton_, &QPushButton::clicked, [this] {
    // The handler is read at click time, so it can be set after the page is built; without one the
    // click does nothing.
    if (history_) history_();
  });

  auto* column = new QVBoxLayout;
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(0);
  // Spare height is shared 2 to 3 between this stretch and the one at the end, so 100 spare pixels
  // put about 40 above the content and 60 below it.
  column->addStretch(2);
  column->addWidget(gif_, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  column->addWidget(netTipTitle_);
  column->addSpacing(4);
  column->addWidget(currentNetTip_);
  column->addSpacing(2);
  column->addWidget(currentNet_);
  column->addSpacing(24);
  column->addWidget(container, 0, Qt::AlignHCenter);
  column->addWidget(emptyTip_);
  lostNotice_ = new ConnectionLostNotice(page, "searchDev_connectionLostLabel",
                                         "searchDev_connectionLostDismiss");
  // Under the search box, as wide as it. In a row of its own, so the column asks the notice's
  // height for the notice's own width: a word that wraps gets the lines it needs.
  lostNotice_->setFixedWidth(container->width());
  auto* noticeRow = new QHBoxLayout;
  noticeRow->addStretch();
  noticeRow->addWidget(lostNotice_);
  noticeRow->addStretch();
  column->addLayout(noticeRow);
  column->addStretch(3);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  pageLayout->addLayout(column, 1);
  pageLayout->addWidget(bottomBar_);
  // Tab follows the page top to bottom, left to right: the history link stands left of the gear.
  QWidget::setTabOrder(field_, connectButton_);
  QWidget::setTabOrder(connectButton_, historyButton_);
  QWidget::setTabOrder(historyButton_, settingsButton_);

  autoComplete_ = std::make_unique<SuggestionPopUpList>(page, container);
  autoComplete_->setSelectionHandler(
      [this](const DeviceInformation& item) { suggestionSelected(item); });

  QObject::connect(connectButton_, &QPushButton::clicked, [this] { packIpOrPinConnect(); });
  // textEdited fires for the user's edits and not for setText() or clear(), so the texts this
  // class sets itself do not come back into controlTextDidChange().
  QObject::connect(field_, &QLineEdit::textEdited, [this] { controlTextDidChange(); });
  // Runs once the labels and the bottom bar exist, since it writes to them.
  showNetwork(krlink::KorviaGlobal::isConnectWIFI(), krlink::KorviaGlobal::getCurrentSSID());
  pagestyle::activateLayouts(page);
}

void SearchDeviceViewController::showNetwork(bool hasNetwork, const std::string& networkName) {
  // On a page not yet built, this first fills the lines from the current network; the arguments
  // then replace that.
  view();
  using ui::theme::Role;
  if (hasNetwork) {
    netTipTitle_->setText(ui::LQ("SearchDevice_NetTipTitle"));
    ui::setTextColour(netTipTitle_, ui::theme::color(Role::Text));
    currentNetTip_->setText(ui::LQ("SearchDevice_CurrentNetTip") +
                            ui::peerLine(networkName, ui::kPeerLineInSentence));
    currentNetTip_->show();
    currentNet_->show();
    // Three cases: "Ethernet" gives the wired icon, another name gives the Wi-Fi icon with that
    // name, and an empty name gives the Wi-Fi icon with a general text in place of the name.
    bottomBar_->setNetwork(
        networkName == "Ethernet" ? ui::BottomBar::Network::Wired : ui::BottomBar::Network::WiFi,
        networkName.empty() ? ui::LQ("Welcome_WiFiConnected")
                            : QString::fromStdString(networkName));
  } else {
    netTipTitle_->setText(ui::LQ("NoWifi"));
    ui::setTextColour(netTipTitle_, ui::theme::color(Role::Danger));
    currentNetTip_->hide();
    currentNet_->hide();
    bottomBar_->setNetwork(ui::BottomBar::Network::None, {});
  }
}

// The field and the button get the same flag as their container, because a child hidden on its own
// stays hidden when its parent is shown again.
void SearchDeviceViewController::setBriskoIpOrPinSearchVisible(bool visible) {
  view();
  searchContainer_->setVisible(visible);
  field_->setVisible(visible);
  connectButton_->setVisible(visible);
}

void SearchDeviceViewController::showConnectionLost(const std::string& text,
                                                    std::function<void()> dismissed) {
  // Builds the page if needed, so the notice is already there when the page is first shown.
  view();
  lostNotice_->setOnDismiss(std::move(dismissed));
  lostNotice_->say(text);
}

void SearchDeviceViewController::hideConnectionLost() {
  // Does not build the page: before it exists there is no notice to clear.
  if (lostNotice_) lostNotice_->clear();
}

QLabel* SearchDeviceViewController::searchDev_connectionLostLabel() const {
  return lostNotice_ ? lostNotice_->label() : nullptr;
}

QPushButton* SearchDeviceViewController::searchDev_connectionLostDismissButton() const {
  return lostNotice_ ? lostNotice_->dismissButton() : nullptr;
}

void SearchDeviceViewController::prepareToShow() {
  view();
  autoComplete_->close();
  emptyTip_->hide();
  field_->clear();
  // clear() on the field emits no textEdited, so the remembered text is emptied by hand. Otherwise
  // an edit during the next attempt could bring the old text back.
  tmpEditVal_.clear();
}

void SearchDeviceViewController::startAnimation() {
  view();
  // Stopping first lets a call made while the animation runs start it over.
  flipBook_->stop();
  flipBook_->start();
}

// The list page calls this whenever it comes to the front, even if this page was never built,
// hence the checks.
void SearchDeviceViewController::stopAnimation() {
  if (flipBook_) flipBook_->stop();
  // Leaving the page closes its suggestions.
  if (autoComplete_) autoComplete_->close();
}

void SearchDeviceViewController::controlTextDidChange() {
  // While an attempt runs its text stays as it was.
  if (flow_ && flow_->isAttemptInProgress()) {
    field_->setText(QString::fromStdString(tmpEditVal_));
    return;
  }
  // Hidden before the text is judged, so an edit that is refused just below still takes the tip
  // away.
  emptyTip_->hide();
  if (!PinOrIpFormatter::acceptTypedText(field_, tmpEditVal_)) return;
  // The suggestions follow the text: every stored address for an empty field, else those that
  // begin with it.
  autoComplete_->showItems(suggestions::matching(fiveConnectedIP_, field_->text().toStdString()));
}

// Arms a one-time flag: the next mouse press in the field opens the suggestions and clears it, so
// further clicks under the same focus do not open them again.
void SearchDeviceViewController::search_becomeFirstResponderOperator() {
  isEditFirstResponser_ = true;
}

void SearchDeviceViewController::search_resignFirstResponderOperator() {
  isEditFirstResponser_ = false;
  // With an empty field the tip stays, as what it says still holds.
  if (!field_->text().isEmpty()) emptyTip_->hide();
  autoComplete_->close();
}

void SearchDeviceViewController::search_TextFieldMouseDownOperator(QPointF) {
  if (!isEditFirstResponser_) return;
  isEditFirstResponser_ = false;
  // A fresh copy is read from the store at each such opening. Typing filters this copy, so an
  // address stored later appears after the next opening.
  fiveConnectedIP_ =
      suggestions::fromHistory(krlink::KRHistoryStore::realm_selectAll_connectByIp());
  autoComplete_->showItems(fiveConnectedIP_);
}

void SearchDeviceViewController::suggestionSelected(const DeviceInformation& item) {
  // The list page's controller takes the flow away when it is destroyed, so this page may outlive
  // it; without a flow a pick does nothing.
  if (!flow_) return;
  if (windows_) flow_->setPresenter(*windows_);
  flow_->setTipPrefix("searchDev");
  field_->setText(QString::fromStdString(item.deviceIP));
  // setText() does not go through controlTextDidChange(), so the remembered text is set by hand,
  // and before the attempt starts: an edit during the attempt then puts this address back.
  tmpEditVal_ = item.deviceIP;
  flow_->connectSuggestion(item);
}

void SearchDeviceViewController::packIpOrPinConnect() {
  if (autoComplete_) autoComplete_->close();
  if (!flow_) return;
  if (windows_) flow_->setPresenter(*windows_);
  flow_->setTipPrefix("searchDev");
  // Upper case makes a PIN typed as "ab12cd" go out as "AB12CD"; digits and dots stay as they are.
  flow_->packIpOrPinConnect(field_->text().toUpper().toStdString());
}

void SearchDeviceViewController::search_EnterKeyIsUpOperator(int keyCode) {
  if (keyCode == TextFieldExpand::kReturnKeyCode) packIpOrPinConnect();
}

void SearchDeviceViewController::searchView_buttonExpand_mouseDownOperator(QPointF) {
  // The gear button goes along as the anchor for whatever the handler opens; the click position is
  // not used.
  if (settings_) settings_(settingsButton_);
}

}  // namespace korvia
