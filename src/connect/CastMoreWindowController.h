#pragma once

#include <QPoint>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "link/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvia {

class CastMoreWinOperator {
 public:
  virtual ~CastMoreWinOperator() = default;
  virtual void castMoreConfirmBtnClickAction() = 0;
};

// The multi-receiver picker: the receivers found on the network except the connected one, each
// ticked by address; Confirm hands the choice to the connected screen, which has it written
// into the multi-receiver list (updateListForConfirmClick). One per process.
class CastMoreWindowController : public ui::WindowController {
 public:
  static constexpr int kRowHeight = 56;
  using DeviceListCallback =
      std::function<void(const std::vector<krlink::DevicePtr>& list, int status)>;

  static CastMoreWindowController& sharedCastMoreWindow();
  static void resetShared();
  CastMoreWindowController();
  ~CastMoreWindowController() override;

  // Discovery for the picker (the shared KRDeviceCommand in the application).
  void setDiscovery(std::function<void(DeviceListCallback)> start, std::function<void()> stop);
  void setDelegate(CastMoreWinOperator* d) { delegate_ = d; }
  CastMoreWinOperator* delegate() const { return delegate_; }
  void setNeedReloadUi(bool v) { needReloadUi_ = v; }
  bool isShown() const { return isShown_; }

  void showWindow(QWidget* over = nullptr);
  void closePicker();
  void startSearchDevices();
  void stopDeviceSearch();
  void deviceListDelivered(const std::vector<krlink::DevicePtr>& list, int status);
  void updatList();
  void updateListForConfirmClick();
  void confirmBtnClickAction();
  void toggleSelectionForRow(int row);
  // Focus lost: closes unless the pointer is on the main window's cast-more button (a 40 x 40
  // square at (621, 586) from the window's bottom-left origin, in bottom-left coordinates).
  void afterResignPack(QPoint mouseBottomLeft, QRect mainWindowBottomLeft);
  static bool pointerOnCastMoreButton(QPoint mouseBottomLeft, QRect mainWindowBottomLeft);

  const std::vector<krlink::DevicePtr>& devsListArray() const { return rows_; }
  const std::vector<std::string>& tempSelectedIpArray() const { return ticked_; }
  QPushButton* confirmBtn() const { return confirm_; }
  QAbstractButton* selectButton(int row) const;
  int reloads() const { return reloads_; }

 private:
  void reloadTable();

  QLabel* title_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<QAbstractButton*> selectButtons_;
  std::vector<krlink::DevicePtr> rows_;
  std::vector<std::string> ticked_;
  std::string connectedIp_;
  bool needReloadUi_ = false;
  bool isShown_ = false;
  int reloads_ = 0;
  CastMoreWinOperator* delegate_ = nullptr;
  std::function<void(DeviceListCallback)> startDiscovery_;
  std::function<void()> stopDiscovery_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
