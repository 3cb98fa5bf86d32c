#include "cast/session/SckCastVideoSource.h"

#include "cast/VideoConnection.h"

namespace cast {

namespace {

// One receiver's VideoConnection, with the state reports passed on to the session.
class VideoConnectionLink final : public CastVideoLink, public VideoConnectionOperator {
 public:
  explicit VideoConnectionLink(std::function<void(int64_t)> stateChanged)
      : stateChanged_(std::move(stateChanged)) {}
  ~VideoConnectionLink() override {
    // Destroying the connection closes its socket; say so first, so nothing is reported.
    if (connection_) connection_->stopMirror();
  }
  void startMrror() override { connection_->startMrror(); }
  void stopMirror() override { connection_->stopMirror(); }
  void setMonitorCallback(std::function<void(int64_t)> block) override {
    connection_->setMonitorCallback(std::move(block));
  }
  void videoSockStateChange(const krlink::DevicePtr&, int64_t state) override {
    if (stateChanged_) stateChanged_(state);
  }

  std::shared_ptr<VideoConnection> connection_;

 private:
  std::function<void(int64_t)> stateChanged_;
};

}  // namespace

SckCastVideoSource::SckCastVideoSource(std::shared_ptr<SCKVideoStream> stream)
    : stream_(std::move(stream)) {
  if (stream_) stream_->setDelegate(&stream_->multicastDelegate());
}

SckCastVideoSource::~SckCastVideoSource() {
  if (stream_) stream_->setDelegate(nullptr);
}

bool SckCastVideoSource::isStreaming() const { return stream_ && stream_->isStreaming(); }
void SckCastVideoSource::startScreenCapture() {
  if (stream_) stream_->startScreenCapture();
}
void SckCastVideoSource::requestKeyFrame() {
  if (stream_) stream_->requestKeyFrame();
}
void SckCastVideoSource::setPauseResumeMark(bool paused) {
  if (stream_) stream_->setPauseResumeMark(paused);
}
void SckCastVideoSource::stopScreenCapture(bool destroy) {
  if (!stream_) return;
  stream_->stopScreenCapture(destroy);
  stream_->setDelegate(nullptr);
}

std::shared_ptr<CastVideoLink> SckCastVideoSource::makeVideoLink(
    const krlink::DevicePtr& device, uint16_t port, std::function<void(int64_t)> stateChanged) {
  auto link = std::make_shared<VideoConnectionLink>(std::move(stateChanged));
  link->connection_ = VideoConnection::create(device, stream_, port);
  link->connection_->setDelegate(std::weak_ptr<VideoConnectionOperator>(link));
  return link;
}

}  // namespace cast
