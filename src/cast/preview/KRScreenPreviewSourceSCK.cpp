/*
 * Captures displays without this application's windows and lists the windows that may be shared. A
 * display request first fetches the shareable content, picks a display and a target size on the
 * provider's thread, then grabs and resizes on the serial queue and answers on the main queue. A
 * failure along the way hands the same request to a plain screen-grab source, made on first need
 * and shared behind a mutex. Window pictures skip the content list and go straight to the serial
 * queue.
 */
#include "cast/preview/KRScreenPreviewSourceSCK.h"

#include <algorithm>
#include <cmath>

#include "cast/ScaledPreviewImage.h"
#include "platform/foundation/ProcessInfo.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace cast {
namespace {

// Scales with libswscale, giving none when the context cannot be made or no rows come out. RGBA is
// packed, so there is one plane and a row takes four bytes per pixel: 1920 pixels make a stride of
// 7680.
std::optional<media::RgbaImage> resized(const media::RgbaImage& image, int w, int h) {
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> ctx(
      sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                     SWS_BILINEAR, nullptr, nullptr, nullptr),
      &sws_freeContext);
  if (!ctx) return std::nullopt;
  media::RgbaImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  const uint8_t* src[1] = {image.pixels.data()};
  const int srcStride[1] = {image.width * 4};
  uint8_t* dst[1] = {out.pixels.data()};
  const int dstStride[1] = {w * 4};
  if (sws_scale(ctx.get(), src, srcStride, 0, image.height, dst, dstStride) <= 0)
    return std::nullopt;
  return out;
}

}  // namespace

// fallback_ is built from env_ because the parameter has already been moved from; this relies on
// env_ being declared before fallback_.
KRScreenPreviewSourceSCK::KRScreenPreviewSourceSCK(PreviewSourceEnvironment env)
    : env_(std::move(env)),
      captureQueue_(foundation::DispatchQueue::serial("com.korvia.screenpreview.sck")),
      fallback_(std::make_shared<Fallback>(env_)) {}

void KRScreenPreviewSourceSCK::Fallback::captureDisplay(uint32_t displayId, double maxPixelSize,
                                                        PreviewImageHandler handler) {
  std::shared_ptr<KRScreenPreviewSourceCG> source;
  {
    // Display requests come here from the caller's thread, the provider's thread and the capture
    // queue, so creation is guarded. The local copy keeps the source alive once the lock is gone,
    // even if invalidate() drops the member meanwhile.
    std::lock_guard lock(mutex_);
    if (!cgFallback_) cgFallback_ = std::make_shared<KRScreenPreviewSourceCG>(env_);
    source = cgFallback_;
  }
  source->captureDisplayPreviewWithDisplayID(displayId, maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceSCK::Fallback::invalidate() {
  std::shared_ptr<KRScreenPreviewSourceCG> source;
  {
    std::lock_guard lock(mutex_);
    // Moving the pointer out leaves the member null, so a later captureDisplay makes a fresh
    // source. Grabs already queued hold what they need and still answer.
    source = std::move(cgFallback_);
  }
  if (source) source->invalidate();
}

// Fits the size within m on both sides, keeping the proportions and never enlarging; m of 0 or
// less means full size. For 1920x1080 and m = 480 the factor is min(0.25, 0.44, 1) = 0.25, giving
// 480x270. A side that would round to 0 becomes 1: 4000x10 with m = 100 gives 100x1.
std::pair<int, int> KRScreenPreviewSourceSCK::screenshotSize(int width, int height, double m) {
  if (m <= 0) return {width, height};
  const double factor = std::min({m / width, m / height, 1.0});
  auto side = [factor](int s) {
    const long v = std::lround(s * factor);
    return v < 2 ? 1 : int(v);
  };
  return {side(width), side(height)};
}

// Tries the requested display, then the main one, then the first listed. With displays 5 and 7, a
// request for 0 and main display 7, the answer is 7; were the main display unknown, it would be 5.
// The result points into content, so it must not outlive it, and is null just for an empty list.
const capture::DisplayInfo* KRScreenPreviewSourceSCK::chooseDisplay(
    const capture::ShareableContent& content, uint32_t requested, uint32_t mainId) {
  for (const auto& d : content.displays)
    if (d.id == requested) return &d;
  for (const auto& d : content.displays)
    if (d.id == mainId) return &d;
  return content.displays.empty() ? nullptr : &content.displays.front();
}

void KRScreenPreviewSourceSCK::captureMainDisplayPreviewWithMaxPixelSize(
    double maxPixelSize, PreviewImageHandler handler) {
  captureDisplayPreviewWithDisplayID(0, maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceSCK::captureCastTargetDisplayPreviewWithMaxPixelSize(
    double maxPixelSize, PreviewImageHandler handler) {
  captureDisplayPreviewWithDisplayID(KRScreenPreviewSourceCG::castExtendedDisplayId(env_),
                                     maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceSCK::sck_fallbackCaptureDisplayID(uint32_t displayId, double maxPixelSize,
                                                            PreviewImageHandler handler) {
  fallback_->captureDisplay(displayId, maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceSCK::captureDisplayPreviewWithDisplayID(uint32_t displayId,
                                                                  double maxPixelSize,
                                                                  PreviewImageHandler handler) {
  if (!handler) return;
  // The factory picks this class from 12.3 on, so on systems from there up to 14.0 displays come
  // from the plain grab while the window list still works.
  if (!foundation::ProcessInfo::osVersion().atLeast(14, 0) || !env_.capture) {
    sck_fallbackCaptureDisplayID(displayId, maxPixelSize, std::move(handler));
    return;
  }
  // The request holds the source's fallback and queue, never the source, so a source dropped
  // by its panel still answers what it was asked.
  auto env = env_;
  // Each failing branch below calls this and returns, so the handler is passed on to one route and
  // is not answered twice. It keeps the original display id, so 0 is resolved afresh by the plain
  // source.
  auto fallback = [plain = fallback_, displayId, maxPixelSize, handler] {
    plain->captureDisplay(displayId, maxPixelSize, handler);
  };
  env_.capture->getShareableContent([env, displayId, maxPixelSize, handler, fallback,
                                     queue = captureQueue_](auto content, auto error) {
    if (error || !content || content->displays.empty()) {
      fallback();
      return;
    }
    // On the provider's thread: the main display is asked of the server here.
    const uint32_t mainId = KRScreenPreviewSourceCG::mainDisplayId(env);
    // Not null here, since an empty display list has already gone to the fallback.
    const capture::DisplayInfo* display = chooseDisplay(*content, displayId, mainId);
    const uint32_t id = display->id;
    const auto size =
        screenshotSize(int(display->frame.width), int(display->frame.height), maxPixelSize);
    const int w = size.first;
    const int h = size.second;
    // This application's windows never appear in the picture: the listed ones, and (by process
    // id) those the list leaves out, such as its menus.
    capture::WindowExclusion exclusion;
    // With no process id known the exclusion stays empty and no window is left out.
    if (env.ownPid > 0) {
      exclusion.ownerPid = env.ownPid;
      for (const auto& window : content->windows) {
        if (window.pid == env.ownPid) exclusion.windows.push_back(window.id);
      }
    }
    queue->async([queue, env, id, w, h, exclusion, maxPixelSize, handler, fallback] {
      std::optional<media::RgbaImage> shot = env.capture->snapshotDisplayExcluding(id, exclusion);
      // An empty picture counts as a failed one, as there would be nothing to scale from.
      if (!shot || shot->width == 0 || shot->height == 0) {
        fallback();
        return;
      }
      // X11 grabs the display at full size; the picture is brought to the size a sized
      // capture would have delivered.
      if (shot->width != w || shot->height != h) {
        shot = resized(*shot, w, h);
        if (!shot) {
          fallback();
          return;
        }
      }
      auto result = scaledPreviewImage(shot, maxPixelSize);
      foundation::DispatchQueue::main().async(
          [handler, result = std::move(result)]() mutable { handler(std::move(result)); });
    });
  });
}

void KRScreenPreviewSourceSCK::invalidate() { fallback_->invalidate(); }

void KRScreenPreviewSourceSCK::fetchShareableWindowsWithCompletion(
    ShareableWindowsHandler completion) {
  if (!completion) return;
  fetchOpenWindowsWithCompletion(
      [completion = std::move(completion)](std::optional<std::vector<WindowDescription>> list) {
        // A failed listing and a list without windows both arrive as an empty vector; callers that
        // must tell them apart use fetchOpenWindowsWithCompletion.
        completion(list ? std::move(*list) : std::vector<WindowDescription>{});
      });
}

void KRScreenPreviewSourceSCK::fetchOpenWindowsWithCompletion(OpenWindowsHandler completion) {
  if (!completion) return;
  if (!env_.capture) {
    // Posted instead of called directly, so the completion arrives on the main queue as it does
    // when there is a provider.
    foundation::DispatchQueue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  const int ownPid = env_.ownPid;
  env_.capture->getShareableContent([completion, ownPid](auto content, auto error) {
    std::optional<std::vector<WindowDescription>> list;
    // Left as none on an error or missing content, which keeps a failed request distinct from an
    // empty list.
    if (!error && content) list = shareableWindows(content->windows, ownPid);
    foundation::DispatchQueue::main().async(
        [completion, list = std::move(list)]() mutable { completion(std::move(list)); });
  });
}

void KRScreenPreviewSourceSCK::captureWindowPreviewWithWindowID(uint32_t windowId,
                                                                double maxPixelSize,
                                                                PreviewImageHandler handler) {
  fallback_captureWindowPreviewWithWindowID(windowId, maxPixelSize, std::move(handler));
}

void KRScreenPreviewSourceSCK::fallback_captureWindowPreviewWithWindowID(
    uint32_t windowId, double maxPixelSize, PreviewImageHandler handler) {
  if (!handler) return;
  // The task captures the queue and the provider but not this object, so it still answers after
  // the source is dropped. Without a provider the image stays empty and goes the same way to the
  // handler.
  captureQueue_->async(
      [queue = captureQueue_, capture = env_.capture, windowId, maxPixelSize, handler] {
        std::optional<media::RgbaImage> image;
        if (capture) image = capture->snapshotWindow(windowId);
        auto result = scaledPreviewImage(image, maxPixelSize);
        foundation::DispatchQueue::main().async(
            [handler, result = std::move(result)]() mutable { handler(std::move(result)); });
      });
}

}  // namespace cast
