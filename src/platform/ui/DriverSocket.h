#pragma once

#include <memory>
#include <string>

namespace ui {

// A local control channel for scripted runs of the whole application (the end-to-end test and
// the demo): a Unix socket, made only when the environment names it, through which a program
// of the same user finds the shown controls by identifier, clicks them and types into them, as
// a person would. It is never created otherwise.
//
// One request per line, one JSON object per reply line:
//   widgets                 every visible control with an identifier or a text, with its
//                           global frame ({"widgets":[{"id","type","text","x","y","w","h",
//                           "enabled","window"}]}); a password field's text is never given
//   click <id> [n]          clicks the n-th (from 0) visible control with that identifier
//   clicktext <text>        clicks the first visible control showing exactly that text
//   type <id> <text>        focuses the field and types the text, key by key
//   key <id> <name>         presses Return, Enter, Escape, Tab or Backspace on it
//   grab <path>             saves a picture of the whole screen (PNG)
// Every reply carries "ok"; a failure says why in "error". Clicks and keys act from the event
// loop just after the reply, so a modal window they open never holds the reply back; the client
// waits for their effect by asking again.
class DriverSocket {
 public:
  // The variable naming the socket's path.
  static constexpr const char* kEnvironmentVariable = "KORVIA_DRIVER_SOCKET";

  // Listens at the path the environment names (absolute, and only this user may connect);
  // null when the variable is not set or the socket cannot be made (logged).
  static std::unique_ptr<DriverSocket> fromEnvironment();

  ~DriverSocket();
  DriverSocket(const DriverSocket&) = delete;
  DriverSocket& operator=(const DriverSocket&) = delete;

  // Answers one request line (exposed for tests of the command set).
  static std::string handle(const std::string& line);

  struct State;

 private:
  explicit DriverSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ui
