/*
 * Carries one preview from start to stop. A start picks stream or snapshots from the current
 * receiver. Decoded pictures then enter through h264Decoder and JPEGs through onImageCaptured, and
 * both paths make the views if needed, open touch control, start the seconds clock and tell the
 * delegate. isRunning_ gates the run: pictures and ticks that come after a stop are dropped.
 * Timers and queued work reach the session through a weak copy of alive_, so they do nothing once
 * it is gone. stopPreview undoes what the start and the pictures set up, and the destructor only
 * detaches and frees, sending no stop command.
 */
#include "preview/ui/ConnectSucceedMirrorSession.h"

#include <QTimer>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowPlacement.h"
#include "preview/ui/FillParent.h"

namespace preview {

namespace ct = krlink::channel::commandtext;

ConnectSucceedMirrorSession::ConnectSucceedMirrorSession(PreviewEnvironment env)
    : env_(std::move(env)), alive_(std::make_shared<ConnectSucceedMirrorSession*>(this)) {}

ConnectSucceedMirrorSession::~ConnectSucceedMirrorSession() {
  // Goes first: from here on, queued work and timer ticks that try to lock the token get nothing
  // and leave the half-destroyed session alone.
  alive_.reset();
  if (elapsedTimer_) elapsedTimer_->invalidate();
  if (retryCommandTimer_) retryCommandTimer_->invalidate();
  // The decoder belongs to the environment, so it is detached only while it still reports here;
  // another delegate set since then stays in place.
  if (env_.decoder && env_.decoder->delegate() == this) env_.decoder->setDelegate(nullptr);
  if (imageLoader_) {
    imageLoader_->setPreviewDelegate(nullptr);
    imageLoader_->stop();
  }
  if (fullscreenController_) fullscreenController_->onWindowWillClose = nullptr;
  // The overlays hold a plain pointer to this session, so they must not outlive it. If a parent
  // widget has already deleted one of these views, its QPointer is null and the delete does
  // nothing.
  delete previewTouchOverlay_.data();
  delete fullscreenTouchOverlay_.data();
  delete previewVideoLayer_.data();
}

// The token is locked when the work runs, not when it is queued, so work queued before the
// session's destruction is dropped quietly. The work must carry its own data, since the caller may
// have returned by then.
void ConnectSucceedMirrorSession::onMain(std::function<void(ConnectSucceedMirrorSession&)> work) {
  std::weak_ptr<ConnectSucceedMirrorSession*> alive = alive_;
  foundation::DispatchQueue::main().async([alive, work = std::move(work)] {
    if (auto self = alive.lock()) work(**self);
  });
}

// May be called before or during a run. A video view that already exists moves to the new
// container; otherwise the next picture or stream start makes one. The touch overlay is made at
// once, but it lets events through until control is allowed.
void ConnectSucceedMirrorSession::attachPreviewContainer(QWidget* container) {
  previewContainerView_ = container;
  applyPreviewFillMode();
  if (previewVideoLayer_) setupPreviewVideoLayerIfNeeded();
  setupPreviewTouchOverlayIfNeeded();
}

void ConnectSucceedMirrorSession::startPreviewWithHostIP(const std::string& hostIP, int64_t type) {
  // A second start during a run is ignored, even with another host; stopPreview must come first.
  if (isRunning_) return;
  hostIP_ = hostIP;
  isRunning_ = true;
  isAllowControl_ = false;
  elapsedSeconds_ = 0;
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  // Fixed for the whole run, so stopPreview takes down the transport that was started even if the
  // current receiver has changed meanwhile.
  usesStreamV2_ = device && device->tvmirIsSream;
  if (usesStreamV2_) {
    setupPreviewVideoLayerIfNeeded();
    if (env_.decoder) {
      // The delegate is set before detection starts and before the start command goes out, so
      // neither an early result nor an early picture is lost.
      env_.decoder->setDelegate(this);
      env_.decoder->startDetectFirstFrame();
    }
    hasReceivedFirstFrame_ = false;
    retryCount_ = 0;
    sendTvMirrorCommand(true);
    if (retryCommandTimer_) retryCommandTimer_->invalidate();
    std::weak_ptr<ConnectSucceedMirrorSession*> alive = alive_;
    retryCommandTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                     foundation::seconds(2.5), true, [alive] {
                                                       if (auto self = alive.lock())
                                                         (*self)->checkAndRetryTvMirrorCommand();
                                                     });
  } else {
    imageLoader_ = std::make_unique<ImageLoader>(hostIP_, env_.snapshotPort);
    // Set before start(), so the first snapshot already has somewhere to go.
    imageLoader_->setPreviewDelegate(this);
    imageLoader_->start();
  }
  krlink::KorviaGlobal::setIsHostPreview(type);
  // Rearms the clock for this run: the next picture starts it, and until then the delegate shows
  // the 0 sent below.
  elapsedStarted_ = false;
  stopElapsedTimer();
  if (delegate_) delegate_->mirrorSessionDidUpdateElapsedSeconds(*this, 0);
}

// Looks the receiver up afresh on each call. On the same network the text command is enough;
// across networks a start also needs a reverse-cast client, which a stop ends before the stop
// command is sent.
void ConnectSucceedMirrorSession::sendTvMirrorCommand(bool start) {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const bool crossNetwork = device && device->isCrossNetworkMode;
  if (start) {
    if (!crossNetwork) {
      sendMsgToHost(ct::tvMirrorStart());
      return;
    }
    sendMsgToHost(ct::tvMirrorStartV2());
    // A new client for every start; the previous one disconnects as it goes.
    reverseCastServer_ = std::make_unique<KRReverseCastServer>(env_.decoder, env_.reverseCastPort);
    std::optional<foundation::Error> error;
    // A failure is only logged and does not end the run: while no picture has come, the retry
    // timer calls this again with a new client.
    if (!reverseCastServer_->startReceiveMirror(hostIP_, &error) && error) {
      KLOG_WARN("ConnectSucceedMirrorSession: reverse cast failed %s", error->message.c_str());
    }
    return;
  }
  krlink::DataManage::sharedDataManage().setLastSendStopMirTime(
      static_cast<int64_t>(foundation::wallMs()));
  if (crossNetwork && reverseCastServer_) {
    reverseCastServer_->stopReceiveMirror();
    reverseCastServer_.reset();
  }
  sendMsgToHost(ct::tvMirrorStop());
}

void ConnectSucceedMirrorSession::checkAndRetryTvMirrorCommand() {
  // Ticks come 2.5 seconds apart: those at 2.5 and 5 seconds raise retryCount_ to 1 and 2 and send
  // again, and the one at 7.5 finds 2 < 2 false and drops the timer. With the command sent at the
  // start, that makes three at most. The preview keeps running and waiting after that.
  if (isRunning_ && !hasReceivedFirstFrame_ && retryCount_ < 2) {
    retryCount_++;
    sendTvMirrorCommand(true);
    return;
  }
  if (retryCommandTimer_) retryCommandTimer_->invalidate();
  retryCommandTimer_.reset();
}

void ConnectSucceedMirrorSession::sendMsgToHost(const std::string& text) {
  if (env_.sendText) env_.sendText(text, 0);
}

void ConnectSucceedMirrorSession::h264Decoder(const PreviewImagePtr& picture) {
  if (!picture) return;
  if (!isRunning_) return;  // a picture after the stop is not shown
  hasReceivedFirstFrame_ = true;
  // A shown picture takes touches at once: its configuration has come (what the watchdog's
  // next tick would report), and a click on it must not be lost until that tick.
  isAllowControl_ = true;
  // The first picture ends the retries; for later ones the timer is already null.
  if (retryCommandTimer_) retryCommandTimer_->invalidate();
  retryCommandTimer_.reset();
  setupPreviewVideoLayerIfNeeded();
  setupPreviewTouchOverlayIfNeeded();
  if (isFullscreenVisible_) setupFullscreenTouchOverlayIfNeeded();
  enqueueSampleBuffer(picture);
  startElapsedTimerOnFirstPicture();
  if (delegate_) delegate_->mirrorSessionDidReceiveFirstFrame(*this);
}

void ConnectSucceedMirrorSession::enqueueSampleBuffer(const PreviewImagePtr& picture) {
  if (previewVideoLayer_) previewVideoLayer_->enqueue(picture);
  if (isFullscreenVisible_ && fullscreenVideoLayer_) fullscreenVideoLayer_->enqueue(picture);
}

// The delegate hears the result before it is acted on, so for -1 it gets the result first and
// mirrorSessionDidStop after it. Values other than 0 and -1 are only reported.
void ConnectSucceedMirrorSession::detectFirstFrameResult(int64_t result) {
  onMain([result](ConnectSucceedMirrorSession& self) {
    if (self.delegate_) self.delegate_->mirrorSessionDidDetectFirstFrameResult(self, result);
    if (result == 0) {
      self.isAllowControl_ = true;
    } else if (result == -1) {
      self.stopPreview();
    }
  });
}

void ConnectSucceedMirrorSession::exitPreview() {
  onMain([](ConnectSucceedMirrorSession& self) { self.stopPreview(); });
}

void ConnectSucceedMirrorSession::onImageCaptured(const std::vector<uint8_t>& jpeg) {
  // Copied because the work runs later, when the caller's buffer may be gone.
  std::vector<uint8_t> bytes = jpeg;
  onMain([bytes = std::move(bytes)](ConnectSucceedMirrorSession& self) {
    // Checked here, not before queuing, since the stop may come while the picture waits in the
    // queue.
    if (!self.isRunning_ || !self.previewContainerView_) return;
    QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
    // Bytes that do not decode count as no picture: they neither open control nor start the clock.
    if (image.isNull()) return;
    self.isAllowControl_ = true;
    self.setupPreviewVideoLayerIfNeeded();
    self.setupPreviewTouchOverlayIfNeeded();
    if (self.isFullscreenVisible_) self.setupFullscreenTouchOverlayIfNeeded();
    self.applyPreviewFillMode();
    if (self.previewVideoLayer_) self.previewVideoLayer_->setImage(image);
    if (self.isFullscreenVisible_ && self.fullscreenVideoLayer_) {
      self.fullscreenVideoLayer_->setImage(image);
    }
    self.startElapsedTimerOnFirstPicture();
    if (self.delegate_) self.delegate_->mirrorSessionDidReceiveFirstFrame(self);
  });
}

void ConnectSucceedMirrorSession::startElapsedTimer() {
  // Ends any earlier timer first, as two running together would count each second twice.
  stopElapsedTimer();
  std::weak_ptr<ConnectSucceedMirrorSession*> alive = alive_;
  elapsedTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                              foundation::seconds(1.0), true, [alive] {
                                                if (auto self = alive.lock()) {
                                                  (*self)->elapsedTimerFired();
                                                }
                                              });
}

void ConnectSucceedMirrorSession::startElapsedTimerOnFirstPicture() {
  // Called for each picture shown. Without this latch every picture would restart the one-second
  // timer, and at several pictures a second it would never fire.
  if (elapsedStarted_) return;
  elapsedStarted_ = true;
  startElapsedTimer();
}

void ConnectSucceedMirrorSession::stopElapsedTimer() {
  if (elapsedTimer_) elapsedTimer_->invalidate();
  elapsedTimer_.reset();
}

void ConnectSucceedMirrorSession::elapsedTimerFired() {
  if (!isRunning_) return;
  // Counts ticks instead of measuring time, so a late or missed tick is not made up.
  elapsedSeconds_++;
  if (delegate_) delegate_->mirrorSessionDidUpdateElapsedSeconds(*this, elapsedSeconds_);
}

void ConnectSucceedMirrorSession::stopPreview() {
  if (!isRunning_) return;
  // Cleared before anything else: the window callback and the delegate run below, and a stop
  // called from them returns at the check above.
  isRunning_ = false;
  isAllowControl_ = false;
  if (retryCommandTimer_) retryCommandTimer_->invalidate();
  retryCommandTimer_.reset();

  closeFullscreenWindow();
  stopElapsedTimer();
  teardownTouchOverlays();

  if (usesStreamV2_) {
    if (env_.decoder) env_.decoder->stopDetectFirstFrame();
    sendTvMirrorCommand(false);
    teardownPreviewVideoLayer();
    if (H264Decoder* decoder = env_.decoder) {
      // Queued so that the decoder is not destroyed inside one of its own callbacks, as when the
      // delegate stops the preview on receiving a picture. Only the pointer is captured, so the
      // decoder must outlive the queued work.
      foundation::DispatchQueue::main().async([decoder] { decoder->destroy(); });
    }
  } else if (imageLoader_) {
    // Detached before it stops, so the loader has no session to report to while it winds down.
    imageLoader_->setPreviewDelegate(nullptr);
    imageLoader_->stop();
    imageLoader_.reset();
    teardownPreviewVideoLayer();
  }

  // Also covers a client left over because the receiver, looked up again for the stop command, no
  // longer counts as cross-network.
  reverseCastServer_.reset();
  krlink::KorviaGlobal::setIsHostPreview(0);
  // Told after the teardown, so the delegate sees isRunning() false and the preview's views
  // already gone.
  if (delegate_) delegate_->mirrorSessionDidStop(*this);
  foundation::NotificationCenter::defaultCenter().post(kIfpWindowWillClose);
}

void ConnectSucceedMirrorSession::setPreviewStretchesToFill(bool fill) {
  // Kept as well as applied, because video views made later read it when they are created.
  previewStretchesToFill_ = fill;
  applyPreviewFillMode();
  relayoutPreviewVideo();
}

void ConnectSucceedMirrorSession::relayoutPreviewVideo() {
  if (previewVideoLayer_ && previewContainerView_) {
    previewVideoLayer_->setGeometry(previewContainerView_->rect());
  }
}

void ConnectSucceedMirrorSession::applyPreviewFillMode() {
  if (previewVideoLayer_) previewVideoLayer_->setStretchesToFill(previewStretchesToFill_);
  if (fullscreenVideoLayer_) fullscreenVideoLayer_->setStretchesToFill(previewStretchesToFill_);
}

void ConnectSucceedMirrorSession::setupPreviewVideoLayerIfNeeded() {
  // Without a container no view is made, and enqueueSampleBuffer then skips the preview.
  if (!previewContainerView_) return;
  if (!previewVideoLayer_) {
    previewVideoLayer_ = new PreviewVideoView(previewContainerView_);
    previewVideoLayer_->setStretchesToFill(previewStretchesToFill_);
    FillParent::pin(previewVideoLayer_);
  } else if (previewVideoLayer_->parentWidget() != previewContainerView_) {
    previewVideoLayer_->setParent(previewContainerView_);
    FillParent::pin(previewVideoLayer_);
  }
  previewVideoLayer_->setGeometry(previewContainerView_->rect());
  previewVideoLayer_->lower();  // below everything else in the container
  // Needed after a move as well: Qt hides a widget when setParent gives it a new parent.
  previewVideoLayer_->show();
}

void ConnectSucceedMirrorSession::setupFullscreenVideoLayerIfNeeded() {
  if (!fullscreenController_) return;
  QWidget* container = fullscreenController_->videoContainerView();
  // No move between parents is handled here, unlike in the preview: this view is deleted in
  // closeFullscreenWindow, together with its controller's window.
  if (!fullscreenVideoLayer_) {
    fullscreenVideoLayer_ = new PreviewVideoView(container);
    fullscreenVideoLayer_->setStretchesToFill(previewStretchesToFill_);
    FillParent::pin(fullscreenVideoLayer_);
  }
  fullscreenVideoLayer_->lower();
  fullscreenVideoLayer_->show();
}

void ConnectSucceedMirrorSession::teardownPreviewVideoLayer() {
  // Deleting clears the QPointers, so the next setup call builds new views.
  delete previewVideoLayer_.data();
  delete previewTouchOverlay_.data();
}

// Reuses the overlay if there is one, moving it when the container has changed, and raises it on
// each call so that it stays above the video and receives the mouse.
ConnectSucceedMirrorTouchOverlayView* ConnectSucceedMirrorSession::makeOverlay(
    QWidget* container, ConnectSucceedMirrorTouchOverlayView* existing) {
  if (existing) {
    if (existing->parentWidget() != container) {
      existing->setParent(container);
      FillParent::pin(existing);
      existing->show();
    }
    existing->raise();
    return existing;
  }
  auto* overlay = new ConnectSucceedMirrorTouchOverlayView(container);
  overlay->setSession(this);
  FillParent::pin(overlay);
  overlay->show();
  overlay->raise();
  return overlay;
}

void ConnectSucceedMirrorSession::setupPreviewTouchOverlayIfNeeded() {
  if (!previewContainerView_) return;
  previewTouchOverlay_ = makeOverlay(previewContainerView_, previewTouchOverlay_);
}

void ConnectSucceedMirrorSession::setupFullscreenTouchOverlayIfNeeded() {
  if (!fullscreenController_) return;
  fullscreenTouchOverlay_ =
      makeOverlay(fullscreenController_->videoContainerView(), fullscreenTouchOverlay_);
}

void ConnectSucceedMirrorSession::teardownTouchOverlays() {
  delete previewTouchOverlay_.data();
  delete fullscreenTouchOverlay_.data();
}

void ConnectSucceedMirrorSession::showFullscreenWindowRelativeToWindow(QWidget* parent) {
  // Already open: the window is only brought forward, and its size and position stay as the user
  // left them.
  if (isFullscreenVisible_ && fullscreenController_) {
    fullscreenController_->window()->raise();
    fullscreenController_->window()->activateWindow();
    return;
  }
  if (!fullscreenController_) {
    fullscreenController_ = std::make_shared<MirrorFullscreenWindowController>();
    std::weak_ptr<ConnectSucceedMirrorSession*> alive = alive_;
    fullscreenController_->onWindowWillClose = [alive] {
      if (auto self = alive.lock()) (*self)->closeFullscreenWindow();
    };
  }
  // Set before the views are made; from here on pictures go to this window too. A new view gets
  // nothing from the preview, so it waits for the next picture.
  isFullscreenVisible_ = true;
  setupFullscreenVideoLayerIfNeeded();
  setupFullscreenTouchOverlayIfNeeded();
  QWidget* window = fullscreenController_->window();
  // On the parent window's frame; without one, inside the screen's available area.
  if (parent) {
    window->setGeometry(parent->geometry());
  } else {
    ui::placeInAvailableGeometry(window, QSize(960, 540), window->minimumSize());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void ConnectSucceedMirrorSession::closeFullscreenWindow() {
  if (!isFullscreenVisible_) return;
  // Cleared first, so a close requested again from the callback below or from the window itself
  // returns at the check above.
  isFullscreenVisible_ = false;
  delete fullscreenTouchOverlay_.data();
  delete fullscreenVideoLayer_.data();
  // Whoever lent widgets to the window takes them back now, while it still stands: the window
  // takes everything still in it along when it goes.
  if (fullscreenWindowWillClose) fullscreenWindowWillClose();
  // Moving the pointer out leaves fullscreenController_ null, so the next show builds a new window
  // instead of reusing the closing one.
  if (auto controller = std::move(fullscreenController_)) {
    controller->onWindowWillClose = nullptr;
    controller->close();
    // Dropped after the close has run its course (this may be inside the window's own close).
    QTimer::singleShot(0, [controller] {});
  }
}

}  // namespace preview
