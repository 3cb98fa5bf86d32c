/*
 * Builds the command texts for the receiver as plain strings and takes the secrets out of them for
 * the log. Each builder turns its values into argument strings, and build adds the line ends.
 * Nothing is sent or kept here: the caller writes the text, and redactForLog takes a finished text
 * apart again, so it depends on the keywords and layout the builders use.
 */
#include "link/channel/KRCommandText.h"

#include <cstdio>

#include "platform/foundation/UserDefaults.h"

namespace krlink::channel::commandtext {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// keyword, then each argument line, then the empty line.
std::string build(std::string_view keyword, std::initializer_list<std::string_view> args) {
  std::string out(keyword);
  out += kCrLf;
  for (auto arg : args) {
    out += arg;
    out += kCrLf;
  }
  out += kCrLf;
  return out;
}

}  // namespace

// The word must stay last on its line: redactForLog keeps what stands before the last space and
// replaces the rest.
std::string authLine(std::string_view authWord, long fileServerPort) {
  std::string line = "sdcard " + std::to_string(fileServerPort) + " ";
  line += authWord;
  return build("auth", {line});
}

std::string currentAuthWord() {
  auto stored = foundation::UserDefaults::standard().stringForKey(std::string(kAuthWordKey));
  // A stored but empty word counts as none.
  if (stored && !stored->empty()) return *stored;
  return std::string(kDefaultAuthWord);
}

std::string sayByeBye(std::string_view clientName) {
  if (clientName.empty()) return {};
  return build("sayByebye", {clientName});
}

std::string sayHello(std::string_view clientName) {
  if (clientName.empty()) return {};
  return build("sayHello", {clientName, "3"});
}

std::string checkPassword(std::string_view password) { return build("CHECKPASSWORD", {password}); }
std::string getServerInfo() { return build("getServerInfo", {"1"}); }

// Path and type share one argument line, as in "Open /a.mp4 video/mp4"; if either is empty there
// is no command.
std::string openFile(std::string_view path, std::string_view mime) {
  if (path.empty() || mime.empty()) return {};
  std::string line = "Open ";
  line += path;
  line += " ";
  line += mime;
  return build("Openfile", {line});
}

std::string tvMirrorStart() { return build("TVMirrorStart", {"0"}); }
std::string tvMirrorStop() { return build("TVMirrorStop", {"0"}); }
std::string tvMirrorStartV2() { return build("TVMirrorStartV2", {"0"}); }
std::string tvMirrorStopV2() { return build("TVMirrorStopV2", {"0"}); }
std::string tvScreenCapStart() { return build("TVScreenCapStart", {"0"}); }
std::string keyEvent(int64_t keyCode) { return build("KEYEVENT", {std::to_string(keyCode)}); }
std::string clearAnnotation() { return build("CLEAR", {"true"}); }
std::string passwordConfigQuery() { return build("GETPASSWORDCONFIG", {"korvia"}); }

std::string draw(int32_t on) { return build("DRAW", {std::to_string(on)}); }

// Numbers go out as signed decimals, so a colour with the bits FF0000FF is written as -16776961.
std::string penStyle(int32_t colour, int32_t size) {
  return build("PEN_STYLE", {std::to_string(colour), std::to_string(size)});
}

std::string paintMessage(int32_t action, float x, float y) {
  // Six decimals, as printf's %f gives them.
  char buf[128];
  // 1, 0.5 and 0.25 give "1 0.500000 0.250000". The largest float has 39 digits before the point,
  // so even the longest line fits in buf.
  std::snprintf(buf, sizeof buf, "%d %f %f", action, static_cast<double>(x),
                static_cast<double>(y));
  return build("PAINT_MSG", {buf});
}

// length is the caller's figure and is not compared with text: 1, 2 and "hi" give the lines "1"
// and "2 hi".
std::string content(int64_t kind, int64_t length, std::string_view text) {
  std::string line = std::to_string(length) + " ";
  line += text;
  return build("CONTENT", {std::to_string(kind), line});
}

std::string redactForLog(std::string_view text) {
  constexpr std::string_view kRedacted = "<redacted>";
  auto firstEnd = text.find(kCrLf);
  std::string_view keyword = text.substr(0, firstEnd);
  if (firstEnd == std::string_view::npos) return std::string(text);
  // The match is exact, so a keyword changed in its builder must change here too, or its secret
  // reaches the log.
  if (keyword == "CHECKPASSWORD") {
    // Keep the framing, drop every argument.
    std::string out(keyword);
    out += kCrLf;
    out += kRedacted;
    out += kCrLf;
    out += kCrLf;
    return out;
  }
  if (keyword == "auth") {
    // "sdcard <port> <word>": keep everything up to the last space of the line.
    std::string_view rest = text.substr(firstEnd + kCrLf.size());
    auto lineEnd = rest.find(kCrLf);
    std::string_view line = rest.substr(0, lineEnd);
    auto space = line.rfind(' ');
    std::string out(keyword);
    out += kCrLf;
    // Keeps the space as well, giving "sdcard 56000 <redacted>"; a line without a space is
    // replaced whole.
    if (space != std::string_view::npos) out += line.substr(0, space + 1);
    out += kRedacted;
    out += kCrLf;
    out += kCrLf;
    return out;
  }
  return std::string(text);
}

}  // namespace krlink::channel::commandtext
