#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ApplicationEvents.h"

class QLabel;
class QWidget;

namespace korvia {

class BriskoSettingsDropdownMenu;
class BriskoSettingsDropdownTriggerView;
class BriskoSettingsGlassPanelView;
class BriskoSettingsToggleView;

// The settings popover behind the gear button of every page: the sender's name, how a
// receiver's request to share is answered, whether system audio is sent, the logs and About.
// One per process; it keeps no state of its own: every value is re-read from the settings each
// time it opens. Main thread only.
class BriskoSettingsPanelController {
 public:
  static constexpr int kWidth = 351;
  static constexpr int kHeight = 314;
  static constexpr const char* kCastAudioKey = "KorviaMacShareAudioEnabled";
  static constexpr const char* kPanelCastAudioKey = "BriskoSettingsCastAudioEnabled";
  static constexpr const char* kCastRequestSetChange = "castRequestSetChange";
  static constexpr const char* kShareAudioChanged = "KorviaMacShareAudioEnabledChangedNotification";

  // What the navigation rows open; the application fills them in at start-up.
  struct Actions {
    std::function<void(QWidget* over)> showAbout;
    std::function<void(QWidget* over)> exportLogs;
  };
  static void setActions(Actions actions);

  static BriskoSettingsPanelController& sharedPanel();
  ~BriskoSettingsPanelController();

  // Opens the panel above the anchor, right-aligned with it; a second call while it is open
  // closes it, whatever the anchor.
  void showAttachedToView(QWidget* anchor);
  void dismissPanel();
  bool isVisible() const;
  void refreshPanelValues();
  std::string currentDeviceName() const;

  void deviceNameTapped();
  void showMirroringDropdownMenu();
  void mirroringNotifyTapped();
  void mirroringAutoTapped();
  void castAudioToggleChanged();
  void getLogsTapped();
  void aboutTapped();

  // Where the panel of the given size goes for an anchor (global, y downwards): its top edge
  // 16 above the anchor's top, its right edge 4 past the anchor's right, kept 8 inside the
  // visible frame (the left and bottom limits win); an empty visible frame gives (8, 8).
  static QPoint panelOrigin(const QRect& anchor, QSize size, const QRect& visibleFrame);

  QWidget* window() const { return window_.get(); }
  QLabel* deviceNameValueLabel() const { return deviceNameValue_; }
  BriskoSettingsDropdownTriggerView* mirroringDropdownTrigger() const { return trigger_; }
  BriskoSettingsDropdownMenu* mirroringDropdownMenu() const { return menu_.get(); }
  BriskoSettingsToggleView* castAudioToggle() const { return toggle_; }
  QWidget* hostWindow() const;

 private:
  BriskoSettingsPanelController();
  void buildPanelUI();
  QWidget* rowContainer(const std::string& icon, const std::string& title,
                        const std::string& subtitle, QWidget* right,
                        std::function<void()> wholeRow);
  void refreshMirroringSegmentAppearance();

  std::unique_ptr<QWidget> window_;
  BriskoSettingsGlassPanelView* content_ = nullptr;
  QLabel* deviceNameValue_ = nullptr;
  BriskoSettingsDropdownTriggerView* trigger_ = nullptr;
  std::unique_ptr<BriskoSettingsDropdownMenu> menu_;
  BriskoSettingsToggleView* toggle_ = nullptr;
  QPointer<QWidget> anchor_;
  ui::ApplicationEvents::Monitor outsideClickMonitor_;
  ui::ApplicationEvents::Monitor escapeMonitor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  foundation::Observation nameObservation_;
};

}  // namespace korvia
