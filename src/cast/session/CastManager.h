#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cast/VideoStreamEnvironment.h"
#include "cast/session/CastManagerOperator.h"
#include "cast/session/CastSessionEnvironment.h"
#include "cast/session/RTSP2.h"

namespace capture {
class CaptureProvider;
}
namespace krlink {
class CastMoreListManager;
}

namespace cast {

class KRVirtualDisplayManager;

// What a cast manager makes and touches outside itself.
struct CastManagerEnvironment {
  // The connection this cast shares on: what is shared is read there. Null: the current one.
  krlink::ReceiverConnectionPtr connection;
  CastSessionEnvironment session = CastSessionEnvironment::system();
  // The one video stream of the cast is of the class the system calls for (see
  // videoCapturePathForCurrentSystem), made in this environment...
  std::function<VideoStreamEnvironment()> videoStreamEnvironment;
  // ...unless a stand-in is given here (isVirtual: the source is the extended display;
  // leadReceiver: the cast's own receiver, whose connection leads the stream's fan-out).
  std::function<std::shared_ptr<CastVideoSource>(bool isVirtual,
                                                 const krlink::DevicePtr& leadReceiver)>
      makeVideoStream;
  // The one audio stream of the cast.
  std::function<std::shared_ptr<CastAudioSource>()> makeAudioStream;
  std::function<int64_t()> castSourceType;
  krlink::CastMoreListManager* castMoreListManager = nullptr;  // null: the process-wide list
  CastMoreWindowOperator* castMoreWinController = nullptr;     // null: the shared picker
  std::function<void()> clearVideoSockList;                    // null: the process-wide list
  std::function<void()> cleanupVirtualDisplay;                 // null: the manager below
  KRVirtualDisplayManager* virtualDisplayManager = nullptr;    // null: the shared manager

  // A real cast on the connection: the capture-and-encode stream over `capture`, the audio
  // stream from the virtual audio device, the process-wide settings and lists.
  static CastManagerEnvironment system(std::shared_ptr<capture::CaptureProvider> capture,
                                       krlink::ReceiverConnectionPtr connection = nullptr);
};

// Runs one cast: the single video stream and audio stream, and one cast session per receiver
// (the connected receiver first, then the multi-receiver list). Reports the first receiver's
// session state to its delegate. A session that ends on its own leaves the cast; when none is
// left, capture and encoding stop. Main thread only.
class CastManager final : public RTSP2Operator, public std::enable_shared_from_this<CastManager> {
 public:
  // Starts the streams and the first receiver's session; paused when the connection it shares
  // on is.
  static std::shared_ptr<CastManager> create(krlink::DevicePtr device, CastManagerEnvironment env);
  ~CastManager() override;
  CastManager(const CastManager&) = delete;
  CastManager& operator=(const CastManager&) = delete;

  static std::shared_ptr<CastManager> activeManager();

  void setCastManagerDelegate(CastManagerOperator* delegate) { castManagerDelegate_ = delegate; }
  CastManagerOperator* castManagerDelegate() const { return castManagerDelegate_; }

  // Brings the set of sessions in line with the multi-receiver list.
  void castMoreConfirmBtnClickEvent();
  // Stops the whole cast; safe to call more than once.
  void stopCastPack(bool removeVirtualDisplay);
  // The cast's capture takes `source` instead (VideoStream::switchSource): the receivers keep
  // their sessions and see the old source until the new one runs, and keep it if the new one
  // cannot. Once it runs the connection records it; a switch to or from the extended display
  // then makes each receiver's session again on the running streams, since a session's set-up
  // tells the receiver whether it shows the extended display.
  void switchSource(const CaptureSource& source, SourceSwitchHandler done);
  void setMirrorPause(bool paused);
  bool getPauseMark() const;
  bool isBusy() const;
  void sendScreenChange();
  std::shared_ptr<RTSP2> getRtsp2ByIp(const std::string& ip) const;

  // RTSP2Operator
  void videoConnectiongChanged(const krlink::DevicePtr& device, int64_t state) override;

  const krlink::DevicePtr& mDevice() const { return mDevice_; }
  const std::shared_ptr<RTSP2>& rtsp2() const { return rtsp2_; }
  const std::map<std::string, std::shared_ptr<RTSP2>>& rtspDict() const { return rtspDict_; }
  bool isCastSourceExtendDisplay() const { return isCastSourceExtendDisplay_; }
  // Which stream class serves the cast: 0 display stream, 1 screen input, 2 shareable content.
  int64_t videoStreamType() const { return videoStreamType_; }
  const std::shared_ptr<CastVideoSource>& videoStream() const { return videoStream_; }
  const std::shared_ptr<CastAudioSource>& audioStream() const { return audioStream_; }

  CastManager(krlink::DevicePtr device, CastManagerEnvironment env);

 private:
  void start();
  // The session of the cast's own receiver, started (its status goes to the delegate).
  void startLeadSession();
  void sourceSwitched(const CaptureSource& source);
  std::shared_ptr<CastVideoSource> makeVideoStream(bool isVirtual);
  void createUnappliedVirtualDisplayOnce();
  KRVirtualDisplayManager& virtualDisplayManager() const;
  std::shared_ptr<RTSP2> makeSession(const krlink::DevicePtr& device);
  // The last receiver's session ended: capture and encoding stop until another one joins.
  void idleStreams();
  krlink::CastMoreListManager& castMoreList() const;
  CastMoreWindowOperator* picker() const;

  CastManagerEnvironment env_;
  krlink::DevicePtr mDevice_;
  bool isCastSourceExtendDisplay_ = false;
  int64_t videoStreamType_ = 2;
  CastManagerOperator* castManagerDelegate_ = nullptr;
  std::shared_ptr<CastVideoSource> videoStream_;
  std::shared_ptr<CastAudioSource> audioStream_;
  std::shared_ptr<RTSP2> rtsp2_;
  std::map<std::string, std::shared_ptr<RTSP2>> rtspDict_;
  bool streamsIdle_ = false;
  bool stopped_ = false;  // stopCastPack ran: the release stops nothing more
  bool paused_ = false;   // the streams' pause mark, for a stream made later
};

}  // namespace cast
