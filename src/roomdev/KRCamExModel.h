#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/H264DecompressionSession.h"
#include "platform/media/MediaTime.h"
#include "platform/system/VirtualCameraSink.h"

namespace roomdev {

// The virtual camera's feed: sets the sink up when the camera is set up, hands it one picture
// at a time and tears it down again. A picture offered while the sink is still writing the
// previous one is dropped at once, so at most one waits.
class KRCamExModel {
 public:
  using SinkFactory = std::function<std::unique_ptr<sys::VirtualCameraSink>()>;

  explicit KRCamExModel(SinkFactory factory);
  ~KRCamExModel();

  void setupCamExModel();
  void teardownCamExModel();
  bool isAlreadySetupModel() const { return isAlreadySetup_; }
  // Queues one picture when set up and the sink is free; false when it was dropped.
  bool sendSampleBuffer(media::DecodedPicturePtr picture, media::MediaTime time);
  // The sink while set up (tests look at it); null otherwise.
  sys::VirtualCameraSink* sink() const;

 private:
  SinkFactory factory_;
  mutable std::mutex mutex_;
  std::unique_ptr<sys::VirtualCameraSink> sink_;
  std::atomic<bool> isAlreadySetup_{false};
  std::atomic<bool> isStreaming_{false};
};

}  // namespace roomdev
