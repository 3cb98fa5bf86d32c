#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "preview/PreviewImage.h"
#include "services/castrxhost/KRHostPreviewDecoder.h"

namespace preview {

// The open preview (embedded session or portrait window) while it shows the receiver's screen.
class H264DecoderDelegate {
 public:
  virtual ~H264DecoderDelegate() = default;
  // One decoded picture, on the main queue.
  virtual void h264Decoder(const PreviewImagePtr& picture) = 0;
  // The first-frame watchdog: 0 the stream has started, 1 and 2 still waiting, -1 given up.
  // On the main queue.
  virtual void detectFirstFrameResult(int64_t result) {}
  // The receiver ended its stream abnormally; on the stream library's thread.
  virtual void exitPreview() {}
};

// The one decoder of the receiver's screen in the process. Screen packets come from the stream
// receiver library's host callback or the reverse-cast client, on their thread; only packets of
// the connected receiver are taken. A codec configuration packet rebuilds the decompression
// session at the next picture unit and the first five pictures after it are dropped; each
// further picture goes to the delegate on the main queue.
//
// One lock covers a packet's whole handling (session building and decoding included) and
// destroy(), so destroying on the main queue never races a decode on the packet thread. The
// watchdog and delegate changes belong to the main queue; the delegate is called under its own
// lock, so once setDelegate(nullptr) returns the old delegate hears nothing more.
class H264Decoder : public shell::KRHostPreviewDecoder, private media::H264DecoderBufferDelegate {
 public:
  struct Receiver {
    std::string ip;
    bool veskoSafetyVer = false;
  };
  // The connected receiver now, none while not connected. Called on any thread.
  using ReceiverLookup = std::function<std::optional<Receiver>()>;

  // Without a lookup, the current receiver of DataManage.
  explicit H264Decoder(ReceiverLookup currentReceiver = {});
  ~H264Decoder() override;
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // shell::KRHostPreviewDecoder
  void decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                       const std::string& ip) override;
  void exitPreviewForAbnormalBySelf() override;

  // The first-frame watchdog (main queue): a repeating 4.0 s timer (6.0 s for safety-version
  // receivers) reporting 0 once a configuration packet came, else 1, 2 and finally -1.
  void startDetectFirstFrame();
  void stopDetectFirstFrame();
  // Ends the decompression session (main queue); nothing when none is usable.
  void destroy();

  void setDelegate(H264DecoderDelegate* delegate);
  H264DecoderDelegate* delegate() const;

  // For tests and logs.
  bool sessionInitialized() const;
  int64_t discardCount() const;
  bool watchdogRunning() const { return detectFirstFrameTimer_ != nullptr; }

 private:
  void decoderBuffer(media::H264DecoderBuffer& buffer, std::span<const uint8_t> units,
                     int naluType) override;
  void initializeDecoder();
  void dispatchPixelBuffer(const PreviewImagePtr& picture);
  void detectFirstFrameFunc();
  void stopDetectFirstFrameTimer();

  ReceiverLookup currentReceiver_;

  // Packet state, under packetMutex_.
  mutable std::mutex packetMutex_;
  std::vector<uint8_t> spsData_;
  std::vector<uint8_t> ppsData_;
  bool isReceiveSPS_ = false;
  bool isReceivePPS_ = false;
  bool deocderSessionInitialize_ = false;
  int64_t discardCount_ = 0;
  media::H264DecoderBuffer decoderBuffer_;
  media::H264DecompressionSession session_;
  PreviewImageConverter converter_;
  // The receiver decides how often its stream starts over or fails to decode.
  foundation::PeerWarningLimiter peerLines_;

  std::atomic<bool> isReceiveFirstFrame_{false};

  mutable std::recursive_mutex delegateMutex_;
  H264DecoderDelegate* delegate_ = nullptr;

  // Main queue only.
  std::shared_ptr<foundation::Timer> detectFirstFrameTimer_;
  int64_t detectFirstFrameCount_ = 0;

  // Pictures queued for the main queue hold this weakly; the destructor runs on the main queue.
  std::shared_ptr<H264Decoder*> alive_;
};

}  // namespace preview
