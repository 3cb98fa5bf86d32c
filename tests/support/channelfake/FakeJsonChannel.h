#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/channelfake/FakeTcpServer.h"

namespace fakerx {

// The receiver's JSON control port: the sender writes one JSON object per line. The fake
// answers every {"heartbeat": n} with {"replyHeartbeat": n, ...state}, optionally answers
// the client-information report, pushes scripted messages and can fall silent.
class FakeJsonChannel {
 public:
  using Json = nlohmann::json;
  static constexpr uint16_t kDefaultPort = 57395;

  FakeJsonChannel(std::string address, uint16_t port);
  // Stops the server thread before the state it uses goes away.
  ~FakeJsonChannel() { server_.stop(); }
  bool start() { return server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }

  // Fields added to every heartbeat reply (castMode, castState, mirrorMode, multiScreen, ...).
  void setHeartbeatState(Json state);
  void setAnswerHeartbeats(bool on);
  // Nothing is answered while silent (pushes still go out).
  void setSilent(bool on);
  // The answer to reportClientInfo; none means no answer.
  void setClientInfoReply(std::optional<Json> reply);

  // One message, compact, ended by a line feed, to every client.
  void push(const Json& message);
  // Raw bytes to every client, `delay` from now.
  void pushRaw(const std::string& bytes,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void closeClients() { server_.closeAll(); }
  // Off: the port reads nothing more of what the sender writes (and so answers nothing).
  void setReading(bool on) { server_.setReading(on); }

  std::vector<Json> received() const;
  std::vector<Json> receivedWithKey(const std::string& key) const;
  // Lines that were not one JSON object.
  std::vector<std::string> malformedLines() const;
  int acceptedConnections() const { return server_.acceptedCount(); }
  // Every client (connected from this process) has read all that was pushed to it.
  bool clientsHaveReadEverything() const { return server_.clientsHaveReadEverything(); }
  size_t connectedClients() const { return server_.clients().size(); }

 private:
  void handle(int client, const std::string& bytes);

  FakeTcpServer server_;
  mutable std::mutex mutex_;
  std::map<int, std::string> buffers_;
  Json heartbeatState_ = Json::object();
  bool answerHeartbeats_ = true;
  bool silent_ = false;
  std::optional<Json> clientInfoReply_;
  std::vector<Json> received_;
  std::vector<std::string> malformed_;
};

}  // namespace fakerx
