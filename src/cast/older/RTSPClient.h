#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/older/AllInOneVideoSender.h"
#include "cast/older/KRAudioSession.h"
#include "cast/session/CastSessionEnvironment.h"
#include "cast/session/RtspReplyFramer.h"
#include "link/Device.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

// What the older session client reads from, and makes in, the rest of the program.
struct RTSPClientEnvironment {
  // Ports, client name, keep-aspect value, cast source type, remote control, notifications;
  // the connect time-out of this client is 4 s.
  CastSessionEnvironment session = [] {
    CastSessionEnvironment e;
    e.connectTimeout = 4.0;
    return e;
  }();
  // True on Apple CPUs: the screen-input sender and its notification name.
  std::function<bool()> isCpuBrandOfApple = [] { return false; };
  // The video senders' capture, encoder and display settings (the port comes from `session`).
  AllInOneVideoSender::Options video;
  // The audio sender for the port the receiver names.
  std::function<std::shared_ptr<KRAudioSession>(const krlink::DevicePtr&, int64_t port)>
      makeAudioSession =
          [](const krlink::DevicePtr& d, int64_t port) { return KRAudioSession::create(d, port); };

  // The process-wide settings and flags, capturing through `capture`.
  static RTSPClientEnvironment system(std::shared_ptr<capture::CaptureProvider> capture);
};

// The older form of the per-receiver cast session: the same RTSP-style control channel on TCP
// 51040 as the current session, but each client owns its own video sender (screen input on
// Apple CPUs, display stream otherwise), audio sender and remote-control client. It differs from
// the current session in: a 4 s connect time-out; the AspectRatio header only on the request
// after creation or a screen change; no macTouchbackVersion in the video SETUP; a SETUP audio
// reply read as a binary property list only; the beat started by the audio reply; status −7 when
// the peer closes; the encoder request posted as "changeEncoderAttributeRelatedForM1" on Apple
// CPUs. Status codes: 0 connected, −1 closed while running (not by this side), −6 connect
// time-out, −7 closed by the peer, −8 OPTIONS unanswered. Main queue only.
class RTSPClient final : public net::AsyncTcpSocketDelegate,
                         public std::enable_shared_from_this<RTSPClient> {
 public:
  enum Tag : int64_t {
    kTagSetupVideo = 1,
    kTagSetupAudio = 2,
    kTagOptions = 3,
    kTagTeardown = 4,
    kTagSetParameter = 5
  };
  static constexpr int64_t kMaxUnansweredBeats = 5;

  static std::shared_ptr<RTSPClient> create(krlink::DevicePtr device, RTSPClientEnvironment env);
  ~RTSPClient() override;
  RTSPClient(const RTSPClient&) = delete;
  RTSPClient& operator=(const RTSPClient&) = delete;

  void startMrror();
  void stopMirror();
  void setMirrorPause(bool paused);
  bool getPauseMark() const;
  void sendScreenChange();
  bool isBusy() const { return rtspSocket_ != nullptr; }
  void setMonitorCallback(std::function<void(int64_t)> block) { monitorblock_ = std::move(block); }

  // Read-outs for tests.
  uint16_t lastCSeq() const { return mSeq_; }
  int64_t unansweredBeats() const { return timeout_; }
  bool isBeating() const { return timer_ != nullptr; }
  bool isCpuBrandOfApple() const { return isCpuBrandOfApple_; }
  const std::shared_ptr<AllInOneVideoSender>& videoSender() const { return videoSender_; }
  const std::shared_ptr<KRAudioSession>& audioSession() const { return mAudioSession_; }
  net::AsyncTcpSocket* socket() const { return rtspSocket_.get(); }

  RTSPClient(krlink::DevicePtr device, RTSPClientEnvironment env);

 private:
  // net::AsyncTcpSocketDelegate
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

  void startTimer();
  void stopTimer();
  void optinos();
  void setupVideo();
  void setupAudio();
  void teardown();
  void sendRtspComand(const char* method, std::vector<uint8_t> body, bool hasBody, int64_t tag);
  void handleReply(int64_t tag, const RtspReply& reply);
  void handleSetupAudioReply(const RtspReply& reply);
  void checkChangeEncoderAttribute(const RtspReply& reply);
  void report(int64_t code);
  CastSessionPorts ports() const;

  krlink::DevicePtr mDevice_;
  RTSPClientEnvironment env_;
  const bool isCpuBrandOfApple_;
  std::function<void(int64_t)> monitorblock_;
  std::unique_ptr<net::AsyncTcpSocket> rtspSocket_;
  std::shared_ptr<AllInOneVideoSender> videoSender_;
  std::shared_ptr<KRAudioSession> mAudioSession_;
  std::shared_ptr<CastRemoteLink> mRemoteController_;

  RtspReplyFramer framer_;
  std::deque<int64_t> awaitingReplies_;  // tags of the requests whose replies are due, in order
  uint16_t mSeq_ = 0;
  std::shared_ptr<foundation::Timer> timer_;
  int64_t timeout_ = 0;
  int64_t beats_ = 0;
  bool sendPara_ = true;
};

}  // namespace cast
