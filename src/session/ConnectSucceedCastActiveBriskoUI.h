#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StyledView.h"
#include "session/CastActiveBarRule.h"
#include "session/CastActivePreview.h"
#include "session/SharingPanelRules.h"

class QLabel;
class QPushButton;
class QWidget;

namespace session {

class SessionPageStack;
class TopFloatingBarController;

// The frosted card behind the live thumbnail. Vibrancy has no Qt Widgets counterpart: a white
// tint over the window's background stands in for it.
class CastActiveGlassView : public ui::StyledView {
 public:
  CastActiveGlassView(double cornerRadius, double fillAlpha, QWidget* parent = nullptr);
};

// What the sharing panel uses of the connected screen that shows it.
struct CastActiveHost {
  std::function<QWidget*()> view;       // the screen's view; the panel lies over it
  std::function<QWidget*()> bottomBar;  // the home screen's bottom bar; null: none
  // The screen's page stack above its bottom bar; null: the panel fills the view itself.
  std::function<SessionPageStack*()> pages;
  // The screen's window (the view's window, else the only window); null: none.
  std::function<QWidget*()> window;
  std::function<void()> applyBriskoUI;
  std::function<void()> ensureWindowSize;
  std::function<void()> hideShareSourcePanel;
  std::function<void()> showShareSourcePanel;
  std::function<void(bool active)> setBackgroundImageActive;
  std::function<void(bool hidden)> setMainContentHidden;
  // Ends a receiver-screen permission flow and hides the preview's panels.
  std::function<void()> endMirrorPermissionFlow;
  std::function<void()> fullScreenOperator;
  std::function<void()> pauseCastOperator;
  std::function<void()> stopCastOperator;
  std::function<void()> disconnect;
  std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makePreviewSource;
  // Opens (or closes) the picker of more receivers; none: no such button.
  std::function<void()> castMore;
  // The name of the window being shared; empty: not known.
  std::function<std::string()> sharedWindowName;
  // What is true of the share now (its phase, the pause, whether the receiver answers); empty:
  // pictures go out, paused as the current connection says.
  std::function<CastActiveInputs()> state;
  // The floating bar; null: the process's one, made when first needed.
  TopFloatingBarController* bar = nullptr;

  CastActiveHost& completed();
};

// The panel the connected screen shows over its home content while sharing: a live thumbnail of
// what is shared (every 1.5 s), the elapsed time, the sender's name, the source and the
// receiver, and the share-audio, full-screen, switch-source, pause, stop and disconnect
// buttons. It also keeps the floating bar in step and shows it while the main window is hidden
// or minimised. The views are built on the first show and reused. One per connected screen,
// which also routes the floating bar's notifications here for its whole life. Main thread only.
class ConnectSucceedCastActiveBriskoUI {
 public:
  static constexpr const char* kShareAudioKey = "KorviaMacShareAudioEnabled";
  static constexpr const char* kClientNameKey = "KorviaMacClientName";
  static constexpr double kWindowAdjustDelaySeconds = 0.05;

  explicit ConnectSucceedCastActiveBriskoUI(CastActiveHost host);
  ~ConnectSucceedCastActiveBriskoUI();
  ConnectSucceedCastActiveBriskoUI(const ConnectSucceedCastActiveBriskoUI&) = delete;
  ConnectSucceedCastActiveBriskoUI& operator=(const ConnectSucceedCastActiveBriskoUI&) = delete;

  // ---- Entry points of the screen ----
  void connectSucceed_startCastActiveUI();
  void connectSucceed_endCastActiveUI();
  bool connectSucceed_isCastActiveUIVisible() const;
  void connectSucceed_updateCastActiveShareAudioButton();
  void connectSucceed_updateCastActiveFullScreenButton();
  void connectSucceed_updateCastActivePauseButton();
  void connectSucceed_stopCastActiveElapsedTimer();
  void connectSucceed_refreshCastActiveTexts();
  // Says what is true of the share now (badge, hint, clock); the screen calls it whenever the
  // share's phase, its re-cast, the pause or the receiver's answering changes.
  void connectSucceed_refreshCastActiveState();
  CastActiveState castActiveState() const;
  // What the panel and the floating bar offer now besides Pause and Stop.
  CastActiveControls castActiveControls() const;
  // The badge of a state: its text and its tone (the source picker repeats it over a running
  // share).
  struct Badge {
    QString text;
    QColor tone;
  };
  static Badge castActiveBadge(CastActiveState state, const std::string& receiverName);
  // The name of what is shared (a window's own name where known).
  QString castActiveSourceName() const;

  // ---- Button actions ----
  void connectSucceed_castActiveShareAudioTapped();
  void connectSucceed_castActiveFullScreenTapped();
  void connectSucceed_castActiveSwitchSourceTapped();
  void connectSucceed_castActiveCastMoreTapped();
  void connectSucceed_castActivePauseTapped();
  void connectSucceed_castActiveStopTapped();
  void connectSucceed_castActiveDisconnectTapped();
  void connectSucceed_castActiveEditNameTapped();

  // ---- State ----
  bool castActiveUIConfigured() const { return overlay_ != nullptr; }
  bool castActiveAudioSharing() const { return audioSharing_; }
  bool cameFromCastActiveUI() const { return cameFromCastActiveUI_; }
  void setCameFromCastActiveUI(bool value) { cameFromCastActiveUI_ = value; }
  CastActivePreview& preview() { return preview_; }
  CastActiveElapsed& elapsed() { return elapsed_; }
  CastActiveBarRule& barRule() { return barRule_; }
  // Where the next show takes its thumbnails from (screenshots bring a still picture).
  void setPreviewSourceMaker(std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> make) {
    host_.makePreviewSource = std::move(make);
  }
  TopFloatingBarController& bar() const;
  // Shows the screen's window again, restored from the dock and in front.
  void bringWindowBack();

  // ---- Views (built on the first show) ----
  QWidget* castActiveOverlay() const { return overlay_; }
  QLabel* castActivePreviewImageView() const { return previewImage_; }
  QWidget* castActivePreviewPlaceholderView() const { return placeholder_; }
  QLabel* castActiveSharingBadgeLabel() const { return badgeLabel_; }
  // Under the desktop picture until the first picture: what the share waits for (not while
  // paused, when the paused mark stands alone).
  QLabel* castActivePlaceholderLabel() const { return placeholderLabel_; }
  // Over the thumbnail while the share is paused; in its place, alone, before the first picture.
  QWidget* castActivePausedMark() const { return pausedMark_; }
  QLabel* castActiveFooterDestLabel() const { return footerDest_; }
  QLabel* castActiveElapsedLabel() const { return elapsedLabel_; }
  QLabel* castActiveNameLabel() const { return nameLabel_; }
  QLabel* castActiveSourceLabel() const { return sourceLabel_; }
  // The source card's caption: what the value under it is.
  QLabel* castActiveSourceCaption() const { return sourceCaption_; }
  QLabel* castActiveDestNameLabel() const { return destName_; }
  QLabel* castActiveDestIpLabel() const { return destIp_; }
  QPushButton* castActiveShareAudioButton() const { return shareAudio_; }
  QPushButton* castActiveFullScreenButton() const { return fullScreen_; }
  QPushButton* castActiveSwitchSourceButton() const { return switchSource_; }
  // Adds receivers to the share (the cast-more picker), as the casting panel does.
  QPushButton* castActiveCastMoreButton() const { return castMore_; }
  QPushButton* castActivePauseButton() const { return pause_; }
  QPushButton* castActiveStopButton() const { return stop_; }
  QPushButton* castActiveDisconnectButton() const { return disconnect_; }
  QPushButton* castActiveEditNameButton() const { return editName_; }
  // The image names the three state-following buttons show (tests read them).
  const std::string& shareAudioImageName() const { return shareAudioImage_; }
  const std::string& fullScreenImageName() const { return fullScreenImage_; }
  const std::string& pauseImageName() const { return pauseImage_; }

  // The image widened by extra points of empty space on its right; a null image or an extra
  // width of 0 or less gives the image back unchanged.
  static QPixmap castActive_imageByAddingRightPadding(double extra, const QPixmap& image);
  // The first label among the view's descendants, depth-first, each child before its own
  // children; null when there is none.
  static QLabel* castActive_findLabelInView(QWidget* view);

 private:
  void connectSucceed_buildCastActiveUI();
  QWidget* buildPreviewPanel(QWidget* parent);
  QWidget* buildControlsPanel(QWidget* parent);
  QWidget* infoCard(QWidget* parent, const std::string& sectionKey, const std::string& iconName,
                    QLabel** valueLabel, bool showEdit, QLabel** captionLabel = nullptr);
  QWidget* destCard(QWidget* parent);
  QPushButton* actionButton(QWidget* parent, const std::string& titleKey,
                            const std::string& imageName, bool primary, bool destructive);
  void layoutOverlay();
  void showPreviewImage(const media::RgbaImage& image);
  // Shows the thumbnail, its placeholder and the paused mark as the picture and the pause stand.
  void showPreviewLayers();
  void adjustWindowLater();
  void setButtonImage(QPushButton* button, const std::string& name, std::string& stored);
  void setWatchingWindows(bool watching);

  CastActiveHost host_;
  CastActivePreview preview_;
  CastActiveElapsed elapsed_;
  CastActiveBarRule barRule_;
  bool audioSharing_ = true;
  bool cameFromCastActiveUI_ = false;

  QPointer<QWidget> overlay_;
  QLabel* previewImage_ = nullptr;
  QPixmap previewPixmap_;
  QWidget* placeholder_ = nullptr;
  QLabel* badgeLabel_ = nullptr;
  ui::StyledView* badge_ = nullptr;
  ui::StyledView* badgeDot_ = nullptr;
  QLabel* placeholderLabel_ = nullptr;
  ui::StyledView* clockPill_ = nullptr;
  QLabel* clockIcon_ = nullptr;
  // The clock has run for this share (it starts with the first picture, not with the panel).
  bool clockStarted_ = false;
  ui::StyledView* pausedMark_ = nullptr;
  QLabel* footerDest_ = nullptr;
  QLabel* elapsedLabel_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* sourceLabel_ = nullptr;
  QLabel* sourceCaption_ = nullptr;
  QLabel* destName_ = nullptr;
  QLabel* destIp_ = nullptr;
  QPushButton* shareAudio_ = nullptr;
  QPushButton* fullScreen_ = nullptr;
  QPushButton* switchSource_ = nullptr;
  QPushButton* castMore_ = nullptr;
  // Above Share Audio, Full Screen, Switch Source and More Receivers; it goes with them.
  QWidget* shareControlsDivider_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* editName_ = nullptr;
  std::string shareAudioImage_, fullScreenImage_, pauseImage_;

  std::unique_ptr<QObject> windowWatch_;
  std::vector<foundation::Observation> observations_;
  foundation::Observation nameDialogClose_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session
