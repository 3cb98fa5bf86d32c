#include "platform/capture/PortalCaptureProvider.h"

#include "platform/capture/PortalCaptureStream.h"

namespace capture {

std::optional<DisplayInfo> PortalCaptureProvider::mainDisplay() {
  DisplayInfo d;
  d.id = kPortalDisplayId;
  d.name = "Screen";
  // The monitor's real size is known only once the portal shares it; the cast scales to this.
  d.frame = {0, 0, 1920, 1080};
  d.primary = true;
  return d;
}

void PortalCaptureProvider::getShareableContent(ShareableContentHandler handler) {
  ShareableContent content;
  content.displays.push_back(*mainDisplay());
  handler(std::move(content), std::nullopt);
}

std::shared_ptr<CaptureStream> PortalCaptureProvider::createStream(
    const ContentFilter& filter, const StreamConfiguration& config, CaptureStreamDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> sampleQueue) {
  return std::make_shared<PortalCaptureStream>(filter, config, delegate, std::move(sampleQueue),
                                               remoteControlWanted_);
}

}  // namespace capture
