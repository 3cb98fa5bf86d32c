#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Scheduler.h"
#include "preview/H264Decoder.h"
#include "preview/ImageLoader.h"
#include "preview/KRReverseCastServer.h"
#include "preview/ui/ConnectSucceedMirrorTouchOverlayView.h"
#include "preview/ui/MirrorFullscreenWindowController.h"
#include "preview/ui/PreviewEnvironment.h"
#include "preview/ui/PreviewVideoView.h"

namespace preview {

class ConnectSucceedMirrorSession;

class ConnectSucceedMirrorSessionDelegate {
 public:
  virtual ~ConnectSucceedMirrorSessionDelegate() = default;
  virtual void mirrorSessionDidStop(ConnectSucceedMirrorSession& session) = 0;
  virtual void mirrorSessionDidUpdateElapsedSeconds(ConnectSucceedMirrorSession& session,
                                                    int64_t seconds) = 0;
  // Every picture shown, not only the first.
  virtual void mirrorSessionDidReceiveFirstFrame(ConnectSucceedMirrorSession& session) = 0;
  virtual void mirrorSessionDidDetectFirstFrameResult(ConnectSucceedMirrorSession& session,
                                                      int64_t result) {}
};

// One receiver-screen preview inside the connected screen (landscape receivers): picks the
// transport (the stream receiver library, the reverse-cast client across networks, or JPEG
// snapshots), asks the receiver to start and stop, shows the pictures in a container view and,
// on demand, in a separate window, counts the seconds, and sends touches back through its
// overlays. Main queue only; events from other threads are moved there first.
class ConnectSucceedMirrorSession : public MirrorTouchTarget,
                                    public H264DecoderDelegate,
                                    public NSPreviewImageDelegate {
 public:
  static constexpr const char* kIfpWindowWillClose = "ifpWindowWillClose";

  explicit ConnectSucceedMirrorSession(PreviewEnvironment env = PreviewEnvironment::live());
  ~ConnectSucceedMirrorSession() override;
  ConnectSucceedMirrorSession(const ConnectSucceedMirrorSession&) = delete;
  ConnectSucceedMirrorSession& operator=(const ConnectSucceedMirrorSession&) = delete;

  void setDelegate(ConnectSucceedMirrorSessionDelegate* delegate) { delegate_ = delegate; }
  // Runs whenever the separate window closes (its close button, Escape, Restore or the stop),
  // before it goes: what was lent to the window must be taken back here, at once.
  std::function<void()> fullscreenWindowWillClose;
  void attachPreviewContainer(QWidget* container);
  void startPreviewWithHostIP(const std::string& hostIP, int64_t type);
  void stopPreview();
  void setPreviewStretchesToFill(bool fill);
  void relayoutPreviewVideo();
  void showFullscreenWindowRelativeToWindow(QWidget* parent);
  void closeFullscreenWindow();

  bool isRunning() const { return isRunning_; }
  bool isAllowControl() const override { return isAllowControl_; }
  bool usesStreamV2() const { return usesStreamV2_; }
  bool hasReceivedFirstFrame() const { return hasReceivedFirstFrame_; }
  bool isFullscreenVisible() const { return isFullscreenVisible_; }
  int64_t elapsedSeconds() const { return elapsedSeconds_; }
  MirrorFullscreenWindowController* fullscreenController() const {
    return fullscreenController_.get();
  }
  PreviewVideoView* previewVideoLayer() const { return previewVideoLayer_; }
  PreviewVideoView* fullscreenVideoLayer() const { return fullscreenVideoLayer_; }
  ConnectSucceedMirrorTouchOverlayView* previewTouchOverlay() const { return previewTouchOverlay_; }
  ConnectSucceedMirrorTouchOverlayView* fullscreenTouchOverlay() const {
    return fullscreenTouchOverlay_;
  }
  QWidget* previewContainerView() const { return previewContainerView_; }
  KRReverseCastServer* reverseCastServer() const { return reverseCastServer_.get(); }

  void sendMsgToHost(const std::string& text) override;

  // H264DecoderDelegate
  void h264Decoder(const PreviewImagePtr& picture) override;
  void detectFirstFrameResult(int64_t result) override;
  void exitPreview() override;
  // NSPreviewImageDelegate
  void onImageCaptured(const std::vector<uint8_t>& jpeg) override;

 private:
  void sendTvMirrorCommand(bool start);
  void checkAndRetryTvMirrorCommand();
  void startElapsedTimer();
  // The clock runs from the receiver's first picture: waiting for it is not mirroring.
  void startElapsedTimerOnFirstPicture();
  void stopElapsedTimer();
  void elapsedTimerFired();
  void applyPreviewFillMode();
  void setupPreviewVideoLayerIfNeeded();
  void setupFullscreenVideoLayerIfNeeded();
  void teardownPreviewVideoLayer();
  void enqueueSampleBuffer(const PreviewImagePtr& picture);
  void setupPreviewTouchOverlayIfNeeded();
  void setupFullscreenTouchOverlayIfNeeded();
  void teardownTouchOverlays();
  ConnectSucceedMirrorTouchOverlayView* makeOverlay(QWidget* container,
                                                    ConnectSucceedMirrorTouchOverlayView* existing);
  void onMain(std::function<void(ConnectSucceedMirrorSession&)> work);

  PreviewEnvironment env_;
  ConnectSucceedMirrorSessionDelegate* delegate_ = nullptr;
  bool isRunning_ = false;
  bool isAllowControl_ = false;
  bool usesStreamV2_ = false;
  bool previewStretchesToFill_ = false;
  bool hasReceivedFirstFrame_ = false;
  bool isFullscreenVisible_ = false;
  std::string hostIP_;
  QPointer<QWidget> previewContainerView_;
  QPointer<PreviewVideoView> previewVideoLayer_;
  QPointer<PreviewVideoView> fullscreenVideoLayer_;
  QPointer<ConnectSucceedMirrorTouchOverlayView> previewTouchOverlay_;
  QPointer<ConnectSucceedMirrorTouchOverlayView> fullscreenTouchOverlay_;
  std::shared_ptr<MirrorFullscreenWindowController> fullscreenController_;
  std::unique_ptr<ImageLoader> imageLoader_;
  std::unique_ptr<KRReverseCastServer> reverseCastServer_;
  std::shared_ptr<foundation::Timer> elapsedTimer_;
  int64_t elapsedSeconds_ = 0;
  bool elapsedStarted_ = false;
  std::shared_ptr<foundation::Timer> retryCommandTimer_;
  int64_t retryCount_ = 0;
  // Work moved to the main queue holds this weakly; the session lives on the main queue.
  std::shared_ptr<ConnectSucceedMirrorSession*> alive_;
};

}  // namespace preview
