#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "cast/EncoderAttributes.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/older/AllInOneRules.h"
#include "link/Device.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/CompressionSession.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

class KRVirtualDisplayManager;

// The common body of the older all-in-one screen senders (VideoSession, VideoDisplaySession):
// each owns its own TCP connection to one receiver's video port, its own capture of the screen
// and its own H.264 encoder, and writes media packets (128-byte header, codec configuration,
// pictures, scrambled pictures for safety-version receivers) stamped with the uptime at the
// moment of sending. A frame is encoded only while the socket has no write waiting and the
// cast is not paused; anything refused is dropped, never queued.
//
// Threads: the socket, start and stop, receiver requests, the encoder's output and the display
// stream's frames and repeat timer run on the main queue; the screen input's frames arrive on
// its own "videoData" queue.
class AllInOneVideoSender : public std::enable_shared_from_this<AllInOneVideoSender>,
                            public net::AsyncTcpSocketDelegate,
                            public capture::CaptureStreamDelegate,
                            public media::CompressionSessionDelegate {
 public:
  struct Options {
    VideoStreamEnvironment env;  // capture, encoder settings, cast source type, notifications
    KRVirtualDisplayManager* virtualDisplayManager = nullptr;
    uint16_t port = 51030;
    double connectTimeout = 6.0;
  };

  ~AllInOneVideoSender() override;
  AllInOneVideoSender(const AllInOneVideoSender&) = delete;
  AllInOneVideoSender& operator=(const AllInOneVideoSender&) = delete;

  // Connects to the receiver's video port; capture starts once the connection is up.
  void startMrror();
  // Closes the connection (also one still being made) without a status report; capture stops
  // and the virtual display is removed when the close is reported.
  void stopMirror();
  void setMonitorCallback(std::function<void(int64_t)> block) { monitorblock_ = std::move(block); }
  bool isBusy() const;
  void setPauseResumeMark(bool paused) { pauseCast_ = paused; }
  bool pauseCast() const { return pauseCast_; }
  void setPauseCast(bool paused) { pauseCast_ = paused; }

  void startScreenCapture();
  void stopScreenCapture(bool removeVirtualDisplay);
  // The receiver's encoder request (the object of the observed notification).
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);

  // Only the display stream reads it; no caller sets it.
  void setIsCpuBrandOfApple(bool apple) { isCpuBrandOfApple_ = apple; }

  // Read-outs.
  older::SenderKind kind() const { return kind_; }
  int64_t screenWidth() const { return screenWidth_; }
  int64_t screenHeight() const { return screenHeight_; }
  int64_t fps() const { return fps_; }
  int64_t bitrate() const { return bitrate_; }
  int64_t idrReq() const { return idrReq_; }
  int64_t idrInterval() const { return idrInterval_; }
  int64_t sendbytes() const { return sendbytes_; }
  int64_t currentSockTag() const { return currentSockTag_; }
  bool isCapturing() const;
  int64_t captureStarts() const { return captureStarts_; }

 protected:
  AllInOneVideoSender(older::SenderKind kind, krlink::DevicePtr device, Options options);
  // Observes the receiver-request notification of this kind; called once after construction.
  void observe();

 private:
  // net::AsyncTcpSocketDelegate
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;
  // capture::CaptureStreamDelegate
  void captureStreamDidOutput(capture::CaptureStream& stream,
                              const capture::CapturedSample& sample) override;
  // media::CompressionSessionDelegate
  void compressionSessionDidEncode(media::CompressionSession& session,
                                   const media::EncodedSample& sample) override;

  const char* name() const;
  void createEncoder();
  void openCapture(uint64_t generation, std::optional<capture::DisplayInfo> display);
  void admit(const media::VideoFramePtr& picture);
  void repeatTick();
  void sendBytes(uint16_t type, const std::vector<uint8_t>& payload);
  void scheduleRestart();
  std::shared_ptr<net::AsyncTcpSocket> socket() const;
  std::shared_ptr<media::CompressionSession> encoder() const;

  const older::SenderKind kind_;
  krlink::DevicePtr mDevice_;
  Options options_;
  const bool veskoSafetyVer_;
  const bool isCastSourceExtendDisplay_;
  rules::Size native_;
  std::shared_ptr<foundation::DispatchQueue> videoDispatchQueue_;  // screen input's frames
  foundation::Observation observation_;
  std::function<void(int64_t)> monitorblock_;
  bool isCpuBrandOfApple_ = false;

  mutable std::mutex refs_;
  std::shared_ptr<net::AsyncTcpSocket> videoSocket_;
  std::shared_ptr<media::CompressionSession> encoder_;
  std::shared_ptr<capture::CaptureStream> stream_;
  media::VideoFramePtr heldPicture_;  // display stream: the latest captured picture

  std::shared_ptr<foundation::Timer> captureScreenTimer_;  // display stream's repeat check
  int64_t captureScreenTimout_ = 0;                        // ms since the last captured frame
  uint64_t generation_ = 0;  // moved on by every stop; a pending capture start compares it

  std::atomic<int64_t> screenWidth_{0}, screenHeight_{0}, fps_{20}, bitrate_{0};
  std::atomic<int64_t> idrReq_{0}, idrInterval_{0};
  std::atomic<uint64_t> idrTime_{0};
  std::atomic<bool> firstFrame_{false}, pauseCast_{false};
  std::atomic<int64_t> lastPtsUs_{0};
  int64_t sendbytes_ = 0, frameCnt_ = 0, currentSockTag_ = 0, captureStarts_ = 0;
  uint64_t lastframeTime_ = 0;
};

}  // namespace cast
