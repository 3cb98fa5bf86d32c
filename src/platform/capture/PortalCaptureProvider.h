#pragma once

#include <functional>

#include "platform/capture/CaptureProvider.h"

namespace capture {

// The screen on a Wayland session. Applications see neither the other windows nor the
// monitors there: the desktop portal's own dialog picks what is shared when a stream starts.
// So the content is one stand-in display, there are no window states, and there are no still
// pictures for thumbnails.
class PortalCaptureProvider final : public CaptureProvider {
 public:
  // The stand-in display's id and the size the cast is prepared for until the portal tells.
  static constexpr uint32_t kPortalDisplayId = 1;

  // `remoteControlWanted`: asked at each stream's start, whether the share lets the receiver
  // control this computer (see PortalCaptureStream). Null: never.
  explicit PortalCaptureProvider(std::function<bool()> remoteControlWanted = nullptr)
      : remoteControlWanted_(std::move(remoteControlWanted)) {}

  void getShareableContent(ShareableContentHandler handler) override;
  std::shared_ptr<CaptureStream> createStream(
      const ContentFilter& filter, const StreamConfiguration& config,
      CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> sampleQueue) override;
  bool startAsksUser() const override { return true; }
  std::optional<WindowInfo> windowInfo(uint32_t) override { return std::nullopt; }
  std::optional<DisplayInfo> mainDisplay() override;
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t) override { return std::nullopt; }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t) override { return std::nullopt; }

 private:
  const std::function<bool()> remoteControlWanted_;
};

}  // namespace capture
