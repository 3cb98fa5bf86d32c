#pragma once

#include <atomic>
#include <memory>

#include "cast/paths/PacedVideoStream.h"

namespace cast {

// The display-stream capture path: a display capture scaled to the encoder size whose still
// screen is kept alive by re-encoding the last picture at the frame rate (a still display
// delivers nothing), with a start-up recovery key frame, presentation-time smoothing and a
// paced sender.
class INTELVideoStream final : public PacedVideoStream {
 public:
  static std::shared_ptr<INTELVideoStream> create(VideoStreamEnvironment env,
                                                  KRVirtualDisplayManager* virtualDisplayManager,
                                                  bool isVirtual);

  INTELVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm, bool isVirtual);
};

}  // namespace cast
