#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace sys {

// A connection to the sound server the environment names (PULSE_SERVER, XDG_RUNTIME_DIR, the
// client configuration), for a few requests made one after another on the calling thread.
//
// A request is one message on a socket the server already holds, and the server runs at a
// raised priority: it answers in milliseconds however busy the machine is. A client program
// started per request instead costs a process start and the loading of some forty libraries
// each time, which a busy machine stretches to seconds. The only wait left is for a server that
// stopped answering (stopped, deadlocked); `replyLimit` bounds it, each request and the
// connection's start alike. After a request went unanswered, the requests on this connection
// fail at once; answersAgain() tells when the server has answered since.
class PulseConnection {
 public:
  PulseConnection(const char* clientName, std::chrono::milliseconds replyLimit,
                  bool mayStartServer = false);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // True once the server has accepted this client. `mayStartServer` lets the client library
  // start a server where none runs and its configuration allows it, as its command-line client
  // does.
  bool connect();
  // Whether a request was left unanswered past the limit.
  bool unanswered() const { return unanswered_; }
  // After an unanswered request, without waiting: whether the server has answered since (or
  // the connection ended: a server that went away answers nothing more on it).
  bool answersAgain();

  struct Sink {
    uint32_t index = 0;
    std::string name;
  };
  struct Module {
    uint32_t index = 0;
    std::string name;      // "module-null-sink"
    std::string argument;  // as it was loaded
  };
  std::optional<std::vector<Sink>> sinks();
  std::optional<std::vector<Module>> modules();
  // The argument of one module; none when there is no such module.
  std::optional<std::string> moduleArgument(uint32_t index);
  // The default sink's name (empty when the server has none).
  std::optional<std::string> defaultSink();
  bool setDefaultSink(const std::string& name);
  std::optional<uint32_t> loadModule(const std::string& name, const std::string& argument);
  bool unloadModule(uint32_t index);

 private:
  template <typename Done>
  bool runUntil(Done done);
  template <typename Done>
  bool wait(pa_operation* op, Done done);

  const std::chrono::milliseconds replyLimit_;
  const bool mayStartServer_;
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  bool connected_ = false;
  bool unanswered_ = false;
  bool answeredAgain_ = false;
  bool askedAgain_ = false;
};

}  // namespace sys
