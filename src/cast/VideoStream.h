#pragma once

#include <cstdint>

#include "cast/PacketSink.h"

namespace cast {

// A cast's video stream as its owner drives it, whichever capture path makes it: capture and
// encode one source, and hand every packet to the delegate (the stream's own fan-out while a
// cast feeds receivers). Main queue, unless it says otherwise.
class VideoStream : public PacketSource {
 public:
  // The capture path: 0 display stream, 1 screen input, 2 shareable content.
  virtual int64_t videoType() const = 0;
  virtual bool isStreaming() const = 0;
  virtual void startScreenCapture() = 0;
  virtual void requestKeyFrame() = 0;  // any thread
  virtual void setPauseResumeMark(bool paused) = 0;
  virtual void stopScreenCapture(bool destroy) = 0;
  // Where packets go; none drops them.
  virtual void setDelegate(PacketSink* delegate) = 0;
};

}  // namespace cast
