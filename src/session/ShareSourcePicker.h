#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/preview/KRScreenPreviewSource.h"
#include "link/ReceiverConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/SharingPanelRules.h"

namespace foundation {
class Timer;
}

namespace session {

// The source picker of the connected screen: the Window, Display and Extend tabs, the window
// grid with live thumbnails, and the Start decision (fresh start, same source, or a switch of the
// running share, which keeps it until the new source runs). The model only; the screen draws it.
// Main thread only; no Qt.
class ShareSourcePicker {
 public:
  static constexpr double kPreviewInterval = 1.5;
  static constexpr double kMaxPixelSize = 1100;
  static constexpr int kCardWidth = 302;
  static constexpr int kCardHeight = 188;
  static constexpr int kColumnStep = 310;
  static constexpr int kRowStep = 204;
  static constexpr int kTopMargin = 16;
  static constexpr int kMinGridHeight = 350;
  static constexpr double kZoomLockDelay = 0.1;
  static constexpr const char* kShareAudioKey = "KorviaMacShareAudioEnabled";
  static constexpr const char* kShareAudioChanged = "KorviaMacShareAudioEnabledChangedNotification";

  enum Tab : int64_t { Window = 0, Display = 1, Extend = 2 };

  // What the picker asks of the rest of the connected screen.
  struct Hooks {
    std::function<bool()> isMirroring;
    std::function<bool()> isCastActiveUIVisible;
    std::function<bool()> hasCastViewController;
    // The running share takes the chosen source (SharingControl::switchSource); the end is
    // told back through sourceSwitchEnded.
    std::function<void(int64_t type, uint32_t windowId)> switchSource;
    // cast_stopCastOperator (Back while casting).
    std::function<void()> stopCast;
    // connectSucceed_shareSourceStartCastPack: the screen-recording check, then the start.
    std::function<void()> startCastPack;
    // The sharing panel returns without a restart.
    std::function<void()> startCastActiveUI;
    std::function<void()> changed;  // redraw
    // The main window's zoom and full-screen controls are locked (true) or given back.
    std::function<void(bool locked)> lockZoom;
    // The connection whose source is picked (the picker writes its source type and window for
    // a fresh start; a switch leaves that to the cast, once the new source runs).
    // Null: the current one.
    krlink::ReceiverConnectionPtr connection;
  };

  struct WindowCard {
    uint32_t windowID = 0;
    std::string title;        // the application's name
    std::string windowTitle;  // the window's own title; empty when it has none
    std::optional<media::RgbaImage> image;
    bool selected = false;
    int x = 0, y = 0;  // top-left in the grid, rows growing downward
  };

  ShareSourcePicker(std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makeSource,
                    Hooks hooks);
  ~ShareSourcePicker();
  ShareSourcePicker(const ShareSourcePicker&) = delete;
  ShareSourcePicker& operator=(const ShareSourcePicker&) = delete;

  void connectSucceed_showShareSourcePanel();
  void connectSucceed_hideShareSourcePanel();
  void connectSucceed_selectShareSourceTab(int64_t tab);
  void connectSucceed_refreshShareSourceWindowList();
  void connectSucceed_startShareSourcePreview();
  void connectSucceed_stopShareSourcePreview();
  void connectSucceed_captureShareSourcePreviewOnce();
  void connectSucceed_shareSourceStartTapped();
  void connectSucceed_shareSourceBackTapped();
  // The switch Start asked for ended: done (the picker gives way to the sharing panel, which
  // names the new source), or not, the picker saying why while the share goes on.
  void sourceSwitchEnded(SourceSwitch outcome);
  // The fresh start Start asked for, which waited (for its extended display), ended without a
  // share: the picker stops waiting (the page says why).
  void shareStartEnded();
  // A window card was clicked.
  void selectWindow(uint32_t windowID);
  // Flips the stored share-audio choice and tells everyone; this picker's pill follows the
  // notification like every other place that shows the choice.
  void connectSucceed_shareSourceShareAudioTapped();

  bool connectSucceed_isShareSourcePanelVisible() const { return visible_; }
  int64_t selectedTab() const { return tab_; }
  uint32_t selectedWindowID() const { return selectedWindowID_; }
  const std::vector<WindowCard>& cards() const { return cards_; }
  // The name of the window the last Start shared (its title, else its application's name);
  // empty when a display was shared.
  const std::string& sharedWindowName() const { return sharedWindowName_; }
  int gridHeight() const { return gridHeight_; }
  bool noWindows() const { return noWindows_; }
  bool startEnabled() const {
    return startEnabled_ && !checkingWindow_ && !switching_ && !starting_;
  }
  // Start was pressed on the Window tab and the chosen window is being looked for before
  // anything starts or stops.
  bool checkingWindow() const { return checkingWindow_; }
  // Set when the chosen window closed before it could be shared (its card is gone and nothing
  // is selected): the window's name, empty when it had none. Cleared by the next choice.
  const std::optional<std::string>& closedWindow() const { return closedWindow_; }
  // Start switched the running share to another source and waits for it to run.
  bool switching() const { return switching_; }
  // Start began a fresh share that waits before it runs (its extended display being made).
  bool starting() const { return starting_; }
  // Why the last switch did not happen (a text key), when not for a closed window; empty
  // otherwise. Cleared by the next choice.
  const std::string& switchFailure() const { return switchFailure_; }
  const std::string& hint() const { return hint_; }
  const std::string& nameKey() const { return nameKey_; }
  const std::optional<media::RgbaImage>& thumbnail() const { return thumbnail_; }
  bool cameFromCastActiveUI() const { return cameFromCastActiveUI_; }
  bool isAnimating() const { return animating_; }
  bool shareAudioEnabled() const { return shareAudioEnabled_; }
  bool previewTimerRunning() const;
  // The window's zoom is locked while the picker shows (the window may not be resized), from
  // 0.1 s after it was shown.
  bool zoomLocked() const { return zoomLocked_; }

  // The grid height for n windows (three columns).
  static int gridHeightFor(size_t windows);
  // The process-wide "shown before" flag (tests start from a fresh process state).
  static void resetShownBeforeForTesting();

 private:
  void changed();
  void showNoWindows();
  // Acts on Start once the source is known to exist (the decision, fresh start or switch).
  void startChosenSource();
  // Asks for the windows that may be shared now: the cards of those that closed go, those
  // opened since get theirs.
  void watchWindowList();
  void dropClosedWindows(const std::vector<cast::WindowDescription>& listed);
  void addOpenedWindows(const std::vector<cast::WindowDescription>& listed);
  // The cards of the windows whose thumbnails came (in the order listed), on the main queue.
  void withThumbnails(std::vector<cast::WindowDescription> windows,
                      std::function<void(std::vector<WindowCard>)> done);
  void placeCards();
  void startGifAnimation();
  void stopGifAnimation();
  void lockZoomButtonDeadly();

  std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makeSource_;
  Hooks hooks_;
  krlink::ReceiverConnectionPtr shared() const;
  std::shared_ptr<cast::KRScreenPreviewSource> source_;
  std::shared_ptr<foundation::Timer> previewTimer_;
  std::shared_ptr<foundation::Timer> zoomTimer_;
  foundation::Observation shareAudioObservation_;
  bool visible_ = false;
  int64_t tab_ = Display;
  uint32_t selectedWindowID_ = 0;
  std::vector<WindowCard> cards_;
  std::string sharedWindowName_;
  int gridHeight_ = kMinGridHeight;
  bool noWindows_ = false;
  bool startEnabled_ = true;
  bool capturing_ = false;
  bool listing_ = false;
  bool checkingWindow_ = false;
  uint64_t checkGeneration_ = 0;
  std::optional<std::string> closedWindow_;
  bool switching_ = false;
  bool starting_ = false;
  uint32_t switchingWindow_ = 0;
  std::string switchingWindowName_;
  std::string switchFailure_;
  bool cameFromCastActiveUI_ = false;
  bool animating_ = false;
  bool zoomLocked_ = false;
  bool shareAudioEnabled_ = true;
  std::string hint_;
  std::string nameKey_;
  std::optional<media::RgbaImage> thumbnail_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  uint64_t refreshGeneration_ = 0;
  // The grid is being made (its windows' thumbnails are being taken).
  bool makingGrid_ = false;
  // The thumbnails of windows opened since the grid was made are being taken.
  bool addingWindows_ = false;
};

}  // namespace session
