#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cast/preview/ShareableWindowFilter.h"
#include "link/ReceiverConnection.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/media/Scaler.h"

namespace cast {

using PreviewImageHandler = std::function<void(std::optional<media::RgbaImage>)>;
using ShareableWindowsHandler = std::function<void(std::vector<WindowDescription>)>;
// None when the windows could not be listed (the display server failed to answer), as opposed
// to a list with no window in it.
using OpenWindowsHandler = std::function<void(std::optional<std::vector<WindowDescription>>)>;

// What a preview source reads from the rest of the program.
struct PreviewSourceEnvironment {
  std::shared_ptr<capture::CaptureProvider> capture;
  int ownPid = 0;
  // The process-wide cast flags: source type (1 = extended display) and virtual display id.
  std::function<int()> castSourceType = [] { return 0; };
  std::function<uint32_t()> virtualDisplayId = [] { return uint32_t(0); };
  // The X window id of the application's main window, 0 when there is none. Asked on the
  // requesting thread (the main thread in the application), since the window belongs to the UI.
  std::function<uint32_t()> mainWindowId = [] { return uint32_t(0); };

  // The running program's: the X11 provider, this process, the process-wide cast flags and the
  // main window as the application reports it (see setMainWindowIdSource).
  // What is shared (source, extended display) is read from the connection (null: the current
  // one).
  static PreviewSourceEnvironment live(std::shared_ptr<capture::CaptureProvider> capture,
                                       krlink::ReceiverConnectionPtr connection = nullptr);

  // Where live() environments read the main window from. The window belongs to the UI, which
  // this library does not depend on, so the application fills this in at start-up. Asked
  // afresh on every request; an empty function (the default) means there is no main window.
  static void setMainWindowIdSource(std::function<uint32_t()> source);
};

// Still pictures of displays and windows, and the list of windows that may be shared, for the
// source picker and the while-sharing panel. Every request captures anew off the main queue;
// results arrive on the main queue, except where an implementation answers at once.
class KRScreenPreviewSource {
 public:
  virtual ~KRScreenPreviewSource() = default;
  virtual void captureMainDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                         PreviewImageHandler handler) = 0;
  virtual void captureCastTargetDisplayPreviewWithMaxPixelSize(double maxPixelSize,
                                                               PreviewImageHandler handler) = 0;
  // A display id of 0 stands for the main display, found with the picture (the caller's thread
  // never asks the display server).
  virtual void captureDisplayPreviewWithDisplayID(uint32_t displayId, double maxPixelSize,
                                                  PreviewImageHandler handler) = 0;
  virtual void invalidate() = 0;
  virtual void fetchShareableWindowsWithCompletion(ShareableWindowsHandler completion) = 0;
  // The same list, for telling whether a chosen window is still open: a list that could not be
  // made answers none, so that a failed request never reads as every window closed.
  virtual void fetchOpenWindowsWithCompletion(OpenWindowsHandler completion) {
    fetchShareableWindowsWithCompletion(
        [completion = std::move(completion)](std::vector<WindowDescription> windows) {
          completion(std::move(windows));
        });
  }
  virtual void captureWindowPreviewWithWindowID(uint32_t windowId, double maxPixelSize,
                                                PreviewImageHandler handler) = 0;
};

class KRScreenPreviewSourceFactory {
 public:
  // The shareable-content source on systems that have it (12.3 and later), else the plain one.
  static std::shared_ptr<KRScreenPreviewSource> previewSourceForCurrentSystem(
      PreviewSourceEnvironment env);
};

}  // namespace cast
