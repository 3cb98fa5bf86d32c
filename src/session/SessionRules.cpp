/*
 * Composes the heartbeat request, extracts a command from the reply and turns it, together with
 * the sharing state, into an action. Other functions choose the goodbyes, map offline codes and
 * place the name row. Nothing is remembered between calls, so the caller passes the sequence
 * number and current flags each time.
 */
#include "session/SessionRules.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/PeerDocumentLimits.h"

namespace session::rules {

std::string directCastHeartbeat(std::string_view receiverIp, int64_t sequence,
                                std::string_view name, bool sharing) {
  std::string safeName;
  safeName.reserve(name.size());
  for (char c : name) {
    if (c != '\r' && c != '\n') safeName.push_back(c);
  }
  std::string text = "OPTIONS rtsp://";
  text.append(receiverIp);
  text += " RTSP/1.0\r\nCSeq: ";
  text += std::to_string(sequence);
  text += "\r\nName: ";
  text += safeName;
  text += "\r\nStatus: ";
  text += sharing ? "1" : "0";
  text += "\r\nSystem: 1\r\nContent-Length: 0\r\n\r\n";
  return text;
}

std::optional<int64_t> directCastCommand(std::string_view reply) {
  if (reply.find("command") == std::string_view::npos) return std::nullopt;
  size_t start = reply.find("{\"");
  if (start == std::string_view::npos) return std::nullopt;
  // Checked before parsing, so a document over the limits never reaches the parser.
  if (!foundation::jsonWithinLimits(reply.substr(start))) return std::nullopt;
  // With exceptions off, a failed parse yields a value that is not an object. Text after the
  // closing brace fails too.
  auto json = nlohmann::json::parse(reply.substr(start), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("command");
  if (it == json.end()) return std::nullopt;
  if (it->is_number()) return foundation::checkedInteger(*it);
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    int64_t value = 0;
    // The whole string must be used up: "768" gives 768, while "768x" stops early and gives
    // nothing.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
  }
  return std::nullopt;
}

// A repeated start (768) is ignored while a share is starting or running.
DirectCastAction directCastAction(int64_t command, bool sharing, bool starting) {
  if (command == kStartCommand && !sharing && !starting) return DirectCastAction::StartSharing;
  if (command == kStopCommand && sharing) return DirectCastAction::StopSharing;
  return DirectCastAction::None;
}

// The two are independent: both, one or neither may be sent.
Goodbyes goodbyes(bool moderatorMode, bool initiativeDisconnect) {
  return Goodbyes{!moderatorMode, initiativeDisconnect};
}

OfflineReason offlineReason(int64_t code) {
  if (code == 1) return OfflineReason::ByReceiver;
  if (code == 2) return OfflineReason::Silent;
  return OfflineReason::None;
}

// With nameX 100 and a signal 20 wide, the limit is 702 - 28 - 8 - 100 = 566. A fitted width of
// 600 becomes 566 and the signal starts at 674.
NameSignalLayout layoutNameAndSignal(double nameX, double nameY, double nameHeight,
                                     double fittedWidth, double signalWidth, double signalHeight) {
  double w = std::max(1.0, fittedWidth);
  double reserved = signalWidth + 8;
  double limit = std::max(1.0, 702 - reserved - 8 - nameX);
  if (w > limit) w = limit;
  return NameSignalLayout{w, nameX + w + 8, nameY + (nameHeight - signalHeight) / 2 + 2};
}

}  // namespace session::rules
