#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "connect/DeviceInformation.h"
#include "shell/ButtonExpand.h"
#include "shell/TextFieldExpand.h"
#include "shell/pagemenu/KRPageMenu.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace ui {
class BottomBar;
class FlipBook;
}  // namespace ui

namespace korvia {

class ConnectionLostNotice;

class ConnectFlow;
class ConnectFlowWindows;
class PinOrIpFormatter;
class SuggestionPopUpList;

// The IP/PIN entry page: shown while no receiver is listed. A searching animation, the network
// lines and a search bar for a receiver's IPv4 address or its 6- or 8-character PIN. Its
// connect goes through the list page's connect flow, shown with this page's windows.
class SearchDeviceViewController : public TextFieldExpandOperator, public ButtonExpandOperator {
 public:
  SearchDeviceViewController();
  ~SearchDeviceViewController() override;
  SearchDeviceViewController(const SearchDeviceViewController&) = delete;
  SearchDeviceViewController& operator=(const SearchDeviceViewController&) = delete;

  // The shared connect flow and this page's windows for it (set by the list page).
  void setConnectFlow(ConnectFlow* flow, ConnectFlowWindows* windows) {
    flow_ = flow;
    windows_ = windows;
  }
  void setSettingsHandler(std::function<void(QWidget* anchor)> h) { settings_ = std::move(h); }
  // The History button opens the connection history (the list page's history page).
  void setHistoryHandler(std::function<void()> h) { history_ = std::move(h); }
  QPushButton* searchDev_historyButton() const { return historyButton_; }

  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  QLabel* searchDev_gif() const { return gif_; }
  QLabel* searchDev_netTipTitle() const { return netTipTitle_; }
  QLabel* searchDev_currentNetTip() const { return currentNetTip_; }
  QLabel* searchDev_currentNet() const { return currentNet_; }
  TextFieldExpand* searchDev_ipOrPinEdit() const { return field_; }
  QPushButton* searchDev_ipOrPinButton() const { return connectButton_; }
  QLabel* searchDev_InputEmptyTip() const { return emptyTip_; }
  // The word that a connection was lost, kept while this page is shown in the list page's
  // stead; `dismissed` runs when the user dismisses it here.
  void showConnectionLost(const std::string& text, std::function<void()> dismissed);
  void hideConnectionLost();
  QLabel* searchDev_connectionLostLabel() const;
  QPushButton* searchDev_connectionLostDismissButton() const;
  QWidget* briskoSearchContainer() const { return searchContainer_; }
  ui::FlipBook* flipBook() const { return flipBook_.get(); }
  // The suggestions from the typed-address history under the field.
  SuggestionPopUpList* searchDevice_autoComplete() const { return autoComplete_.get(); }
  const std::vector<DeviceInformation>& fiveConnectedIP() const { return fiveConnectedIP_; }

  // Network lines: with a network the title and the current network; without, "NoWifi" in red
  // and the lines hidden.
  void showNetwork(bool hasNetwork, const std::string& networkName);
  void setBriskoIpOrPinSearchVisible(bool visible);
  // Before the page is shown by another page: tip hidden, field emptied.
  void prepareToShow();
  void startAnimation();
  void stopAnimation();

  void packIpOrPinConnect();
  void search_EnterKeyIsUpOperator(int keyCode) override;
  void search_becomeFirstResponderOperator() override;
  void search_resignFirstResponderOperator() override;
  // The first click after the field takes the focus opens the suggestions, newest first.
  void search_TextFieldMouseDownOperator(QPointF location) override;
  // A picked suggestion connects through the flow (its lock-out check included).
  void suggestionSelected(const DeviceInformation& item);
  void searchView_buttonExpand_mouseDownOperator(QPointF location) override;
  void controlTextDidChange();

 private:
  void build();

  QPointer<QWidget> view_;
  // The page's menu (log export, About, rename, cast requests, aspect, touch back).
  std::unique_ptr<KRPageMenu> pageMenu_;
  QLabel* gif_ = nullptr;
  QLabel* netTipTitle_ = nullptr;
  QLabel* currentNetTip_ = nullptr;
  QLabel* currentNet_ = nullptr;
  QWidget* searchContainer_ = nullptr;
  TextFieldExpand* field_ = nullptr;
  QPushButton* connectButton_ = nullptr;
  QLabel* emptyTip_ = nullptr;
  ConnectionLostNotice* lostNotice_ = nullptr;
  QAbstractButton* settingsButton_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  PinOrIpFormatter* formatter_ = nullptr;
  std::string tmpEditVal_;
  bool isEditFirstResponser_ = false;
  std::vector<DeviceInformation> fiveConnectedIP_;
  std::unique_ptr<SuggestionPopUpList> autoComplete_;
  std::unique_ptr<ui::FlipBook> flipBook_;
  ConnectFlow* flow_ = nullptr;
  ConnectFlowWindows* windows_ = nullptr;
  std::function<void(QWidget*)> settings_;
  std::function<void()> history_;
  QPushButton* historyButton_ = nullptr;
};

}  // namespace korvia
