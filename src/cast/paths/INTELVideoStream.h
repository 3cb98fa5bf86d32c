#pragma once

#include <atomic>
#include <memory>

#include "cast/IntelVideoStreamOperator.h"
#include "cast/paths/PacedVideoStream.h"

namespace cast {

// The display-stream capture path: a display capture scaled to the encoder size whose still
// screen is kept alive by re-encoding the last picture at the frame rate (a still display
// delivers nothing), with a start-up recovery key frame, presentation-time smoothing and a
// paced sender.
class INTELVideoStream final : public PacedVideoStream, public IntelVideoStreamForwarding {
 public:
  static std::shared_ptr<INTELVideoStream> create(VideoStreamEnvironment env,
                                                  KRVirtualDisplayManager* virtualDisplayManager,
                                                  bool isVirtual);

  // The stream's own multicast forwarder: connections register here, and the cast manager
  // makes it the stream's delegate.
  IntelVideoStreamForwarder& multicastDelegate() override { return forwarder_; }
  void setDelegate(IntelVideoStreamOperator* delegate) { delegate_ = delegate; }

  INTELVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm, bool isVirtual);

 private:
  void deliver(const PacketBuffer& packet, int64_t tag) override;

  IntelVideoStreamForwarder forwarder_;
  std::atomic<IntelVideoStreamOperator*> delegate_{nullptr};
};

}  // namespace cast
