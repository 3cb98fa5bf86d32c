#pragma once

#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

class BusyIndicator;

// Told which page's attempt the connecting tip's Cancel ended (YES: an address attempt, NO: a
// PIN attempt).
class ConnectTipOperator {
 public:
  virtual ~ConnectTipOperator() = default;
  virtual void showDev_cancelButtonClickOperator(bool byIp) {}
  virtual void searchDev_cancelButtonClickOperator(bool byIp) {}
};

// The connecting tip: a label naming the receiver, a turning busy indicator and Cancel. Its Cancel
// identifier names the page and the kind of attempt ("showDev_ByIpConnect", "showDev_ByPinConnect",
// "searchDev_ByIpConnect", "searchDev_ByPinConnect"); any other only closes the tip. Closing it
// posts "showDev_connectTipWindowIsClose" and "searchDev_connectTipWindowIsClose". One per process.
class ConnectTipWindowController : public ui::WindowController {
 public:
  static ConnectTipWindowController& sharedConnectTipWindow();
  static void resetShared();
  ConnectTipWindowController();
  ~ConnectTipWindowController() override;

  QLabel* connectTip_tipLabel() const { return label_; }
  BusyIndicator* connectTip_tipCircularIndicator() const { return spinner_; }
  QPushButton* connectTip_cancelButton() const { return cancel_; }
  void setConnectTipDelegate(ConnectTipOperator* d) { delegate_ = d; }
  ConnectTipOperator* connectTipDelegate() const { return delegate_; }

  void configure(const std::string& label, const std::string& buttonTitle,
                 const std::string& identifier);
  void startSpinner();
  void connectTip_cancelButtonClickAction();

 private:
  QLabel* label_ = nullptr;
  BusyIndicator* spinner_ = nullptr;
  QPushButton* cancel_ = nullptr;
  ConnectTipOperator* delegate_ = nullptr;
  foundation::Observation closeObservation_;
};

}  // namespace korvia
