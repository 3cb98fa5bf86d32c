/*
 * Answers content queries and snapshots over one X11 connection: a query passes the exit gate,
 * takes the mutex, and gives an empty answer if the server is lost. The content list is built on a
 * worker that holds the provider through shared_from_this, so a shared_ptr must own it. Streams
 * open their own connection by display name.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/capture/CaptureProvider.h"

namespace capture {

class X11Connection;
class X11DisplayComposer;

class X11CaptureProvider final : public CaptureProvider,
                                 public std::enable_shared_from_this<X11CaptureProvider> {
 public:
  X11CaptureProvider(std::string displayName, std::unique_ptr<X11Connection> conn);
  ~X11CaptureProvider() override;

  void getShareableContent(ShareableContentHandler handler) override;
  std::shared_ptr<CaptureStream> createStream(
      const ContentFilter& filter, const StreamConfiguration& config,
      CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> sampleQueue) override;
  std::optional<WindowInfo> windowInfo(uint32_t windowId) override;
  std::optional<DisplayInfo> mainDisplay() override;
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t displayId) override;
  std::optional<media::RgbaImage> snapshotDisplayExcluding(
      uint32_t displayId, const WindowExclusion& exclusion) override;
  std::optional<media::RgbaImage> snapshotDisplayBelowWindow(uint32_t displayId,
                                                             uint32_t windowId) override;
  std::optional<media::RgbaImage> snapshotWindow(uint32_t windowId) override;

  // The content list right now (what getShareableContent answers with).
  ShareableContent currentContent();

 private:
  std::string displayName_;
  std::mutex mutex_;  // one thread at a time on the connection
  std::unique_ptr<X11Connection> conn_;
  std::unique_ptr<X11DisplayComposer> composer_;  // on conn_

  // Takes no lock: the caller must already hold mutex_, which is not recursive, and have found
  // conn_ alive. An unknown id gives nullopt.
  std::optional<Rect> displayFrame(uint32_t displayId);
};

}  // namespace capture
