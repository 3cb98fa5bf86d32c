#pragma once

// The receiver's side of one cast session, for tests: the control channel (RTSP-style
// requests with binary property-list bodies, scripted replies), the video port (a VideoSink
// that decodes what arrives), the remote-control port and the RTP audio port. Written from the
// protocol descriptions alone; it shares no code with the sender's cast session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakevideo/VideoSink.h"
#include "support/channelfake/FakeTcpServer.h"
#include "support/sessionfake/BplistReader.h"

namespace fakecast {

struct Request {
  std::string method;
  std::string url;
  int cseq = -1;
  std::map<std::string, std::string> headers;
  std::vector<uint8_t> body;
  std::optional<BValue> plist;    // the body read as a binary property list
  int videoConnectionsSeen = 0;   // accepted on the video port when the request arrived
  int remoteConnectionsSeen = 0;  // accepted on the remote-control port when it arrived
  int rtpPacketsSeen = 0;
  // "streams"[0]["type"] of the body, or -1.
  int64_t streamType() const;
};

class FakeCastReceiver {
 public:
  // Ports to listen on; 0 lets the system choose (tests), a whole receiver uses its usual ones.
  struct Ports {
    uint16_t control = 0;
    uint16_t video = 0;
    uint16_t remote = 0;
  };
  explicit FakeCastReceiver(std::string address) : FakeCastReceiver(std::move(address), Ports{}) {}
  FakeCastReceiver(std::string address, Ports ports);
  ~FakeCastReceiver();
  FakeCastReceiver(const FakeCastReceiver&) = delete;
  FakeCastReceiver& operator=(const FakeCastReceiver&) = delete;

  bool start();
  void stop();
  const std::string& address() const { return address_; }
  uint16_t controlPort() const { return control_.port(); }
  uint16_t videoPort() const { return video_ ? video_->port() : 0; }
  uint16_t remotePort() const { return remote_.port(); }
  uint16_t audioPort() const { return audioPort_; }

  // Script.
  void setOptionsBody(std::string body);         // body of every OPTIONS reply ("" none)
  void setAnswerOptions(bool answer);            // false: OPTIONS go unanswered
  void setAudioRepliesWithoutStreams(int n);     // the first n SETUP audio replies lack "streams"
  void setAnnouncedAudioPort(int64_t port);      // default: audioPort()
  void setAudioReplyAsJson(bool json);           // JSON instead of an XML property list
  void setAudioReplyAsBinaryPlist(bool binary);  // a binary property list (older receivers)
  // The first SETUP audio replies carry these bodies as they stand, one each, before the
  // scripted ones: documents a hostile or broken receiver sends.
  void setAudioReplyBodies(std::vector<std::string> bodies);
  // A receiver that fell silent: no request is answered (connections are still taken, as a
  // peer whose replies are lost on the way).
  void setSilent(bool silent);
  // Replies due while silent are kept instead, and written in order once it answers again, as a
  // link that comes back delivers what it held (a route that went nowhere for a while).
  void setHoldRepliesWhileSilent(bool hold);
  // Each reply goes out in pieces a few milliseconds apart.
  void setSplitReplies(bool split);
  // Replies are held until `n` are due, then written in one go (0: off).
  void setCoalesceReplies(int n);
  // A receiver that does not take the share: a video SETUP is answered by closing its
  // connection.
  void setRefuseVideoSetups(bool refuse);
  void sendControlRaw(const std::string& bytes);
  // Every byte written on the control connections was taken by the sender (in this process).
  bool controlHasBeenRead() const { return control_.clientsHaveReadEverything(); }
  void closeControl();
  void closeRemote();

  // What arrived.
  std::vector<Request> requests() const;
  std::vector<std::string> methods() const;  // "OPTIONS", "SETUP video", "SETUP audio", ...
  size_t count(const std::string& method) const;
  std::vector<std::vector<uint8_t>> rtpPackets() const;
  size_t rtpPacketCount() const;
  uint64_t rtpByteCount() const;
  // false: audio packets are counted (packets and bytes) but not kept, so a receiver that runs
  // for minutes does not grow; rtpPackets() then returns nothing. Default: kept.
  void setKeepRtpPackets(bool keep);
  // The packets from the index on (those that arrived after the first `from`).
  std::vector<std::vector<uint8_t>> rtpPacketsFrom(size_t from) const;
  int remoteAccepted() const { return remote_.acceptedCount(); }
  int remoteClosed() const;
  int controlAccepted() const { return control_.acceptedCount(); }
  int controlClosed() const;
  fakevideo::VideoSink& video() { return *video_; }
  // Writes remote-control records to every remote-control connection.
  void sendRemote(const std::string& bytes) { remote_.broadcast(bytes); }

 private:
  void onControlData(fakerx::FakeTcpServer::ClientId client, const std::string& bytes);
  void handle(fakerx::FakeTcpServer::ClientId client, Request request);
  void reply(fakerx::FakeTcpServer::ClientId client, int cseq, const std::string& body);
  void audioLoop();

  std::string address_;
  Ports ports_;
  fakerx::FakeTcpServer control_;
  fakerx::FakeTcpServer remote_;
  std::unique_ptr<fakevideo::VideoSink> video_;
  int audioFd_ = -1;
  int wakeFd_ = -1;
  uint16_t audioPort_ = 0;
  std::thread audioThread_;
  bool stopping_ = false;

  mutable std::mutex mutex_;
  std::map<int, std::string> buffers_;
  std::vector<Request> requests_;
  std::vector<std::vector<uint8_t>> rtp_;
  bool keepRtp_ = true;
  size_t rtpCount_ = 0;
  uint64_t rtpBytes_ = 0;
  std::string optionsBody_;
  bool answerOptions_ = true;
  bool silent_ = false;
  bool refuseVideoSetups_ = false;
  bool holdWhileSilent_ = false;
  struct HeldReply {
    fakerx::FakeTcpServer::ClientId client;
    int cseq;
    std::string body;
  };
  std::vector<HeldReply> heldWhileSilent_;
  int audioWithoutStreams_ = 0;
  std::optional<int64_t> announcedAudioPort_;
  bool audioJson_ = false;
  bool audioBinary_ = false;
  std::vector<std::string> audioBodies_;
  bool split_ = false;
  std::chrono::steady_clock::time_point splitDue_{};
  int coalesce_ = 0;
  std::string held_;
  int heldCount_ = 0;
  int remoteClosed_ = 0;
  int controlClosed_ = 0;
};

}  // namespace fakecast
