#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/StyledView.h"
#include "session/ShareSourcePicker.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace ui {
class FlipBook;
}

namespace ui {
class BottomBar;
}

namespace session {

class SessionPageStack;

// A picture scaled to fit its view, up or down, keeping its proportions, centred.
class AspectImageView : public QWidget {
 public:
  explicit AspectImageView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setImage(QImage image);
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

// One window of the picker's grid: its live thumbnail and its application's name; a click
// chooses it. 302 x 188, placed by the picker.
class KRShareSourceWindowCardView : public ui::StyledView {
 public:
  KRShareSourceWindowCardView(uint32_t windowID, QWidget* parent);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  uint32_t windowID() const { return windowID_; }
  void setTitle(const std::string& title);
  void setImage(const media::RgbaImage* image);
  QLabel* titleLabel() const { return titleLabel_; }
  AspectImageView* previewImageView() const { return image_; }
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  uint32_t windowID_;
  bool selected_ = false;
  const uint8_t* shownPixels_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  AspectImageView* image_ = nullptr;
};

// The source picker panel of the connected screen: it covers the screen and offers the window,
// the display and the extended display, each with live thumbnails, and starts or switches the
// share. It draws ShareSourcePicker (which holds the state and the decisions) and hands the
// buttons to it. Built on the first showing, then only hidden and shown. Main thread only.
class ShareSourcePanel {
 public:
  // A share under way while the picker is open: what the sharing panel says of it (its badge)
  // and the name of what it shares.
  struct RunningShare {
    QString badge;
    QColor tone;
    QString source;
  };

  struct Hooks {
    // What the picker asks of the rest of the screen (its `changed` and `lockZoom` are the
    // panel's own).
    ShareSourcePicker::Hooks picker;
    std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makeSource;
    std::function<void()> disconnect;
    std::function<void()> fileShare;
    // The main window's content gets the screen's size (960 x 576).
    std::function<void()> ensureWindowSize;
    // The receiver's name ("" when it has none).
    std::function<std::string()> receiverName;
    // The screen's stack of whole-view pages; none: the picker fills the host itself.
    std::function<SessionPageStack*()> pages;
    // The bottom bar's gear (the settings panel at it) and its network (as the home's bar).
    std::function<void(QWidget* anchor)> settings;
    std::function<void(ui::BottomBar* bar)> dressBottomBar;
    // The share under way; none: nothing is shared.
    std::function<std::optional<RunningShare>()> runningShare;
  };

  ShareSourcePanel(QWidget* host, Hooks hooks);
  ~ShareSourcePanel();
  ShareSourcePanel(const ShareSourcePanel&) = delete;
  ShareSourcePanel& operator=(const ShareSourcePanel&) = delete;

  void connectSucceed_showShareSourcePanel();
  void connectSucceed_hideShareSourcePanel();
  bool connectSucceed_isShareSourcePanelVisible() const;
  void connectSucceed_refreshShareSourceSubtitle();
  // Says whether a share is under way and how it stands (the screen calls it when that
  // changes): it goes on while the picker is open, until Start switches it or Back stops it.
  void refreshRunningShare();

  ShareSourcePicker& picker() { return *picker_; }

  // Outlets (null before the first showing).
  QWidget* shareSourcePanel() const { return panel_; }
  QPushButton* shareSourceBackButton() const { return backButton_; }
  QLabel* shareSourceSubtitleLabel() const { return subtitleLabel_; }
  // The row naming the share under way (hidden when there is none), its badge and its line.
  QWidget* shareSourceRunningShareView() const { return runningShare_; }
  QLabel* shareSourceRunningShareBadge() const { return runningBadgeLabel_; }
  QLabel* shareSourceRunningShareLabel() const { return runningLabel_; }
  // The line saying the chosen window closed before it could be shared, or why the share was
  // not switched to the chosen source (hidden otherwise).
  QLabel* shareSourceWindowClosedLabel() const { return windowClosedLabel_; }
  QPushButton* shareSourceTabButton(int64_t tab) const;
  QWidget* shareSourceTabIndicator(int64_t tab) const;
  QWidget* shareSourceReusableCardView() const { return card_; }
  AspectImageView* shareSourceReusableImageView() const { return cardImage_; }
  QLabel* shareSourceReusableHintLabel() const { return hintLabel_; }
  QLabel* shareSourceReusableNameLabel() const { return nameLabel_; }
  QScrollArea* shareSourceWindowScrollView() const { return scroll_; }
  QWidget* shareSourceWindowGridContainer() const { return grid_; }
  QLabel* shareSourceNoWindowsLabel() const { return noWindowsLabel_; }
  std::vector<KRShareSourceWindowCardView*> windowCards() const;
  QPushButton* shareSourceFileShareButton() const { return fileShareButton_; }
  QPushButton* shareSourceShareAudioButton() const { return shareAudioButton_; }
  QPushButton* shareSourceStartButton() const { return startButton_; }
  QPushButton* shareSourceDisconnectButton() const { return disconnectButton_; }
  QLabel* shareSourceTempGifImageView() const { return gifView_; }

 private:
  void build();
  void refresh();
  void refreshGrid();
  void refreshAnimation();
  void updateShareAudioButton();
  void lockZoom(bool locked);

  Hooks hooks_;
  QPointer<QWidget> host_;
  std::unique_ptr<ShareSourcePicker> picker_;
  QPointer<QWidget> panel_;
  QPushButton* backButton_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QPushButton* disconnectButton_ = nullptr;
  QWidget* runningShare_ = nullptr;
  ui::StyledView* runningBadge_ = nullptr;
  ui::StyledView* runningDot_ = nullptr;
  QLabel* runningBadgeLabel_ = nullptr;
  QLabel* runningLabel_ = nullptr;
  QWidget* windowClosed_ = nullptr;
  QLabel* windowClosedLabel_ = nullptr;
  QPushButton* tabButtons_[3] = {};
  QWidget* tabIndicators_[3] = {};
  QWidget* content_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* cardPreview_ = nullptr;
  AspectImageView* cardImage_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_ = nullptr;
  QLabel* noWindowsLabel_ = nullptr;
  QPushButton* fileShareButton_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  QPushButton* shareAudioButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QLabel* gifView_ = nullptr;
  std::unique_ptr<ui::FlipBook> gif_;
  const uint8_t* shownThumbnail_ = nullptr;
  int64_t styledTab_ = -1;
  int styledAudio_ = -1;
  // The main window's size limits before the zoom lock.
  QSize unlockedMin_, unlockedMax_;
  QPointer<QWidget> lockedWindow_;
};

}  // namespace session
