#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/foundation/Scheduler.h"

namespace session {

// The sharing panel's live thumbnail: one capture now or 0.5 s after the show, then one every
// 1.5 s while the panel is visible. At most one capture is in flight; a result is never larger
// than 1200 pixels on its longer side and a smaller picture is never enlarged.
class CastActivePreview {
 public:
  static constexpr double kMaxPixelSize = 1200;
  static constexpr double kPeriodSeconds = 1.5;
  static constexpr double kFirstCaptureDelaySeconds = 0.5;

  struct Hooks {
    std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makeSource;
    std::function<bool()> panelVisible = [] { return true; };
    std::function<int()> castSourceType = [] { return 0; };
    std::function<uint32_t()> castWindowId = [] { return uint32_t(0); };
    std::function<void(const media::RgbaImage&)> onImage;
  };

  explicit CastActivePreview(Hooks hooks);
  ~CastActivePreview();
  CastActivePreview(const CastActivePreview&) = delete;
  CastActivePreview& operator=(const CastActivePreview&) = delete;

  // immediate: a return from the source picker with the same source captures at once.
  void start(bool immediate);
  void stop();
  void captureOnce();

  bool running() const { return timer_ != nullptr; }
  bool capturing() const { return capturing_; }

 private:
  Hooks hooks_;
  std::shared_ptr<cast::KRScreenPreviewSource> source_;
  std::shared_ptr<foundation::Timer> timer_;
  bool capturing_ = false;
  // Bumped by stop(): a capture of an earlier source that answers late is dropped, and does
  // not hold the in-flight mark of the next showing.
  uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The elapsed sharing time: ticks once a second on the scheduler's clock, counting from the
// last fresh start; a restart after a visit to the source picker keeps the count.
class CastActiveElapsed {
 public:
  explicit CastActiveElapsed(std::function<void(const std::string&)> onText);
  ~CastActiveElapsed();
  CastActiveElapsed(const CastActiveElapsed&) = delete;
  CastActiveElapsed& operator=(const CastActiveElapsed&) = delete;

  // Sets the start to now, starts the 1 s timer and ticks once at once.
  void startFresh();
  void stop();
  // Stopped, and nothing counted: the next start begins at 00:00.
  void reset();
  void tick();
  bool running() const { return timer_ != nullptr; }
  // A paused share does not count: the clock holds its text and, on resume, goes on from there.
  void pause();
  void resume();
  bool paused() const { return pausedAt_.has_value(); }

 private:
  void startTimer();
  std::function<void(const std::string&)> onText_;
  std::optional<foundation::TimePoint> start_;
  std::optional<foundation::TimePoint> pausedAt_;
  std::shared_ptr<foundation::Timer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session
