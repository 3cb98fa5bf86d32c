#pragma once

#include "platform/ui/WindowController.h"

class QLabel;

namespace korvia {

class BusyIndicator;

// The small "getting logs" window the connected screen shows while it collects the receiver's
// and this computer's logs: a label and a spinner on white. One per process.
class GetingLogsWindowController : public ui::WindowController {
 public:
  static GetingLogsWindowController& sharedGetingLogsWindow();
  static void resetShared();  // tests
  // Closes the shared window when it exists (a disconnect ends a collection's tip).
  static void closeShared();

  QLabel* getingLogs_tipsLabel() const { return label_; }
  BusyIndicator* getingLogs_tipsCircularIndicator() const { return indicator_; }

  GetingLogsWindowController();
  ~GetingLogsWindowController() override;

 private:
  QLabel* label_ = nullptr;
  BusyIndicator* indicator_ = nullptr;
};

}  // namespace korvia
