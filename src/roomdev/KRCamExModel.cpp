/*
 * Connects a virtual camera sink made by the given factory to the stream of pictures: one mutex
 * guards the sink pointer, and both flags turn true only after the sink has started, so pictures
 * offered before setup or after teardown are refused.
 */
#include "roomdev/KRCamExModel.h"

#include "platform/foundation/Log.h"

namespace roomdev {

KRCamExModel::KRCamExModel(SinkFactory factory) : factory_(std::move(factory)) {}

KRCamExModel::~KRCamExModel() { teardownCamExModel(); }

void KRCamExModel::setupCamExModel() {
  std::lock_guard lock(mutex_);
  if (isAlreadySetup_) return;
  // An empty factory counts as no device. Failures below leave the flags false, so a later call
  // tries again.
  std::unique_ptr<sys::VirtualCameraSink> sink = factory_ ? factory_() : nullptr;
  if (!sink) {
    KLOG_INFO("---no capture device");
    return;
  }
  if (!sink->start()) {
    KLOG_WARN("virtual camera %s not opened: %s", sink->description().c_str(),
              sink->reason().c_str());
    return;
  }
  KLOG_INFO("virtual camera: %s, %dx%d", sink->description().c_str(), sink->width(),
            sink->height());
  sink_ = std::move(sink);
  isStreaming_ = true;
  isAlreadySetup_ = true;
}

void KRCamExModel::teardownCamExModel() {
  // Moved out under the lock but stopped after it is released, so senders get false instead of
  // waiting for stop().
  std::unique_ptr<sys::VirtualCameraSink> sink;
  {
    std::lock_guard lock(mutex_);
    isAlreadySetup_ = false;
    isStreaming_ = false;
    sink = std::move(sink_);
  }
  if (sink) sink->stop();
}

bool KRCamExModel::sendSampleBuffer(media::DecodedPicturePtr picture, media::MediaTime time) {
  std::lock_guard lock(mutex_);
  if (!isAlreadySetup_ || !isStreaming_ || !sink_) return false;
  return sink_->tryWrite(std::move(picture), time);
}

sys::VirtualCameraSink* KRCamExModel::sink() const {
  std::lock_guard lock(mutex_);
  return sink_.get();
}

}  // namespace roomdev
