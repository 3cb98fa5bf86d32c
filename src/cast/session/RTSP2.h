#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cast/session/CastSessionEnvironment.h"
#include "cast/session/CastSessionLinks.h"
#include "cast/session/RtspReplyFramer.h"
#include "link/Device.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

// What a cast session tells the cast manager.
class RTSP2Operator {
 public:
  virtual ~RTSP2Operator() = default;
  // The receiver's video connection went down (0) or up (1); on the main queue.
  virtual void videoConnectiongChanged(const krlink::DevicePtr& device, int64_t state) {}
};

// The cast session with one receiver: an RTSP-style control connection (TCP 51040) that sets
// up video and audio with binary property-list bodies, beats with OPTIONS every second and
// relays the receiver's encoder requests. It owns the receiver's video connection, audio
// connection and remote-control client. Main queue only.
class RTSP2 final : public net::AsyncTcpSocketDelegate, public std::enable_shared_from_this<RTSP2> {
 public:
  enum Tag : int64_t {
    kTagSetupVideo = 1,
    kTagSetupAudio = 2,
    kTagOptions = 3,
    kTagTeardown = 4,
    kTagSetParameter = 5
  };
  static constexpr double kBeatInterval = 1.0;
  static constexpr int64_t kMaxUnansweredBeats = 5;  // the beat after the sixth unanswered ends it
  static constexpr double kAudioRetryDelay = 0.5;
  static constexpr double kDropSocketDelay = 0.4;

  static std::shared_ptr<RTSP2> create(krlink::DevicePtr device,
                                       std::shared_ptr<CastVideoSource> videoStream,
                                       std::shared_ptr<CastAudioSource> audioStream,
                                       CastSessionEnvironment env);
  ~RTSP2() override;
  RTSP2(const RTSP2&) = delete;
  RTSP2& operator=(const RTSP2&) = delete;

  void setDelegate(std::weak_ptr<RTSP2Operator> delegate) { delegate_ = std::move(delegate); }
  void setMonitorCallback(std::function<void(int64_t)> block);
  void startMrror();
  // Ends the session from this side: TEARDOWN when connected, control connection closed, and
  // the receiver's video, audio and remote-control connections closed at once. A session that
  // ends on its own (−8, −1) closes them the same way.
  void stopMirror();
  void sendScreenChange();
  bool isBusy() const { return rtspSocket_ != nullptr || droppingSocket_ != nullptr; }
  const krlink::DevicePtr& getDevice() const { return mDevice_; }
  // 0 display stream, 1 screen input, 2 shareable content (CastVideoSource::videoType).
  int64_t videoType() const { return videoType_; }
  // From the video connection, on the main queue.
  void videoSockStateChange(int64_t state);

  // Read-outs for tests.
  uint16_t lastCSeq() const { return mSeq_; }
  int64_t unansweredBeats() const { return timeout_; }
  bool hasAudioConnection() const { return mAudioConnection_ != nullptr; }
  bool isBeating() const { return timer_ != nullptr; }

  RTSP2(krlink::DevicePtr device, std::shared_ptr<CastVideoSource> videoStream,
        std::shared_ptr<CastAudioSource> audioStream, CastSessionEnvironment env);

 private:
  // net::AsyncTcpSocketDelegate
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

  void startTimer();
  void stopTimer();
  void beat();
  void optinos();
  void setupVideo();
  void setupAudio();
  void teardown();
  void disConnectSocket();
  void sendRtspComand(const char* method, std::vector<uint8_t> body, bool hasBody, int64_t tag);
  void handleReply(int64_t tag, const RtspReply& reply);
  void handleSetupAudioReply(const RtspReply& reply);
  void checkChangeEncoderAttribute(const RtspReply& reply);
  // Whether a line of `kind` that the receiver's replies cause may be written now: a few of a
  // kind per 10 s. The suffix to write with it (how many were held back), or none.
  std::optional<std::string> mayLogReplyLine(std::string_view kind);
  void closeDataPaths();
  void report(int64_t code);
  CastSessionPorts ports() const;

  krlink::DevicePtr mDevice_;
  std::shared_ptr<CastVideoSource> videoStream_;
  std::shared_ptr<CastAudioSource> audioStream_;
  CastSessionEnvironment env_;
  const int64_t videoType_;
  std::weak_ptr<RTSP2Operator> delegate_;
  std::function<void(int64_t)> monitorblock_;

  std::unique_ptr<net::AsyncTcpSocket> rtspSocket_;
  std::shared_ptr<net::AsyncTcpSocket> droppingSocket_;  // closing after a stop, for 0.4 s
  std::shared_ptr<CastVideoLink> mVideoConnection_;
  std::shared_ptr<void> mAudioConnection_;
  std::shared_ptr<CastRemoteLink> mRemoteController_;

  RtspReplyFramer framer_;
  // The receiver decides how many replies come that nobody asked for, and how many of the
  // answers to the beat and to the audio SETUP, which come again and again, are unusable.
  foundation::PeerWarningLimiter peerLines_;
  std::deque<int64_t> awaitingReplies_;  // tags of the requests whose replies are due, in order
  uint16_t mSeq_ = 0;
  std::shared_ptr<foundation::Timer> timer_;
  int64_t timeout_ = 0;
  bool sendPara_ = true;
  bool removeReconnct_ = false;
};

}  // namespace cast
