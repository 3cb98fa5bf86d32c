/*
 * Runs one cast from start to stop: a shared video stream and audio stream feed one RTSP2 session
 * per receiver, kept in rtspDict_ under the receiver's IP. start() builds the streams and opens
 * the lead receiver's session; the picker's confirmation later adds or drops further sessions.
 * Video connection changes come back through videoConnectiongChanged, which starts capture for a
 * joining receiver and idles the streams when the last one leaves. Callbacks given to the video
 * stream and the lead session hold the manager weakly, so a late one does nothing after its
 * release.
 */
#include "cast/session/CastManager.h"

#include <algorithm>
#include <vector>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/SCKVideoStream.h"
#include "cast/VideoSockListManager.h"
#include "cast/audio/AudioStream.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "cast/paths/VideoCapturePath.h"
#include "cast/session/AudioStreamSource.h"
#include "cast/session/StreamCastVideoSource.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"

namespace cast {

namespace {
// Held weakly, so registering a cast here does not keep it alive, and activeManager() gives null
// once it is gone.
std::weak_ptr<CastManager>& activeSlot() {
  static std::weak_ptr<CastManager> active;
  return active;
}
CastMoreWindowOperator*& pickerSlot() {
  static CastMoreWindowOperator* picker = nullptr;
  return picker;
}
}  // namespace

CastMoreWindowOperator* CastMoreWindowOperator::sharedCastMoreWindow() { return pickerSlot(); }
void CastMoreWindowOperator::setSharedCastMoreWindow(CastMoreWindowOperator* picker) {
  pickerSlot() = picker;
}

CastManagerEnvironment CastManagerEnvironment::system(
    std::shared_ptr<capture::CaptureProvider> capture, krlink::ReceiverConnectionPtr connection) {
  CastManagerEnvironment env;
  env.connection = connection;
  env.session = CastSessionEnvironment::system(connection);
  env.videoStreamEnvironment = [capture, connection] {
    return VideoStreamEnvironment::live(capture, connection);
  };
  env.makeAudioStream = [connection]() -> std::shared_ptr<CastAudioSource> {
    auto stream = AudioStream::create();
    stream->setConnection(connection);
    return std::make_shared<AudioStreamSource>(std::move(stream));
  };
  return env;
}

std::shared_ptr<CastManager> CastManager::activeManager() { return activeSlot().lock(); }

std::shared_ptr<CastManager> CastManager::create(krlink::DevicePtr device,
                                                 CastManagerEnvironment env) {
  auto manager = std::make_shared<CastManager>(std::move(device), std::move(env));
  // Runs after construction because it calls weak_from_this() and shared_from_this(), which need a
  // shared_ptr to own the manager already.
  manager->start();
  return manager;
}

CastManager::CastManager(krlink::DevicePtr device, CastManagerEnvironment env)
    : env_(std::move(env)), mDevice_(std::move(device)) {
  if (!env_.castMoreWinController) env_.castMoreWinController = pickerSlot();
}

// A manager released without a stop is stopped, its extended display removed. One its owner
// stopped keeps what the stop kept: a re-cast stops the cast it drops without removing the
// extended display, which the cast made next shows.
CastManager::~CastManager() {
  if (!stopped_) stopCastPack(true);
}

krlink::CastMoreListManager& CastManager::castMoreList() const {
  return env_.castMoreListManager ? *env_.castMoreListManager
                                  : krlink::CastMoreListManager::getInstance();
}

CastMoreWindowOperator* CastManager::picker() const { return env_.castMoreWinController; }

void CastManager::start() {
  activeSlot() = weak_from_this();
  auto shared = krlink::connectionOrCurrent(env_.connection);
  const int64_t sourceType = env_.castSourceType ? env_.castSourceType() : shared->castSourceType();
  isCastSourceExtendDisplay_ = sourceType == 1;
  // Set before the video stream is made, since makeVideoStream chooses the capture class by it.
  videoStreamType_ = int64_t(videoCapturePathForCurrentSystem());
  KLOG_INFO(
      "[CastManager init] CPU: %s, videoStreamType: %ld, castSourceType: %ld, castWindowID: %u",
      foundation::ProcessInfo::cpuBrand().c_str(), long(videoStreamType_), long(sourceType),
      shared->castWindowID());
  videoStream_ = env_.makeVideoStream ? env_.makeVideoStream(isCastSourceExtendDisplay_, mDevice_)
                                      : makeVideoStream(isCastSourceExtendDisplay_);
  // This manager owns the stream, so a strong reference in the stream's handler would form a cycle
  // and neither would be freed.
  std::weak_ptr<CastManager> owner = weak_from_this();
  if (videoStream_) {
    videoStream_->setCaptureProgressHandler(
        [owner](CaptureProgress progress, const std::string& why) {
          auto self = owner.lock();
          if (self && self->castManagerDelegate_)
            self->castManagerDelegate_->captureProgress(progress, why);
        });
  }
  if (videoStreamType_ == int64_t(VideoCapturePath::ScreenInput))
    createUnappliedVirtualDisplayOnce();
  if (env_.makeAudioStream) audioStream_ = env_.makeAudioStream();
  // A cast made while its share is paused (a re-cast, a start after the user paused) starts
  // paused: not one picture or sound of it leaves before the user resumes.
  if (shared->isPaused()) {
    KLOG_INFO("[CastManager init] the share is paused: the cast starts paused");
    setMirrorPause(true);
  }
  if (audioStream_) audioStream_->start();
  startLeadSession();
}

void CastManager::startLeadSession() {
  rtsp2_ = makeSession(mDevice_);
  std::weak_ptr<CastManager> weak = weak_from_this();
  rtsp2_->setMonitorCallback([weak](int64_t code) {
    auto self = weak.lock();
    if (self && self->castManagerDelegate_)
      self->castManagerDelegate_->monitorCallBack(self->mDevice_, code);
  });
  // Without an address the session exists but is neither listed nor started; isBusy() can still
  // ask it.
  if (mDevice_ && !mDevice_->mHostIp.empty()) {
    rtspDict_[mDevice_->mHostIp] = rtsp2_;
    rtsp2_->startMrror();
  } else {
    KLOG_ERROR("CastManager init failed: device or mHostIp is invalid");
  }
}

// Reports through done: at once with Failed when there is no stream, otherwise with the stream's
// outcome. If the manager is gone by then, done is not called.
void CastManager::switchSource(const CaptureSource& source, SourceSwitchHandler done) {
  if (!videoStream_) {
    done(CaptureProgress::Failed, "the cast has no video stream");
    return;
  }
  std::weak_ptr<CastManager> weak = weak_from_this();
  videoStream_->switchSource(source, [weak, source, done = std::move(done)](
                                         CaptureProgress outcome, const std::string& why) {
    auto self = weak.lock();
    if (!self) return;
    // The new source is recorded before done runs, so the caller already sees the updated type,
    // window and sessions. Any other outcome leaves them as they were.
    if (outcome == CaptureProgress::Started) self->sourceSwitched(source);
    done(outcome, why);
  });
}

void CastManager::sourceSwitched(const CaptureSource& source) {
  auto shared = krlink::connectionOrCurrent(env_.connection);
  shared->setCastSourceType(source.type);
  shared->setCastWindowID(source.type == kCastSourceWindow ? source.windowId : 0);
  const bool extend = source.type == kCastSourceExtendDisplay;
  KLOG_INFO("CastManager: the cast shows source type %ld window %u now", long(source.type),
            shared->castWindowID());
  // Only a change to or from the extended display needs new sessions: going from the main display
  // to a window compares false with false and returns here with the sessions still running.
  if (extend == isCastSourceExtendDisplay_) return;
  isCastSourceExtendDisplay_ = extend;
  KLOG_INFO("CastManager: the receivers' sessions are made again for the %s",
            extend ? "extended display" : "display or window");
  // Moved out first so that startLeadSession and castMoreConfirmBtnClickEvent begin with an empty
  // dictionary; entries left in it would make the latter skip those receivers.
  auto sessions = std::move(rtspDict_);
  rtspDict_.clear();
  for (const auto& [ip, session] : sessions) {
    if (!session) continue;
    // Its end is no receiver leaving the cast: the streams go on for the session made next.
    session->setDelegate({});
    session->setMonitorCallback(nullptr);
    session->stopMirror();
  }
  startLeadSession();
  castMoreConfirmBtnClickEvent();
}

std::shared_ptr<CastVideoSource> CastManager::makeVideoStream(bool isVirtual) {
  if (!env_.videoStreamEnvironment) return nullptr;
  VideoStreamEnvironment env = env_.videoStreamEnvironment();
  KRVirtualDisplayManager* vdm = &virtualDisplayManager();
  // Capture and encode by the system's path; the stream feeds its own fan-out, which each
  // receiver's connection (StreamCastVideoSource::makeVideoLink) joins while connected.
  std::shared_ptr<VideoStream> stream;
  switch (VideoCapturePath(videoStreamType_)) {
    case VideoCapturePath::DisplayStream:
      stream = INTELVideoStream::create(std::move(env), vdm, isVirtual);
      break;
    case VideoCapturePath::ScreenInput:
      stream = ARMVideoStream::create(std::move(env), vdm, isVirtual);
      break;
    case VideoCapturePath::ShareableContent:
      stream = SCKVideoStream::create(std::move(env), vdm, isVirtual);
      break;
  }
  // The cast's own receiver leads the fan-out.
  return std::make_shared<StreamCastVideoSource>(std::move(stream), mDevice_);
}

KRVirtualDisplayManager& CastManager::virtualDisplayManager() const {
  return env_.virtualDisplayManager ? *env_.virtualDisplayManager
                                    : KRVirtualDisplayManager::sharedManager();
}

// The screen-input path has a virtual display made once per run of the application, without
// modes. The process-wide flag records it (or the extended display the cast already uses) and
// is set whether the creation worked or not, so it is tried at most once.
void CastManager::createUnappliedVirtualDisplayOnce() {
  if (krlink::KorviaGlobal::getIsCreatedVirtualDisplay()) return;
  if (isCastSourceExtendDisplay_) {
    krlink::KorviaGlobal::setIsCreatedVirtualDisplay(true);
    return;
  }
  virtualDisplayManager().createVirtualDisplayAsync(
      false, 1.0, [](bool success, const std::optional<foundation::Error>&) {
        if (success) KLOG_INFO("just tag for judge!");
        krlink::KorviaGlobal::setIsCreatedVirtualDisplay(true);
      });
}

// Stops both streams but keeps their objects, unlike stopCastPack, which releases the video
// stream. streamsIdle_ then tells makeSession to build a new audio stream, because a stopped
// AudioStreamSource has cleared its delegate.
void CastManager::idleStreams() {
  KLOG_INFO("CastManager: no receiver left, capture and encoding stop");
  if (videoStream_) videoStream_->stopScreenCapture(false);
  if (audioStream_) audioStream_->stop();
  streamsIdle_ = true;
}

std::shared_ptr<RTSP2> CastManager::makeSession(const krlink::DevicePtr& device) {
  if (streamsIdle_) {
    // A receiver joins a cast that had none left: the audio stream, once stopped, is made anew
    // (the video stream restarts its capture when the receiver's video connects).
    streamsIdle_ = false;
    if (env_.makeAudioStream) audioStream_ = env_.makeAudioStream();
    // A fresh audio stream has not been told of an earlier pause, so the mark is applied before it
    // starts; otherwise sound could leave a paused cast.
    if (audioStream_) audioStream_->setPauseResumeMark(paused_);
    if (audioStream_) audioStream_->start();
  }
  auto session = RTSP2::create(device ? device : std::make_shared<krlink::Device>(), videoStream_,
                               audioStream_, env_.session);
  session->setDelegate(std::static_pointer_cast<RTSP2Operator>(shared_from_this()));
  return session;
}

// Brings the sessions in line with the picker's list plus the lead receiver. With sessions A and
// B, lead A and a list of B and C, only C is added; if the list then holds just C, B is stopped.
void CastManager::castMoreConfirmBtnClickEvent() {
  auto wanted = castMoreList().getCastMoreIpList();
  if (mDevice_) wanted.push_back(mDevice_->mHostIp);
  std::vector<std::string> removed;
  for (const auto& [ip, session] : rtspDict_) {
    if (std::find(wanted.begin(), wanted.end(), ip) != wanted.end()) continue;
    KLOG_INFO("remove dev.ip = %s", ip.c_str());
    removed.push_back(ip);
  }
  for (const auto& ip : removed) {
    auto it = rtspDict_.find(ip);
    auto session = it->second;
    // Erased before the stop, so a disconnect reported for this address meanwhile finds no entry
    // and cannot idle the streams.
    rtspDict_.erase(it);
    if (session) session->stopMirror();
  }
  for (const auto& ip : wanted) {
    if (ip.empty() || rtspDict_.count(ip)) continue;
    auto device = castMoreList().findDeviceByIp(ip);
    if (!device) continue;
    auto session = makeSession(device);
    rtspDict_[ip] = session;
    session->startMrror();
  }
}

// State 0 means the receiver's video connection ended and 1 that it is up; other values are only
// logged. A null device gives an empty address, which matches no session.
void CastManager::videoConnectiongChanged(const krlink::DevicePtr& device, int64_t state) {
  const std::string ip = device ? device->mHostIp : std::string();
  KLOG_INFO(
      "CastManager video connection changed device=%s state=%ld streamType=%ld "
      "activeRTSP=%lu",
      ip.c_str(), long(state), long(videoStreamType_),
      static_cast<unsigned long>(rtspDict_.size()));
  if (state == 0) {
    // Keeps the manager alive to the end of this branch, even if stopping the session or updating
    // the picker drops the last other reference.
    auto self = shared_from_this();
    auto it = rtspDict_.find(ip);
    const bool wasCasting = it != rtspDict_.end();
    if (wasCasting) {
      auto session = it->second;
      rtspDict_.erase(it);
      if (session) session->stopMirror();
    }
    castMoreList().removeDevice(ip);
    if (auto* p = picker()) p->updatList();
    // With two receivers, the first to leave brings the dictionary to size 1 and the streams go
    // on; the second brings it to 0 and they idle. A late report for an address already removed
    // has wasCasting false, so it cannot idle them again.
    if (wasCasting && rtspDict_.empty()) idleStreams();
  } else if (state == 1) {
    if (!videoStream_) return;
    // A receiver that joins a running stream needs a key frame to start decoding.
    if (videoStream_->isStreaming())
      videoStream_->requestKeyFrame();
    else
      videoStream_->startScreenCapture();
  }
}

void CastManager::stopCastPack(bool removeVirtualDisplay) {
  // Keeps the destructor from stopping the cast a second time, which would also remove an extended
  // display this call was told to keep.
  stopped_ = true;
  // Emptying the dictionary up front means that disconnects reported while the sessions stop find
  // no entry, so idleStreams() does not run midway.
  auto sessions = std::move(rtspDict_);
  rtspDict_.clear();
  for (const auto& [ip, session] : sessions) {
    KLOG_INFO("remove dev.ip = %s", ip.c_str());
    if (session) session->stopMirror();
  }
  if (videoStream_) {
    // A stopped cast reports nothing more.
    videoStream_->setCaptureProgressHandler(nullptr);
    videoStream_->stopScreenCapture(true);
    videoStream_.reset();
  }
  if (audioStream_) audioStream_->stop();
  castMoreList().clearDevsList();
  if (env_.clearVideoSockList)
    env_.clearVideoSockList();
  else
    VideoSockListManager::getInstance().clearVideoSockList();
  if (removeVirtualDisplay) {
    if (env_.cleanupVirtualDisplay)
      env_.cleanupVirtualDisplay();
    else
      virtualDisplayManager().cleanupVirtualDisplay();
  }
  // A newer cast's registration is left alone: if B replaced A in the slot, stopping A does not
  // clear it. The expired test covers a stop from the destructor, when lock() already gives null
  // for this manager.
  if (activeSlot().lock().get() == this || activeSlot().expired()) activeSlot().reset();
}

void CastManager::setMirrorPause(bool paused) {
  // Remembered for an audio stream that makeSession may build later.
  paused_ = paused;
  if (videoStream_) videoStream_->setPauseResumeMark(paused);
  if (audioStream_) audioStream_->setPauseResumeMark(paused);
}

// Answered by the audio stream alone; a cast without one reports false.
bool CastManager::getPauseMark() const { return audioStream_ && audioStream_->getPauseMark(); }

// Asks the lead session only, not those added through the picker.
bool CastManager::isBusy() const { return rtsp2_ && rtsp2_->isBusy(); }

void CastManager::sendScreenChange() {
  for (const auto& [ip, session] : rtspDict_) session->sendScreenChange();
}

std::shared_ptr<RTSP2> CastManager::getRtsp2ByIp(const std::string& ip) const {
  auto it = rtspDict_.find(ip);
  return it == rtspDict_.end() ? nullptr : it->second;
}

}  // namespace cast
