#pragma once

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/foundation/DispatchQueue.h"

namespace cast {

// Display thumbnails from a plain screen grab; no window list and no window thumbnails.
class KRScreenPreviewSourceCG final : public KRScreenPreviewSource {
 public:
  explicit KRScreenPreviewSourceCG(PreviewSourceEnvironment env);

  void captureMainDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                 PreviewImageHandler handler) override;
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                       PreviewImageHandler handler) override;
  void captureDisplayPreviewWithDisplayID(uint32_t displayId, double maxPixelSize,
                                          PreviewImageHandler handler) override;
  void invalidate() override {}
  // Answers at once, on the caller's thread, with an empty list.
  void fetchShareableWindowsWithCompletion(ShareableWindowsHandler completion) override;
  // Answers at once, on the caller's thread, with nothing.
  void captureWindowPreviewWithWindowID(uint32_t windowId, double maxPixelSize,
                                        PreviewImageHandler handler) override;

  // The display the cast shows: the extended display when it is cast and known, else the main.
  // Both ask the display server for the main display: never on the main queue.
  static uint32_t castTargetDisplayId(const PreviewSourceEnvironment& env);
  static uint32_t mainDisplayId(const PreviewSourceEnvironment& env);
  // The extended display when it is cast and known, else 0 (the main display); asks nothing of
  // the display server.
  static uint32_t castExtendedDisplayId(const PreviewSourceEnvironment& env);

 private:
  PreviewSourceEnvironment env_;
  std::shared_ptr<foundation::DispatchQueue> captureQueue_;
};

}  // namespace cast
