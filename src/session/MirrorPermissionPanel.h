#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/StyledView.h"
#include "session/MirrorPermissionOverlay.h"

class QLabel;
class QPushButton;

namespace session {

class SessionPageStack;

// The frosted card of the permission overlay: radius 20, white at 0.55 with a white border, and
// a soft shadow under a rounded rectangle 4 inside its edges.
class ConnectSucceedMirrorGlassCardView : public ui::StyledView {
 public:
  explicit ConnectSucceedMirrorGlassCardView(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The connected screen's permission overlay: while the moderator decides on a share (cast) or a
// receiver-screen (mirror) request, a card over the home content says it waits, with Cancel;
// when it was refused or timed out, a card says so, with Try again and Go back, and a toast
// follows. It draws MirrorPermissionOverlay (which holds the state and the decisions) and hands
// the buttons to it. Built on first use; hiding never destroys it. Main thread only.
class MirrorPermissionPanel {
 public:
  struct Hooks {
    // What the overlay asks of the screen (its `changed` and `showToast` are the panel's own).
    MirrorPermissionOverlay::Hooks overlay;
    // connectSucceed_setConnectSucceedMainContentHidden:.
    std::function<void(bool hidden)> setMainContentHidden;
    // The receiver's name ("" when it has none).
    std::function<std::string()> receiverName;
    // The home screen's status card: the overlay lies directly above it, so what lies above
    // the card (toasts) stays in front. None: the overlay goes to the front.
    std::function<QWidget*()> statusCard;
    // The screen's page stack above its bottom bar; none: the overlay fills the host itself.
    std::function<SessionPageStack*()> pages;
    // Shows a toast on the screen's page; none: over the host.
    std::function<void(const std::string& text)> toast;
  };

  // The overlay's insets in the screen's view: 20 from the top, 25 from the sides, and 25 above
  // the home screen's bottom bar (36 high).
  static constexpr int kTopInset = 20;
  static constexpr int kSideInset = 25;
  static constexpr int kBottomBarHeight = 36;

  MirrorPermissionPanel(QWidget* host, Hooks hooks);
  ~MirrorPermissionPanel();
  MirrorPermissionPanel(const MirrorPermissionPanel&) = delete;
  MirrorPermissionPanel& operator=(const MirrorPermissionPanel&) = delete;

  MirrorPermissionOverlay& overlay() { return overlay_; }
  void connectSucceed_ensureMirrorPermissionUI();

  // A capsule 26 high: a dot and a title on a tinted, frosted background.
  static QWidget* connectSucceed_mirrorStatusBadgeWithTitle(
      const QString& title, const QColor& dotColor, const QColor& titleColor,
      const QColor& backgroundColor, const QFont& font, QLabel** outLabel = nullptr);
  // A label that wraps by words over several lines and keeps its height.
  static QLabel* connectSucceed_mirrorCompactLabelWithString(const QString& text, const QFont& font,
                                                             const QColor& color,
                                                             Qt::Alignment alignment);

  // Outlets (null before the first use).
  QWidget* mirrorPermissionOverlay() const { return overlayView_; }
  ConnectSucceedMirrorGlassCardView* mirrorPermissionCard() const { return card_; }
  QWidget* mirrorRequestingContentView() const { return requesting_; }
  QWidget* mirrorDeniedContentView() const { return denied_; }
  QLabel* mirrorRequestingBadgeLabel() const { return requestingBadge_; }
  QLabel* mirrorWaitingSubtitleLabel() const { return waitingSubtitle_; }
  QLabel* mirrorDeniedBadgeLabel() const { return deniedBadge_; }
  QLabel* mirrorDeniedTitleLabel() const { return deniedTitle_; }
  QLabel* mirrorDeniedSubtitleLabel() const { return deniedSubtitle_; }
  QPushButton* mirrorCancelButton() const { return cancelButton_; }
  QPushButton* mirrorTryAgainButton() const { return tryAgainButton_; }
  QPushButton* mirrorGoBackButton() const { return goBackButton_; }

 private:
  QWidget* buildRequestingContent();
  QWidget* buildDeniedContent();
  void refresh();
  void place();
  void showToast(const std::string& key);

  Hooks hooks_;
  QPointer<QWidget> host_;
  MirrorPermissionOverlay overlay_;
  QPointer<QWidget> overlayView_;
  ConnectSucceedMirrorGlassCardView* card_ = nullptr;
  QWidget* requesting_ = nullptr;
  QWidget* denied_ = nullptr;
  QLabel* requestingBadge_ = nullptr;
  QLabel* waitingSubtitle_ = nullptr;
  QLabel* deniedBadge_ = nullptr;
  QLabel* deniedTitle_ = nullptr;
  QLabel* deniedSubtitle_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* tryAgainButton_ = nullptr;
  QPushButton* goBackButton_ = nullptr;
  bool shown_ = false;
};

}  // namespace session
