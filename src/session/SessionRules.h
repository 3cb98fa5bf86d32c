#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The connected screen's decisions as plain functions, so they are tested as tables and the
// screen and its sockets stay thin. No Qt, no sockets.
namespace session::rules {

// The warning that a share ended because its receiver stopped answering (its re-casts ran out).
inline constexpr const char* kShareEndedNotAnsweringWarning = "cast_endedNotAnswering";

// ---- Direct-cast heartbeat (TCP 51060) ----

inline constexpr int64_t kDirectCastReadTag = 51060;     // heartbeat reads and writes
inline constexpr int64_t kDirectCastFirstReadTag = 111;  // the read queued at connect; ignored
inline constexpr int64_t kStartCommand = 768;
inline constexpr int64_t kStopCommand = 769;
// The tick on which the miss count passes this re-creates the socket (the seventh silent one).
inline constexpr int64_t kMaxMissedTicks = 6;
inline constexpr double kHeartbeatSeconds = 1.0;

// One heartbeat, every line ended by CR LF and the message by an empty line:
//
//   OPTIONS rtsp://<receiver address> RTSP/1.0
//   CSeq: <sequence number>
//   Name: <this computer's name>
//   Status: <1 sharing | 0 not>
//   System: 1
//   Content-Length: 0
//   <empty>
//
// Line breaks in the name are dropped: a name must not add lines of its own to the message.
std::string directCastHeartbeat(std::string_view receiverIp, int64_t sequence,
                                std::string_view name, bool sharing);

// The "command" value of a reply: the text from the first '{' directly followed by '"' to its
// end, read as a JSON object. A number or a string of digits counts. None when the text has
// no "command", no such brace, is not a JSON object or the value is not a whole number.
std::optional<int64_t> directCastCommand(std::string_view reply);

// What a command from the receiver does. A start command starts only when nothing is shared or
// starting; a stop command stops only while sharing. Everything else does nothing.
enum class DirectCastAction { None, StartSharing, StopSharing };
DirectCastAction directCastAction(int64_t command, bool sharing, bool starting);

// ---- Disconnect ----

// The goodbye messages of a teardown. The text goodbye goes out when the connection is not in
// moderator mode; the JSON leave message when this side ends the connection.
struct Goodbyes {
  bool textByeBye = false;
  bool jsonLeave = false;
};
Goodbyes goodbyes(bool moderatorMode, bool initiativeDisconnect);

// The receiver's "DeviceOffline" codes: 1 the receiver ended the connection, 2 its heartbeat
// fell silent for 36 s. Anything else is not a disconnect.
enum class OfflineReason { None, ByReceiver, Silent };
OfflineReason offlineReason(int64_t code);

// ---- Layout ----

// Name and signal row: the name is fitted to its text but never passes 702 points minus the
// signal image and the gaps, and never goes below 1; the signal image sits 8 points right of it
// and is centred on the name, 2 points lower.
struct NameSignalLayout {
  double nameWidth = 0;
  double signalX = 0;
  double signalY = 0;
};
NameSignalLayout layoutNameAndSignal(double nameX, double nameY, double nameHeight,
                                     double fittedWidth, double signalWidth, double signalHeight);

}  // namespace session::rules
