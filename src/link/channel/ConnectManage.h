#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/channel/ChannelRules.h"
#include "link/channel/HeartbeatRttSink.h"
#include "link/channel/JsonLineFramer.h"
#include "link/channel/JsonMessage.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace krlink {

// The JSON control channel to a moderated receiver (TCP 57395 by default; the port is the
// receiver record's heart_beatPort). Sends a heartbeat every second, re-dials after more than
// 6 s without data, declares the receiver offline after 36 s, and reads the receiver's
// messages into the current receiver record and notifications. Main thread only.
//
// Wire: one JSON object per line, both ways (see frameMessage / JsonLineFramer).
//
// The receiver decides how many messages come and how short they are; one read may hold
// hundreds of thousands. They are handled a bounded batch per main-queue task, and the socket
// is read again only once the batch before has been handled, so other work on the main queue
// gets its turn between batches and a burst waits in the socket, not in memory here.
class ConnectManage : public net::AsyncTcpSocketDelegate {
 public:
  // Posted when the channel drops without this computer closing it, and when data comes again
  // after such a drop or after a heartbeat silence ("ackTimeOut"): the connected session shows
  // the receiver as not answering in between.
  static constexpr const char* kLinkDownNotification = "ConnectManageLinkDown";
  static constexpr const char* kAnsweringNotification = "ConnectManageAnswering";
  // Posted once the receiver's first heartbeat reply has been read into the current receiver
  // record (its moderator rules are known from then on; see Device::stateAwaited).
  static constexpr const char* kStateKnownNotification = "ConnectManageStateKnown";

  static constexpr uint16_t kDefaultPort = 57395;
  static constexpr double kConnectTimeout = 6.0;
  static constexpr double kHeartbeatSeconds = 1.0;
  static constexpr double kClientInfoRepeatSeconds = 3.0;
  // At most this many messages, or this much time, per main-queue task.
  static constexpr size_t kMessagesPerTurn = 64;
  static constexpr std::chrono::milliseconds kTurnBudget{10};
  // Received bytes are cut into messages this many at a time.
  static constexpr size_t kFramedPerSlice = 16 * 1024;

  static ConnectManage& sharedConnectManage();

  // Starts a connection attempt; null when the address or port is missing, an attempt is
  // already under way, or the attempt can't start.
  net::AsyncTcpSocket* CreateSocket(const std::string& ip, int64_t port);
  // A new attempt to the last address on the current receiver's port.
  void reCreateSocket();
  // Closes after pending writes; no disconnect report follows.
  void disconnectTcp();
  void startChectACK();
  void stopChectACK();
  void sendSenderInfo();
  // Announces a disconnect made by this Mac; the next disconnect report is then ignored.
  static void sayWillDisconnect();
  // Writes one framed message (asynchronously on the main queue).
  void sendData(std::string framed);

  // Whether a line that the receiver's messages cause, of `kind`, may be written now: the
  // channel's own lines, its replies and the lines of the messages' handlers all go through
  // this one limit, ten lines of a kind per 10 s. The suffix to write with the line (how many
  // similar ones were held back), or none.
  std::optional<std::string> mayLogPeerLine(std::string_view kind);

  // Messages to the receiver.
  void exitFullscreen();
  void AcceptedCast(int32_t answer);
  void requestCast(int64_t kind);
  void cancelCast();
  void sendexitWait();
  void replySevInfo();
  void replyShareFile(int64_t answer);
  void replyShareFileStatus(int64_t status);
  void getClientList();
  void acceptHost(bool accept);
  void assignHost(const std::string& clientIP);
  void assignClientCast(const std::string& clientIP);
  void disconnectWithSever(const std::string& clientIP);
  void allowClientCast(const std::optional<std::string>& clientIP, bool allow);
  void assignFullScreen(const std::string& clientIP, bool allow);
  static void captureToBoard(int64_t value);
  void exitWait();

  // The reader: one received message.
  void analysisData(const std::string& message);
  void reflushReciveInfo(const channel::Json& object);

  bool removeReConnect() const { return removeReConnect_; }
  void setRemoveReConnect(bool value) { removeReConnect_ = value; }
  // Seconds since 1970 of the last received data (or of the heartbeat start).
  double reciveBordCastTime() const { return reciveBordCastTime_; }
  bool isReconnecting() const { return isReconnecting_; }
  // Connection attempts started since launch (each one is not logged when it repeats a refusal).
  uint64_t connectAttempts() const { return connectAttempts_; }
  // Acknowledgements left out on this connection since the receiver last caught up.
  uint64_t acknowledgementsLeftOut() const { return acknowledgementsLeftOut_; }
  bool isDisconnectBySelf() const { return isDisconnectBySelf_; }
  bool replyClientInfoSuc() const { return replyClientInfoSuc_; }
  int64_t heartBeatIndex() const { return heartBeatIndex_; }
  const std::string& hostIP() const { return hostIP_; }

  // Where round-trip samples go (the network diagnosis); null drops them.
  void setRttSink(channel::HeartbeatRttSink* sink) { rttSink_ = sink; }
  channel::HeartbeatRttSink* rttSink() const { return rttSink_; }
  // This Mac's address for the exclusive-casting test; defaults to the interface helper.
  void setOwnAddressProvider(std::function<std::optional<std::string>()> provider);

  // Closes everything and returns to the state at start; for tests and shut-down.
  void reset();

  // net::AsyncTcpSocketDelegate
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

 private:
  ConnectManage();
  void chectACK();
  void ackTimerOut();
  // `kind` names the message in the limit of the log line that shows it.
  void send(std::string_view kind, const channel::Json& message);
  // A reply that only acknowledges one of the receiver's messages: left out while the receiver
  // is not keeping up with what was written to it (kAcknowledgementHoldBytes), the stretch
  // logged once.
  void acknowledge(std::string_view kind, const channel::Json& message);
  void write(std::string framed, std::string kind, bool acknowledgement = false);
  void noteAcknowledgementWritten(bool written);
  // The receiver has taken what waited for it when acknowledgements began to be left out.
  bool caughtUp() const;
  // Reads the next batch of received messages; reads the socket again once none is left.
  void readReceived();
  void dropReceived();
  void stopClientInfoRepeat();
  void handleHeartbeatReply(const channel::Json& object);
  void handleClientInfo(const channel::Json& object);
  // The channel's own re-dial after a drop, paced by redialBackoffSeconds.
  void scheduleRedial();
  void logEndOfRepeats(const char* how);

  std::unique_ptr<net::AsyncTcpSocket> tcpSocket_;
  std::string hostIP_;
  bool isReconnecting_ = false;
  // A drop or a silence was reported and no data came since.
  bool notAnswering_ = false;
  bool removeReConnect_ = false;
  bool isDisconnectBySelf_ = false;
  double reciveBordCastTime_ = 0;
  double lastReconnectTime_ = 0;
  int64_t heartBeatIndex_ = 0;
  int64_t lastHeartbeatSendMs_ = 0;
  bool replyClientInfoSuc_ = false;
  bool replyexitFullscreenSuc_ = false;
  std::shared_ptr<foundation::Timer> ackTimer_;
  // The one pending repeat of the client report; a new connection, a close and the offline
  // verdict end it, so repeats never pile up across re-dials.
  std::shared_ptr<foundation::Timer> clientInfoTimer_;
  channel::JsonLineFramer framer_;
  // Bytes received and not yet cut into messages (from unframedAt_ on), and messages cut and
  // not yet read; a new connection drops both.
  std::string unframed_;
  size_t unframedAt_ = 0;
  std::deque<std::string> received_;
  // Bumped with every new connection and reset, so a batch queued for older messages does
  // nothing.
  uint64_t receivedToken_ = 0;
  // What the receiver sends decides how often its lines come, not how much is logged: per kind
  // of message (or changed field, reply, handler's line), ten lines per 10 s.
  foundation::PeerWarningLimiter peerLines_{foundation::PeerWarningLimiter::Limits{
      .window = std::chrono::seconds(10), .perSource = 10, .perKind = 10}};
  channel::HeartbeatRttSink* rttSink_ = nullptr;
  std::function<std::optional<std::string>()> ownAddress_;
  // Bumped by reset(), so checks queued before it do nothing.
  uint64_t epoch_ = 0;
  // Own re-dials since the last connection or a caller's own attempt.
  channel::Redialer redialer_;
  // Bumped by every attempt and close, so a paced re-dial waiting for its turn does nothing.
  uint64_t redialToken_ = 0;
  channel::RepeatedFailureLog failures_;
  uint64_t connectAttempts_ = 0;
  // Acknowledgements left out since the receiver last took what was written (this connection).
  uint64_t acknowledgementsLeftOut_ = 0;
  // What the receiver will have taken (bytesTakenByPeer) once it has taken what waited for it
  // when acknowledgements began to be left out; none where the system does not tell.
  std::optional<uint64_t> catchUpAt_;
};

}  // namespace krlink
