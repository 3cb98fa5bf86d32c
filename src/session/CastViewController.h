#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/SharingPanelRules.h"

class QLabel;
class QPushButton;
class QSlider;
class QWidget;
class KRNetworkSignalImageView;

namespace foundation {
class Timer;
}
namespace korvia {
class KeyboardReqWindow;
}
namespace ui {
class BottomBar;
}

namespace session {

// What the casting panel's buttons ask of the connected screen.
class CastOperator {
 public:
  virtual ~CastOperator() = default;
  virtual void cast_disConnectOperator() = 0;
  virtual void cast_pauseCastOperator() = 0;
  virtual void cast_stopCastOperator() = 0;
  virtual void cast_fullScreenOperator() = 0;
  virtual void cast_fileShareOperator() = 0;
  virtual void cast_byomBtnClickOperator() = 0;
};

// What the casting panel reads and opens outside itself; tests bring their own.
struct CastViewEnvironment {
  std::function<krlink::DevicePtr()> currentDevice;  // curConnectDevice by default
  std::filesystem::path arpTable = "/proc/net/arp";
  std::function<std::string()> signalImageName;
  std::function<std::string()> signalTooltip;
  std::function<void(QWidget* over)> showDiagnosisWindow;
  // The system settings application, which the keyboard request quits when it is open. Nothing
  // of the kind runs here by default, so each request opens the keyboard setting.
  std::function<bool()> settingsApplicationRunning;
  std::function<void()> quitSettingsApplication;

  CastViewEnvironment& completed();
};

// The casting panel: the main window's content while the receiver's moderator keeps the user in
// the waiting room. It shows the receiver (name, address, signal, pin), a casting picture with
// its caption, the waiting-room message and the sharing controls, which it forwards to the
// connected screen (CastOperator). A new panel is made at every start of sharing; the screen
// keeps its name, signal and full-screen controls current. Main thread only.
class CastViewController {
 public:
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 576;
  static constexpr const char* kPinnedDeviceDidChange = "KRPinnedDeviceDidChangeNotification";
  static constexpr double kPauseAfterMiniaturizeSeconds = 0.3;

  explicit CastViewController(CastViewEnvironment env = {});
  ~CastViewController();
  CastViewController(const CastViewController&) = delete;
  CastViewController& operator=(const CastViewController&) = delete;

  void setCastDelegate(CastOperator* delegate) { castDelegate_ = delegate; }
  CastOperator* castDelegate() const { return castDelegate_; }
  // The first call builds the view and runs the load steps.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  // The waiting room's message and the full-screen controls: shown while waiting, hidden once
  // sharing starts (the full-screen controls come back unless the receiver cannot use them).
  void setWaitingRoom(bool waiting);
  void cast_layoutDeviceNameAndSignal();
  void cast_refreshSignalIndicator();
  void cast_refreshPinButton();
  // The room camera's picture ("ic_camera_open", "ic_camera_close", "ic_camera_disable") and
  // whether the button can be pressed, as the room devices report them.
  void setByomButtonImage(const std::string& imageName, bool enabled);
  // The room microphone is on and waits for the sound server: the camera button's name says
  // so, and its tip why.
  void setRoomMicrophoneWaits(bool waits);
  bool roomMicrophoneWaits() const { return roomMicrophoneWaits_; }
  // The receiver's new name (then the name row is laid out again).
  void setDeviceName(const std::string& name);

  // ---- Actions ----
  void cast_disconnectButtonClickAction();
  void cast_stopButtonClickAction();
  void cast_fullScreenButtonClickAction();
  void cast_fileShareButtonClickAction();
  void cast_byomBtnClickAction();
  void cast_pauseButtonClickAction();
  void cast_castMoreBtnClickAction();
  void cast_pinConnectBtnClick();
  void castView_buttonExpand_mouseDownOperator();
  // The receiver asked for the on-screen keyboard ("toggleKeyboardViewer").
  void toggleKeyboardViewer();
  // A window was minimised: a pending pause goes out 0.3 s later.
  void windowDidMiniaturize();

  // Where the picker of further receivers goes: its bottom-left corner 520 right of and 280
  // above the main window's (y downwards here; whole numbers toward zero).
  static QPoint castMoreWindowOrigin(const QRect& mainWindowFrame, QSize pickerSize);

  // ---- State ----
  bool isPauseCast() const { return isPauseCast_; }
  bool isClickPauseCast() const { return isClickPauseCast_; }
  const std::string& pauseImageName() const { return pauseImage_; }
  const std::string& byomImageName() const { return byomImage_; }

  // ---- Outlets ----
  QWidget* cast_boxView() const { return box_; }
  QLabel* cast_connectToLable() const { return connectTo_; }
  QLabel* cast_connectDeviceName() const { return name_; }
  QLabel* cast_connectDeviceIp() const { return address_; }
  KRNetworkSignalImageView* cast_signalImage() const { return signal_; }
  QPushButton* cast_pinConnectBtn() const { return pin_; }
  QPushButton* cast_fullScreenButton() const { return fullScreen_; }
  QLabel* cast_fullScreenLabel() const { return fullScreenLabel_; }
  QPushButton* cast_disconnectButton() const { return disconnect_; }
  QLabel* cast_disconnectLabel() const { return disconnectLabel_; }
  QLabel* cast_imageView() const { return image_; }
  QLabel* cast_imageViewLabel() const { return imageCaption_; }
  QPushButton* cast_pauseButton() const { return pause_; }
  QPushButton* cast_stopButton() const { return stop_; }
  QPushButton* cast_fileShareButton() const { return fileShare_; }
  QPushButton* cast_byomBtn() const { return byom_; }
  QPushButton* cast_castMoreBtn() const { return castMore_; }
  QLabel* cast_castMoreLabel() const { return castMoreLabel_; }
  QPushButton* cast_setButton() const { return setButton_; }
  QLabel* cast_waitingRoomTips() const { return waitingTips_; }
  QWidget* cast_volumeBackGroundImage() const { return volumeBackground_; }
  QSlider* cast_volumeAdjustSlider() const { return volumeSlider_; }
  korvia::KeyboardReqWindow* keybodWindows() const { return keyboardWindow_.get(); }

 private:
  void cast_initViewLabel();
  void cast_initValue();
  void cast_initListen();
  void updateUIForServerType();
  void setByomButton(int64_t state);
  void setPauseLook(bool paused);
  krlink::DevicePtr device() const;

  CastViewEnvironment env_;
  CastOperator* castDelegate_ = nullptr;
  bool isPauseCast_ = false;
  bool isClickPauseCast_ = false;
  bool waiting_ = false;
  bool roomMicrophoneWaits_ = false;
  std::string pauseImage_, byomImage_;

  QPointer<QWidget> view_;
  QWidget* box_ = nullptr;
  QLabel* connectTo_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* address_ = nullptr;
  KRNetworkSignalImageView* signal_ = nullptr;
  QPushButton* pin_ = nullptr;
  QPushButton* fullScreen_ = nullptr;
  QLabel* fullScreenLabel_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QLabel* disconnectLabel_ = nullptr;
  QLabel* image_ = nullptr;
  QLabel* imageCaption_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* fileShare_ = nullptr;
  QPushButton* byom_ = nullptr;
  QLabel* pauseLabel_ = nullptr;  // the four controls' names, under them
  QLabel* stopLabel_ = nullptr;
  QLabel* fileShareLabel_ = nullptr;
  QLabel* byomLabel_ = nullptr;
  QPushButton* castMore_ = nullptr;
  QLabel* castMoreLabel_ = nullptr;
  QPushButton* setButton_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  QLabel* waitingTips_ = nullptr;
  QPushButton* masterControl_ = nullptr;
  QPushButton* volumeAdjust_ = nullptr;
  QWidget* volumeBackground_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QPushButton* screenGroup_ = nullptr;

  std::unique_ptr<korvia::KeyboardReqWindow> keyboardWindow_;
  std::shared_ptr<foundation::Timer> pauseTimer_;
  std::vector<foundation::Observation> observations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session
