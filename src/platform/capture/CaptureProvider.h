#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/CaptureStream.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/media/Scaler.h"

namespace capture {

using ShareableContentHandler =
    std::function<void(std::optional<ShareableContent>, std::optional<foundation::Error>)>;

// The screen as the casting pipeline sees it: what can be shared, capture streams over it,
// the state of one window and still pictures for thumbnails.
class CaptureProvider {
 public:
  virtual ~CaptureProvider() = default;
  // Answers on a thread of the provider.
  virtual void getShareableContent(ShareableContentHandler handler) = 0;
  virtual std::shared_ptr<CaptureStream> createStream(
      const ContentFilter& filter, const StreamConfiguration& config,
      CaptureStreamDelegate* delegate, std::shared_ptr<foundation::DispatchQueue> sampleQueue) = 0;
  // The window's current state, or nothing when the server knows no such window.
  virtual std::optional<WindowInfo> windowInfo(uint32_t windowId) = 0;
  // Whether starting a stream asks the user first (the desktop's own dialog picks what is
  // shared and may be declined), so a start can take as long as the user looks at it.
  virtual bool startAsksUser() const { return false; }
  // Screen pixels per layout point (always 1 on X11).
  virtual double backingScaleFactor() { return 1.0; }
  // The main display (primary monitor), or nothing without a server.
  virtual std::optional<DisplayInfo> mainDisplay() = 0;
  virtual std::optional<media::RgbaImage> snapshotDisplay(uint32_t displayId) = 0;
  // The display as it would look without the excluded windows: what lies beneath them shows
  // through. A provider that cannot look beneath windows answers with the plain picture.
  virtual std::optional<media::RgbaImage> snapshotDisplayExcluding(uint32_t displayId,
                                                                   const WindowExclusion&) {
    return snapshotDisplay(displayId);
  }
  // Only what lies beneath the given window: the window and everything stacked above it are
  // left out. Nothing when the window is not on screen or the provider cannot do this.
  virtual std::optional<media::RgbaImage> snapshotDisplayBelowWindow(uint32_t displayId,
                                                                     uint32_t windowId) {
    return std::nullopt;
  }
  virtual std::optional<media::RgbaImage> snapshotWindow(uint32_t windowId) = 0;
};

// The X11 provider on the named display ($DISPLAY when empty); null when no server answers.
std::shared_ptr<CaptureProvider> createX11CaptureProvider(const std::string& displayName = {});

// The provider for this session's display server, chosen once at start-up: X11 on an X11
// session, the desktop portal on Wayland; null where nothing can be captured (a Wayland
// session without the desktop portal, no display at all). `remoteControlWanted` is asked at
// each share's start on Wayland: whether its portal session is to carry the receiver's input.
std::shared_ptr<CaptureProvider> createSystemCaptureProvider(
    std::function<bool()> remoteControlWanted = nullptr);

// Localization key of what the user is told when this session's screen cannot be shared
// (a Wayland session without the desktop portal); empty otherwise.
std::string captureUnavailableMessageKey();

}  // namespace capture
