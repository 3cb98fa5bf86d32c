#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace net {

// How an ICMP echo can be sent from this process. A datagram ("ping") socket needs the
// process's group inside net.ipv4.ping_group_range; a raw socket needs CAP_NET_RAW.
enum class IcmpSocketKind { Datagram, Raw, None };

const char* icmpSocketKindName(IcmpSocketKind kind);

// Opens an ICMP socket of the best kind allowed: datagram first, raw second. -1 with the kind
// None when neither is allowed.
int openIcmpSocket(IcmpSocketKind& kind);

// Echo request of the given identifier and sequence number with its checksum filled in.
std::string icmpEchoRequest(uint16_t identifier, uint16_t sequence, size_t payloadBytes = 16);

// The Internet checksum (one's complement sum of 16-bit words).
uint16_t icmpChecksum(const uint8_t* data, size_t length);

// Reports of a ping client, always delivered on the main queue.
class PingClientDelegate {
 public:
  virtual ~PingClientDelegate() = default;
  virtual void pingDidReceiveReply(double roundTripSeconds) = 0;
  // error is empty when the failure has no description.
  virtual void pingDidFail(const std::string& error) = 0;
  virtual void pingDidTimeout() = 0;
};

// Sends an ICMP echo to one IPv4 host once every period and reports each reply, failure or
// time-out to its delegate.
class PingClient {
 public:
  virtual ~PingClient() = default;
  // Opens the socket and resolves the host; the completion runs on the main queue with
  // success or the reason it cannot ping.
  virtual void setUp(std::function<void(bool ok, const std::string& error)> completion) = 0;
  virtual void startPinging() = 0;
  virtual void stop() = 0;
};

struct PingClientOptions {
  std::string host;
  double timeoutSeconds = 0.9;
  double periodSeconds = 1.0;
};

// The real client: one worker thread that sends, waits up to the time-out for the matching
// reply and waits out the rest of the period. The delegate must outlive the client or be
// cleared by stop() before it goes away (reports queued before stop() are dropped).
class IcmpPingClient final : public PingClient {
 public:
  IcmpPingClient(PingClientOptions options, std::weak_ptr<PingClientDelegate> delegate);
  ~IcmpPingClient() override;

  void setUp(std::function<void(bool ok, const std::string& error)> completion) override;
  void startPinging() override;
  void stop() override;

  IcmpSocketKind socketKind() const { return kind_; }

 private:
  void run();
  // One echo; the round trip in seconds, or null on a time-out; error set on a send failure.
  std::optional<double> echoOnce(uint16_t sequence, std::string& error);

  PingClientOptions options_;
  std::weak_ptr<PingClientDelegate> delegate_;
  IcmpSocketKind kind_ = IcmpSocketKind::None;
  int fd_ = -1;
  uint32_t address_ = 0;  // network order
  uint16_t identifier_ = 0;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace net
