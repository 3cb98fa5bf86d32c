#pragma once

#include <mutex>
#include <utility>

#include "cast/preview/KRScreenPreviewSource.h"
#include "cast/preview/KRScreenPreviewSourceCG.h"
#include "platform/foundation/DispatchQueue.h"

namespace cast {

// Display thumbnails sized before capture, the shareable-window list and window thumbnails.
// Falls back to the plain source for display thumbnails where it cannot serve.
class KRScreenPreviewSourceSCK final : public KRScreenPreviewSource {
 public:
  explicit KRScreenPreviewSourceSCK(PreviewSourceEnvironment env);

  void captureMainDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                 PreviewImageHandler handler) override;
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                       PreviewImageHandler handler) override;
  void captureDisplayPreviewWithDisplayID(uint32_t displayId, double maxPixelSize,
                                          PreviewImageHandler handler) override;
  void invalidate() override;
  void fetchShareableWindowsWithCompletion(ShareableWindowsHandler completion) override;
  void fetchOpenWindowsWithCompletion(OpenWindowsHandler completion) override;
  void captureWindowPreviewWithWindowID(uint32_t windowId, double maxPixelSize,
                                        PreviewImageHandler handler) override;

  void sck_fallbackCaptureDisplayID(uint32_t displayId, double maxPixelSize,
                                    PreviewImageHandler handler);
  void fallback_captureWindowPreviewWithWindowID(uint32_t windowId, double maxPixelSize,
                                                 PreviewImageHandler handler);

  // The capture size for a maximum pixel size: the display's own size for a maximum of 0 or
  // less; otherwise fitted, never enlarged, each side rounded and at least 1.
  static std::pair<int, int> screenshotSize(int width, int height, double maxPixelSize);
  // The display to picture: the requested one, else the main one, else the first listed.
  static const capture::DisplayInfo* chooseDisplay(const capture::ShareableContent& content,
                                                   uint32_t requested, uint32_t mainId);

 private:
  // The plain source display thumbnails fall back to: made on first need, dropped by
  // invalidate. Requests in flight hold it rather than the source, so they still fall back (and
  // answer) after the source itself is gone, however it was owned.
  class Fallback {
   public:
    explicit Fallback(PreviewSourceEnvironment env) : env_(std::move(env)) {}
    void captureDisplay(uint32_t displayId, double maxPixelSize, PreviewImageHandler handler);
    void invalidate();

   private:
    const PreviewSourceEnvironment env_;
    std::mutex mutex_;
    std::shared_ptr<KRScreenPreviewSourceCG> cgFallback_;
  };

  PreviewSourceEnvironment env_;
  std::shared_ptr<foundation::DispatchQueue> captureQueue_;
  std::shared_ptr<Fallback> fallback_;
};

}  // namespace cast
