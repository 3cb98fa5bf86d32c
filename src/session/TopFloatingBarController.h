#pragma once

#include <QColor>
#include <QPushButton>
#include <memory>
#include <string>

#include "session/SharingPanelRules.h"

class QLabel;
class QWidget;

namespace session {

// A rounded icon-and-title button of the floating bar with hover, active and stop looks.
class TopBarButton : public QPushButton {
 public:
  TopBarButton(const std::string& imageName, const std::string& title, QSize size, QWidget* parent);
  bool isActive() const { return active_; }
  void setIsActive(bool active);
  void setIsStopButton(bool stop);
  void setIconName(const std::string& name);
  void setTitleText(const std::string& title);
  std::string iconName() const { return iconName_; }
  QLabel* titleLabel() const { return title_; }
  QColor backgroundColour() const { return background_; }
  QColor foregroundColour() const { return foreground_; }
  void setMouseOver(bool over);
  void updateAppearance();

 protected:
  void enterEvent(QEnterEvent*) override { setMouseOver(true); }
  void leaveEvent(QEvent*) override { setMouseOver(false); }
  void paintEvent(QPaintEvent*) override;

 private:
  void fitPictureBesideTitle();

  bool active_ = false, stop_ = false, mouseOver_ = false;
  std::string iconName_;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  int iconSide_ = 14;
  QColor background_ = Qt::transparent, foreground_;
};

// The small bar at the top of the main screen while sharing with the main window hidden or
// minimised: elapsed time and the presenter's controls. It only shows state and reports clicks
// as notifications; the connected screen does the work and pushes state back. Main thread only.
class TopFloatingBarController {
 public:
  static constexpr const char* kShareAudioKey = "KorviaMacShareAudioEnabled";
  static constexpr const char* kShareAudioChanged = "KorviaMacShareAudioEnabledChangedNotification";
  static constexpr const char* kFullScreenToggle = "KorviaMacFullScreenToggleNotification";
  static constexpr const char* kSwitchSource = "KorviaMacSwitchSourceNotification";
  static constexpr const char* kPauseToggle = "KorviaMacPauseToggleNotification";
  static constexpr const char* kStopCasting = "KorviaMacStopCastingNotification";

  static TopFloatingBarController& sharedInstance();
  // Tests and the screenshot make their own bar.
  TopFloatingBarController();
  ~TopFloatingBarController();

  void showBar();
  void hideBar();
  bool isVisible() const;
  void updateTimerString(const std::string& text);
  // The user's choice of sharing audio, and whether the share's sound waits for the sound
  // server or no sound server runs (then the button does not say on: no sound goes).
  void updateAudioButtonState(bool chosen, bool soundWaits = false,
                              SoundUnavailable unavailable = SoundUnavailable::No);
  void updateFullScreenButtonState(bool fullScreen);
  void updatePauseButtonState(bool paused);
  // Audio, Full Screen and Source are offered only where they can act (not while the desktop's
  // own dialog decides what is shared); Pause and Stop always are.
  void setShareControlsOffered(bool offered);

  void onMinimizeClick();
  void onAudioClick();
  void onFullScreenClick();
  void onSourceClick();
  void onPauseClick();
  void onStopClick();

  bool isMinimized() const { return minimized_; }
  QWidget* window() const { return window_.get(); }
  QLabel* timerLabel() const { return timer_; }
  TopBarButton* minimizeButton() const { return minimize_; }
  TopBarButton* audioButton() const { return audio_; }
  TopBarButton* fullScreenButton() const { return fullScreen_; }
  TopBarButton* sourceButton() const { return source_; }
  TopBarButton* pauseButton() const { return pause_; }
  TopBarButton* stopButton() const { return stop_; }
  QWidget* collapsibleStack() const { return collapsible_; }

 private:
  void setupUI();
  void layoutRow();

  std::unique_ptr<QWidget> window_;
  bool minimized_ = false;
  bool audioChosen_ = true;  // what a click on Audio turns around
  QWidget* background_ = nullptr;
  QLabel* timer_ = nullptr;
  QWidget* handle_ = nullptr;
  QWidget* timerBox_ = nullptr;
  TopBarButton* minimize_ = nullptr;
  TopBarButton* audio_ = nullptr;
  TopBarButton* fullScreen_ = nullptr;
  TopBarButton* source_ = nullptr;
  QWidget* shareControlsDivider_ = nullptr;
  TopBarButton* pause_ = nullptr;
  TopBarButton* stop_ = nullptr;
  QWidget* collapsible_ = nullptr;
};

}  // namespace session
