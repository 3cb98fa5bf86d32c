#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "support/channelfake/FakeTcpServer.h"

namespace fakerx {

// The receiver's direct-cast port: accepts connections, records what arrives and can answer.
// Answering on, each heartbeat (a message ended by an empty line) gets "RTSP/1.0 200 OK" with
// its CSeq, as a receiver answers; silent, nothing is answered and the connections stay open.
class FakeDirectCast {
 public:
  static constexpr uint16_t kDefaultPort = 51060;

  FakeDirectCast(std::string address, uint16_t port);
  // Stops the server thread before the state it uses goes away.
  ~FakeDirectCast() { server_.stop(); }
  bool start() { return server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }

  void sendToClients(const std::string& bytes) { server_.broadcast(bytes); }
  // Off by default.
  void setAnswerHeartbeats(bool on);
  void setSilent(bool on);
  int answeredHeartbeats() const;
  // Every client (connected from this process) has read all that was sent to it.
  bool clientsHaveReadEverything() const { return server_.clientsHaveReadEverything(); }
  std::string receivedBytes() const;
  int acceptedConnections() const { return server_.acceptedCount(); }
  size_t connectedClients() const { return server_.clients().size(); }

 private:
  void handle(int client, const std::string& bytes);

  FakeTcpServer server_;
  mutable std::mutex mutex_;
  std::string received_;
  std::map<int, std::string> buffers_;
  bool answer_ = false;
  bool silent_ = false;
  int answered_ = 0;
};

}  // namespace fakerx
