/*
 * Takes display pictures in three steps: the main window id is read on the caller's thread, the
 * serial queue grabs and scales, and the main queue gets the result. The main-display and
 * cast-target requests both end in captureDisplayPreviewWithDisplayID, where id 0 puts off the
 * main display lookup until the queue runs.
 */
#include "cast/preview/KRScreenPreviewSourceCG.h"

#include "cast/ScaledPreviewImage.h"

namespace cast {

KRScreenPreviewSourceCG::KRScreenPreviewSourceCG(PreviewSourceEnvironment env)
    : env_(std::move(env)),
      captureQueue_(foundation::DispatchQueue::serial("com.korvia.screenpreview.cg")) {}

uint32_t KRScreenPreviewSourceCG::mainDisplayId(const PreviewSourceEnvironment& env) {
  if (!env.capture) return 0;
  auto main = env.capture->mainDisplay();
  return main ? main->id : 0;
}

uint32_t KRScreenPreviewSourceCG::castExtendedDisplayId(const PreviewSourceEnvironment& env) {
  // Source type 1 with a virtual display id still at 0 also yields 0, which the callers here treat
  // as the main display.
  return env.castSourceType() == 1 ? env.virtualDisplayId() : 0;
}

uint32_t KRScreenPreviewSourceCG::castTargetDisplayId(const PreviewSourceEnvironment& env) {
  if (uint32_t id = castExtendedDisplayId(env); id != 0) return id;
  return mainDisplayId(env);
}

void KRScreenPreviewSourceCG::captureMainDisplayPreviewWithMaxPixelSize(
    double maxPixelSize, PreviewImageHandler handler) {
  captureDisplayPreviewWithDisplayID(0, maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceCG::captureCastTargetDisplayPreviewWithMaxPixelSize(
    double maxPixelSize, PreviewImageHandler handler) {
  // castTargetDisplayId would name the same display, but it may query the display server on this
  // thread; passing 0 leaves that to the queue.
  captureDisplayPreviewWithDisplayID(castExtendedDisplayId(env_), maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceCG::captureDisplayPreviewWithDisplayID(uint32_t displayId,
                                                                 double maxPixelSize,
                                                                 PreviewImageHandler handler) {
  if (!handler) return;
  // Read before the hop to the queue, as the window belongs to the UI; an unset function counts as
  // no main window.
  const uint32_t mainWindow = env_.mainWindowId ? env_.mainWindowId() : 0;
  // The task holds its queue, so a source dropped meanwhile still answers.
  captureQueue_->async([queue = captureQueue_, capture = env_.capture, displayId, mainWindow,
                        maxPixelSize, handler] {
    std::optional<media::RgbaImage> image;
    if (capture) {
      uint32_t id = displayId;
      if (id == 0) {
        auto main = capture->mainDisplay();  // on this queue: never the caller's thread
        id = main ? main->id : 0;
      }
      // Everything beneath the main window, which leaves out the window itself and whatever
      // lies above it; the whole display when there is no main window or that picture fails.
      if (mainWindow > 0) image = capture->snapshotDisplayBelowWindow(id, mainWindow);
      if (!image) image = capture->snapshotDisplay(id);
    }
    // A failed grab takes this route too, so the handler hears back on the main queue either way.
    auto result = scaledPreviewImage(image, maxPixelSize);
    foundation::DispatchQueue::main().async(
        [handler, result = std::move(result)]() mutable { handler(std::move(result)); });
  });
}

void KRScreenPreviewSourceCG::fetchShareableWindowsWithCompletion(
    ShareableWindowsHandler completion) {
  if (completion) completion({});
}

void KRScreenPreviewSourceCG::captureWindowPreviewWithWindowID(uint32_t, double,
                                                               PreviewImageHandler handler) {
  if (handler) handler(std::nullopt);
}

}  // namespace cast
