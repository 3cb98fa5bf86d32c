#pragma once

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;
class QTextBrowser;

namespace korvia {

// The update dialog: the release notes with Update Now and Cancel. Its origin says who opened
// it: 0 the automatic check at start-up, 1 the About window.
//   Update Now: posts "app_KorviaStartUpdate" (origin 0) or "KorviaStartUpdate" (origin 1),
//   closes, then posts "stopMirrorToHost".
//   Cancel: closes; for origin 0 the time is stored under "ReqUpdateTimeRemain", which keeps
//   the automatic dialog away for three days.
class UpdateDetailDialog : public ui::WindowController {
 public:
  static constexpr const char* kSnoozeKey = "ReqUpdateTimeRemain";
  static constexpr double kSnoozeSeconds = 259200.0;  // three days

  // Whether the automatic dialog may show at now (seconds since 1970), given the time the
  // user last cancelled it (absent counts as 0). elapsed receives the seconds since then.
  static bool automaticDialogAllowed(double now, double lastCancel, double* elapsed = nullptr);

  UpdateDetailDialog();
  ~UpdateDetailDialog() override;

  // Shows the window with the origin (0 or 1), at the floating level.
  void showWindow(int origin);
  int fromType() const { return fromType_; }
  void setUpdateDetails(const QString& text);

  void updateNow();
  void closeDialog();

  QLabel* updateTitle() const { return updateTitle_; }
  QLabel* updateDTitle() const { return updateDTitle_; }
  QTextBrowser* updateDetails() const { return updateDetails_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* updateBtn() const { return updateBtn_; }

 private:
  int fromType_ = 0;
  QLabel* icon_ = nullptr;
  QLabel* updateTitle_ = nullptr;
  QLabel* updateDTitle_ = nullptr;
  QTextBrowser* updateDetails_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* updateBtn_ = nullptr;
};

}  // namespace korvia
