#pragma once

#include "cast/VideoPacketizer.h"
#include "cast/stream/EncoderRequest.h"

namespace cast {

// What makes one capture path's stream different from the others, as data: the video-stream
// runtime reads it and the stages follow it. Three paths: shareable content (SCKVideoStream),
// the display stream (INTELVideoStream) and screen input (ARMVideoStream).
struct StreamPolicy {
  enum class Path { ShareableContent, DisplayStream, ScreenInput };
  // How admission spaces the pictures it takes.
  enum class RateLimit {
    PresentationTime,  // shareable content: the capture's own times, 0.65 of an interval
    DisplayTime,       // display stream: display times (ns), 0.58 of an interval
    SampleTime,        // screen input: sample times, 0.84 of an interval, positive gaps only
  };

  Path path;
  const char* name;                   // the stream's name in log lines
  const char* queuePrefix;            // "com.korvia.sck": its queues are <prefix>.capture, ...
  const char* statsLabel;             // the pipeline line's label (none: the plain line)
  const char* captureNoun;            // the capture in the owner's lines ("stream", "session")
  double minimumFrameIntervalFactor;  // of the frame interval, asked of the capture
  const char* keyFrameDueLog;         // a debug line when a key frame is forced (none: no line)

  RateFallback rateFallback;  // how a receiver's asked rate below 1 is read
  // Capture intake.
  bool logStaleFrames;  // a line (throttled) for pictures of an old capture or no encoder
  bool keyFrameFromCacheOnEmptyDelivery;  // a delivery without a picture may force a key
                                          // frame of the cached one (else it is skipped)
  // Admission.
  RateLimit rateLimit;
  bool smoothing;                      // presentation times pulled to the frame rate, pacer rebases
  bool keepAlive;                      // a still screen re-encodes the cached picture
  bool startupRecoveryAtAdmission;     // the 2 s recovery key frame checked at admission too
  bool configurationWithNextKeyFrame;  // a due configuration goes with the next forced key frame
  bool keyFrameRequestResendsConfiguration;  // a key frame for a request brings it again
  bool immediateKeyFrameRebasesPacer;        // and takes uptime ms as its time (else monotonic ns)
  // Encoder output and packetizer.
  const char* staleEncoded;  // the line of a stale encoder's picture, up to "=<encoder>"
  VideoPacketizer::Policy packetizer;
  // Sender: at once on the encoder-output queue (which also confirms the first picture's write
  // and checks at 2 s what went out), or paced on a queue of its own.
  bool paced;
  bool strictOrder;  // paced slots at least 1 ms apart

  static const StreamPolicy& shareableContent();
  static const StreamPolicy& displayStream();
  static const StreamPolicy& screenInput();
};

}  // namespace cast
