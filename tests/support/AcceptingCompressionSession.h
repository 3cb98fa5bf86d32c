#pragma once

// A base for scripted test encoders: every rate and behaviour property is accepted and
// forgotten, and the encoder holds nothing, so a test writes only the frame handling it scripts.

#include "platform/media/CompressionSession.h"

namespace testsupport {

class AcceptingCompressionSession : public media::CompressionSession {
 public:
  std::optional<foundation::Error> setRealTime(bool) override { return {}; }
  std::optional<foundation::Error> setAllowFrameReordering(bool) override { return {}; }
  std::optional<foundation::Error> setMaxKeyFrameInterval(int) override { return {}; }
  std::optional<foundation::Error> setExpectedFrameRate(int) override { return {}; }
  std::optional<foundation::Error> setAverageBitRate(int) override { return {}; }
  std::optional<foundation::Error> setDataRateLimit(int64_t, double) override { return {}; }
  std::optional<foundation::Error> setMaxFrameDelayCount(int) override { return {}; }
  std::optional<foundation::Error> prepareToEncodeFrames() override { return {}; }
  int pendingFrameCount() const override { return 0; }
  void completeFrames() override {}
  void invalidate() override {}
  int width() const override { return 0; }
  int height() const override { return 0; }
  media::CompressionProperties properties() const override { return {}; }
};

}  // namespace testsupport
