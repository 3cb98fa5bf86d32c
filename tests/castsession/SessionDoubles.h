/*
 * Lets a test play the three paths and read back counters, pause marks and links. FakeVideoSource
 * and RemoteLinks hold links in the order they were added and look them up from the newest, so a
 * reconnected receiver yields its latest link. Shared ownership keeps the counters readable after
 * the session has let a link go. The two link classes hear from their sockets as delegates.
 */
#pragma once

// Stand-ins for the video, audio and remote-control paths a cast session drives. The video and
// remote-control links open real TCP connections to the fake receiver's ports, so the receiver
// sees them, and report what the session asked of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cast/session/CastSessionLinks.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/net/AsyncTcpSocket.h"

namespace sessiontest {

// Connects to the receiver's video port; reports 1 when connected, 0 when closed, and −1 to
// the monitor callback when the receiver closed it.
class FakeVideoLink final : public cast::CastVideoLink, public net::AsyncTcpSocketDelegate {
 public:
  FakeVideoLink(krlink::DevicePtr d, uint16_t port, std::function<void(int64_t)> state)
      : device(std::move(d)), port_(port), state_(std::move(state)) {}
  // Cleared first, so nothing the socket does while it is being destroyed reaches the monitor or
  // state callback.
  ~FakeVideoLink() override { socket_.setDelegate(nullptr); }

  krlink::DevicePtr device;
  int starts = 0;
  int stops = 0;
  std::function<void(int64_t)> monitor;

  void startMrror() override {
    ++starts;
    // stopMirror leaves 1 here. Without the reset, a receiver closing a restarted link would go
    // unreported to the monitor.
    socket_.setUserData(0);
    socket_.connect(device->mHostIp, port_, 6.0);
  }
  void stopMirror() override {
    ++stops;
    if (socket_.isConnected() || socket_.isConnecting()) {
      // Marks the close as our own. It must be set before disconnect, because didDisconnect reads
      // it.
      socket_.setUserData(1);
      socket_.disconnect();
    }
  }
  void setMonitorCallback(std::function<void(int64_t)> block) override {
    monitor = std::move(block);
  }
  bool connected() const { return socket_.isConnected(); }

 private:
  void didConnect(net::AsyncTcpSocket&, const std::string&, uint16_t) override {
    if (state_) state_(1);
  }
  // With the mark at 0 the monitor gets -1 first and then the state callback gets 0, whatever the
  // error was. After stopMirror has closed the socket only the 0 is sent.
  void didDisconnect(net::AsyncTcpSocket& s, const std::optional<foundation::Error>&) override {
    if (s.userData() == 0 && monitor) monitor(-1);
    if (state_) state_(0);
  }
  uint16_t port_;
  std::function<void(int64_t)> state_;
  net::AsyncTcpSocket socket_{this};
};

class FakeVideoSource final : public cast::CastVideoSource {
 public:
  std::vector<std::shared_ptr<FakeVideoLink>> links;
  bool streaming = false;
  int captureStarts = 0;
  int keyFrameRequests = 0;
  int captureStops = 0;
  bool paused = false;

  bool isStreaming() const override { return streaming; }
  void startScreenCapture() override {
    ++captureStarts;
    streaming = true;
  }
  void requestKeyFrame() override { ++keyFrameRequests; }
  void setPauseResumeMark(bool p) override { paused = p; }
  void stopScreenCapture(bool) override {
    ++captureStops;
    streaming = false;
  }
  std::shared_ptr<cast::CastVideoLink> makeVideoLink(
      const krlink::DevicePtr& device, uint16_t port,
      std::function<void(int64_t)> stateChanged) override {
    auto link = std::make_shared<FakeVideoLink>(device, port, std::move(stateChanged));
    links.push_back(link);
    return link;
  }
  // Searches backwards: after two links to one address the second is returned. Null if the address
  // never had one.
  std::shared_ptr<FakeVideoLink> linkFor(const std::string& ip) const {
    for (auto it = links.rbegin(); it != links.rend(); ++it)
      if ((*it)->device->mHostIp == ip) return *it;
    return nullptr;
  }
};

// Sends one RTP-shaped datagram to each receiver's announced port when connected.
class FakeAudioSource final : public cast::CastAudioSource {
 public:
  std::vector<std::pair<std::string, int64_t>> connected;
  int starts = 0;
  int stops = 0;
  bool paused = false;

  void start() override { ++starts; }
  void stop() override { ++stops; }
  void setPauseResumeMark(bool p) override { paused = p; }
  bool getPauseMark() const override { return paused; }
  // Sends at once, whether or not start was called or the source is paused. The port is recorded
  // in full before it is narrowed to 16 bits.
  std::shared_ptr<void> connectReceiver(const krlink::DevicePtr& device,
                                        int64_t dataPort) override {
    connected.emplace_back(device->mHostIp, dataPort);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(dataPort));
    inet_pton(AF_INET, device->mHostIp.c_str(), &sa.sin_addr);
    // An RTP header is twelve bytes, which leaves one byte of payload.
    const uint8_t rtp[13] = {0x80, 0x60, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0xAA};
    ::sendto(fd, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::close(fd);
    // A non-null token to hold; releasing it closes nothing.
    return std::make_shared<int>(0);
  }
};

// Connects to the receiver's remote-control port and counts the records it would act on.
class FakeRemoteLink final : public cast::CastRemoteLink, public net::AsyncTcpSocketDelegate {
 public:
  FakeRemoteLink(krlink::DevicePtr d, uint16_t port) : device(std::move(d)), port_(port) {}
  ~FakeRemoteLink() override { socket_.setDelegate(nullptr); }
  krlink::DevicePtr device;
  int starts = 0;
  int stops = 0;
  size_t bytesActedOn = 0;

  void startController() override {
    ++starts;
    // An empty result from connect lets the first read be queued at once, without a connect
    // callback. didRead then queues the one after it, which keeps the count going.
    if (!socket_.connect(device->mHostIp, port_, 6.0))
      socket_.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  }
  void stopController() override {
    ++stops;
    // Unlike the video link, this one falls silent before closing: bytes still arriving are not
    // counted and no disconnect is reported.
    socket_.setDelegate(nullptr);
    socket_.disconnect();
  }

 private:
  void didRead(net::AsyncTcpSocket& s, const net::Bytes& data, int64_t) override {
    bytesActedOn += data.size();
    s.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  }
  uint16_t port_;
  net::AsyncTcpSocket socket_{this};
};

struct RemoteLinks {
  std::vector<std::shared_ptr<FakeRemoteLink>> links;
  std::shared_ptr<FakeRemoteLink> linkFor(const std::string& ip) const {
    for (auto it = links.rbegin(); it != links.rend(); ++it)
      if ((*it)->device->mHostIp == ip) return *it;
    return nullptr;
  }
};

}  // namespace sessiontest
