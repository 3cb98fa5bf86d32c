#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "preview/ui/ConnectSucceedMirrorSession.h"

namespace ui {
class ToastArea;
}

namespace preview {

// The view the embedded preview draws in; reports the pointer entering and leaving it.
class MirrorPreviewContainerView : public QWidget {
 public:
  explicit MirrorPreviewContainerView(QWidget* parent = nullptr);
  std::function<void(bool inside)> briskoPointerInsideChanged;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// The connected screen's panel while the receiver's own screen is shown in the main window:
// on the left the picture with the receiver's name and the elapsed time, on the right the two
// devices and the Full screen and Stop buttons. It owns the embedded preview session, starts
// and stops it, and carries an interaction overlay (badges, Restore, Stop) into the full-screen
// window while that is open.
//
// Each start is a run with its own number: the session's stop callback of an earlier run is
// ignored, and a preview that stops by itself (the receiver ended it, or no stream came) ends
// the panel completely.
class MirrorActivePanel : public QWidget, public ConnectSucceedMirrorSessionDelegate {
 public:
  explicit MirrorActivePanel(PreviewEnvironment env = PreviewEnvironment::live(),
                             QWidget* parent = nullptr);
  ~MirrorActivePanel() override;

  // type 1: the user asked for the preview; 2: the receiver did.
  void connectSucceed_startMirrorActiveUIWithType(int64_t type);
  void connectSucceed_endMirrorActiveUI();
  void connectSucceed_mirrorFullscreenTapped();
  void connectSucceed_mirrorStopTapped();
  void connectSucceed_mirrorRestoreTapped();
  void connectSucceed_setMirrorPreviewInteractOverlayVisible(bool visible);

  // 3 while the panel is up, else 0 (the connected screen's mirrorPermissionUIState).
  int mirrorPermissionUIState() const { return state_; }
  // Runs after the panel ended, whoever ended it (the connected screen restores its home view).
  std::function<void()> onEnded;
  // The main window the full-screen window is placed over.
  std::function<QWidget*()> parentWindow;

  ConnectSucceedMirrorSession* mirrorSession() const { return mirrorSession_.get(); }
  MirrorPreviewContainerView* mirrorPreviewContainerView() const { return container_; }
  QWidget* mirrorPreviewPlaceholderView() const { return placeholder_; }
  QWidget* mirrorPreviewInteractOverlay() const { return interactOverlay_; }
  QLabel* mirrorElapsedLabel() const { return elapsedLabel_; }
  QLabel* mirrorPreviewInteractElapsedLabel() const { return interactElapsedLabel_; }
  QWidget* mirrorPreviewInteractYouBadge() const { return youBadge_; }
  QWidget* mirrorPreviewInteractTimerBadge() const { return timerBadge_; }
  QLabel* mirrorPreviewFooterSourceLabel() const { return footerSourceLabel_; }
  QLabel* mirrorSourceDeviceLabel() const { return sourceDeviceLabel_; }
  QLabel* mirrorLocalDeviceLabel() const { return localDeviceLabel_; }
  QLabel* mirrorPreviewPlaceholderLabel() const { return placeholderLabel_; }
  QLabel* mirrorPreviewInteractMirroringLabel() const { return mirroringBadgeLabel_; }
  // "Mirroring" in the header and on the overlay: shown once the receiver's picture is here.
  QWidget* mirrorMirroringBadge() const { return mirroringHeaderBadge_; }
  QWidget* mirrorPreviewInteractMirroringBadge() const { return mirroringInteractBadge_; }
  // The page's slot for its messages (the "showing the screen of" toast).
  ui::ToastArea* toastArea() const { return toastArea_; }
  int64_t runGeneration() const { return generation_; }

  // ConnectSucceedMirrorSessionDelegate
  void mirrorSessionDidStop(ConnectSucceedMirrorSession& session) override;
  void mirrorSessionDidUpdateElapsedSeconds(ConnectSucceedMirrorSession& session,
                                            int64_t seconds) override;
  void mirrorSessionDidReceiveFirstFrame(ConnectSucceedMirrorSession& session) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildIfNeeded();
  QWidget* buildPreviewPanel();
  QWidget* buildControlsPanel();
  void buildInteractOverlay();
  void setTexts();
  void moveInteractOverlayToFullscreen();
  void moveInteractOverlayBackToPanel();
  void finishEnd();

  PreviewEnvironment env_;
  std::unique_ptr<ConnectSucceedMirrorSession> mirrorSession_;
  int state_ = 0;
  int64_t generation_ = 0;
  bool built_ = false;
  QPointer<QWidget> fullscreenContent_;

  MirrorPreviewContainerView* container_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QLabel* placeholderLabel_ = nullptr;
  QLabel* footerSourceLabel_ = nullptr;
  QLabel* elapsedLabel_ = nullptr;
  QLabel* sourceDeviceLabel_ = nullptr;
  QLabel* localDeviceLabel_ = nullptr;
  QWidget* interactOverlay_ = nullptr;
  QLabel* mirroringBadgeLabel_ = nullptr;
  QWidget* mirroringHeaderBadge_ = nullptr;
  QWidget* mirroringInteractBadge_ = nullptr;
  // The "showing the screen of" toast of this run, taken down when the run ends.
  std::string shownToastText_;
  bool pictureArrived_ = false;
  void setPictureArrived(bool arrived);
  void keepInteractOverlayOnTop();
  QWidget* youBadge_ = nullptr;
  QWidget* timerBadge_ = nullptr;
  QLabel* interactElapsedLabel_ = nullptr;
  QWidget* interactBottomButtons_ = nullptr;
  ui::ToastArea* toastArea_ = nullptr;
  QPushButton* interactRestoreButton_ = nullptr;
  std::shared_ptr<MirrorActivePanel*> alive_;
};

}  // namespace preview
