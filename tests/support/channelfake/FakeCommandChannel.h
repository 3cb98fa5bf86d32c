#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/channelfake/FakeTcpServer.h"

namespace fakerx {

// The receiver's text command port. A command is a keyword line, argument lines and an empty
// line (each line ended by CR LF); the first command on a connection must be the auth line
// "auth / sdcard <port> <word>" with the expected word, else the connection is closed.
class FakeCommandChannel {
 public:
  static constexpr uint16_t kDefaultPort = 8121;

  struct Command {
    std::string raw;                // the bytes, terminator included
    std::string keyword;            // first line
    std::vector<std::string> args;  // the lines after it
    int client = -1;
    int connection = 0;  // which connection it came on (numbered from 1; fds are reused)
  };
  // A reply: pieces written one after another, `gap` apart, so each arrives in its own read.
  struct Reply {
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap{60};
  };
  using Responder = std::function<std::optional<Reply>(const Command&)>;

  FakeCommandChannel(std::string address, uint16_t port, std::string authWord);
  // Stops the server thread before the state it uses goes away.
  ~FakeCommandChannel() { server_.stop(); }
  bool start() { return server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }

  // Answers to a keyword; no responder means silence. getServerInfo answers with
  // defaultServerInfo() until replaced.
  void setResponder(const std::string& keyword, Responder responder);
  void setReply(const std::string& keyword, Reply reply);
  void setSilent(const std::string& keyword) { setResponder(keyword, nullptr); }
  // CHECKPASSWORD answers "success" for this password and "failed" for any other.
  void setPassword(const std::string& password);
  static std::string defaultServerInfo();

  // Bytes written to every connected client now.
  void sendToClients(const std::string& bytes) { server_.broadcast(bytes); }
  // Bytes written on the connection the command came on, as a receiver answers a request; they
  // go nowhere when that connection has closed since.
  void answer(const Command& command, const std::string& bytes);
  void closeClients() { server_.closeAll(); }

  // Every client (connected from this process) has read all that was sent to it.
  bool clientsHaveReadEverything() const { return server_.clientsHaveReadEverything(); }

  std::vector<Command> commands() const;  // every command after a good auth line
  // Every byte received, auth lines included, in arrival order (texts that end with a single
  // line end, such as touches, are not commands of their own).
  std::string receivedBytes() const;
  std::vector<std::string> authLines() const;  // every first command, accepted or not
  int acceptedConnections() const { return server_.acceptedCount(); }
  int rejectedConnections() const;
  size_t connectedClients() const { return server_.clients().size(); }

 private:
  void handle(int client, const std::string& bytes);

  FakeTcpServer server_;
  std::string authWord_;
  mutable std::mutex mutex_;
  std::map<int, std::string> buffers_;
  std::map<int, bool> authed_;
  std::map<int, int> connectionOf_;  // open client -> its connection number
  int connections_ = 0;
  std::map<std::string, Responder> responders_;
  std::vector<Command> commands_;
  std::string received_;
  std::vector<std::string> authLines_;
  int rejected_ = 0;
};

}  // namespace fakerx
