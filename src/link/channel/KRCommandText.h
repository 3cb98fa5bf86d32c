#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krlink::channel {

// The texts written on the receiver's command port. Every command is a keyword line, argument
// lines and an empty line, each line ended by CR LF:
//
//   KEYWORD \r\n  arg-1 \r\n  ...  arg-n \r\n  \r\n
//
// Builders return the exact bytes; empty results mean "send nothing".
namespace commandtext {

// Port of this Mac's file server, announced in the auth line.
inline constexpr long kFileServerPort = 56000;
// The word the receiver checks in the auth line. It is a setting (kAuthWordKey) whose default
// is this value; it is never written to a log.
inline constexpr std::string_view kDefaultAuthWord = "korvian";
inline constexpr std::string_view kAuthWordKey = "KorviaCommandAuthWord";

// "auth\r\nsdcard <port> <word>\r\n\r\n"
std::string authLine(std::string_view authWord, long fileServerPort = kFileServerPort);
// The auth word from the user defaults, or the default when none is stored.
std::string currentAuthWord();

std::string sayByeBye(std::string_view clientName);
std::string sayHello(std::string_view clientName);
std::string checkPassword(std::string_view password);
std::string getServerInfo();
std::string openFile(std::string_view path, std::string_view mime);
std::string tvMirrorStart();
std::string tvMirrorStop();
std::string tvMirrorStartV2();
std::string tvMirrorStopV2();
std::string tvScreenCapStart();
std::string keyEvent(int64_t keyCode);
std::string clearAnnotation();
std::string passwordConfigQuery();

// Annotation and keyboard texts typed onto the receiver.
std::string draw(int32_t on);
std::string penStyle(int32_t colour, int32_t size);
std::string paintMessage(int32_t action, float x, float y);
std::string content(int64_t kind, int64_t length, std::string_view text);

// Socket tags the receiver-facing writers use.
inline constexpr long kTagNone = 0;
inline constexpr long kTagClearAnnotation = 444;
inline constexpr long kTagDrawOn = 111;
inline constexpr long kTagPenStyle = 222;
inline constexpr long kTagPaint = 333;
inline constexpr long kTagContent = 888;

// A command text made safe for a log line: the argument of CHECKPASSWORD and the auth word are
// replaced by "<redacted>"; everything else is returned unchanged.
std::string redactForLog(std::string_view text);

}  // namespace commandtext
}  // namespace krlink::channel
