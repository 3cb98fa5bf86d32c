#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace krlink::channel {

using Json = nlohmann::json;

// Messages the receiver sends on the JSON control channel, named by the key that identifies
// them. When several identifying keys are present, the earlier kind in this list wins.
enum class JsonMessageKind {
  ReplyHeartbeat,
  RequestCastClient,
  InviteCast,
  CancelCastInvite,
  DisconnectClient,
  ReplyClientInfo,
  ReplyCastRequest,
  ReplyExitFullscreen,
  ReportInfo,
  RequestShareFile,
  ReplySafeModeCastRequest,
  Other,
};

// Decided on the object's own keys, never on text inside values.
JsonMessageKind classifyMessage(const Json& object);
const char* messageKindName(JsonMessageKind kind);

// One message as written on the wire: the object in the pretty-printed layout (two-space
// indent, " : " between key and value), every line feed removed, one line feed appended:
//
//   {  "heartbeat" : 7}\n
std::string frameMessage(const Json& object);
// The pretty-printed layout alone (with its line feeds).
std::string prettyPrinted(const Json& value);

// Values as the receiver sends them: JSON numbers, booleans or numeric text. Text without a
// number reads 0 (NO); null, arrays and objects have no reading, nor has a number that is not
// a whole number within 64 bits (it is never converted).
std::optional<int64_t> integerValue(const Json& value);
std::optional<bool> boolValue(const Json& value);
// The reading of object[key]; none when absent or unreadable. readInt32 is for fields kept in
// 32 bits: a value beyond them has no reading either.
std::optional<int64_t> readInteger(const Json& object, std::string_view key);
std::optional<int32_t> readInt32(const Json& object, std::string_view key);
// The reading of object[key]; 0 / NO when absent or unreadable.
int64_t integerForKey(const Json& object, std::string_view key);
bool boolForKey(const Json& object, std::string_view key);
bool hasKey(const Json& object, std::string_view key);

// The hexadecimal reading receivers use for frame rates and feature words: leading hex digits
// (an optional 0x) scanned into 32 bits and sign-extended; no digits give 0.
int64_t hexValue(std::string_view text);

}  // namespace krlink::channel
