/*
 * Turns JSON objects into one-line wire messages and reads received ones by kind and by field.
 * Outgoing objects are laid out recursively as text, then flattened to a single line with its
 * ending. For incoming objects a key table picks the kind, and the field readers stack up: a
 * presence check, then a conversion by JSON type, then a default or a narrower range. Nothing here
 * keeps state between calls.
 */
#include "link/channel/JsonMessage.h"

#include <array>
#include <cctype>
#include <utility>

#include "platform/foundation/JsonNumber.h"

namespace krlink::channel {

namespace {

// Row order is the precedence in classifyMessage, so keep it in step with the enum. A kind without
// a row is never returned by the classifier and is named "other".
constexpr std::array<std::pair<const char*, JsonMessageKind>, 11> kKinds{{
    {"replyHeartbeat", JsonMessageKind::ReplyHeartbeat},
    {"requestCastClient", JsonMessageKind::RequestCastClient},
    {"inviteCast", JsonMessageKind::InviteCast},
    {"cancelCastInvite", JsonMessageKind::CancelCastInvite},
    {"disconnectClient", JsonMessageKind::DisconnectClient},
    {"replyClientInfo", JsonMessageKind::ReplyClientInfo},
    {"replyCastRequest", JsonMessageKind::ReplyCastRequest},
    {"replyExitFullscreen", JsonMessageKind::ReplyExitFullscreen},
    {"reportInfo", JsonMessageKind::ReportInfo},
    {"requestShareFile", JsonMessageKind::RequestShareFile},
    {"replySafeModeCastRequest", JsonMessageKind::ReplySafeModeCastRequest},
}};

// Text that is not UTF-8 is written with replacement characters instead of failing.
constexpr auto kReplace = Json::error_handler_t::replace;

// Recurses once per nesting level. Children are indented two spaces deeper than the closing
// bracket: at depth 1, four against two.
void pretty(const Json& v, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  std::string closing(static_cast<size_t>(depth) * 2, ' ');
  if (v.is_object()) {
    if (v.empty()) {
      // An empty container keeps a blank line inside, so at depth 0 it frames to {} and at depth 1
      // to {  }.
      out += "{\n\n" + closing + "}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      // Dumping the key as a JSON string adds the quotes and escapes special characters in it.
      out += indent + Json(it.key()).dump(-1, ' ', false, kReplace) + " : ";
      pretty(it.value(), depth + 1, out);
    }
    out += "\n" + closing + "}";
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[\n\n" + closing + "]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      pretty(e, depth + 1, out);
    }
    out += "\n" + closing + "]";
  } else {
    out += v.dump(-1, ' ', false, kReplace);
  }
}

// Integer reading of text: leading spaces, an optional sign, then digits; anything else is 0.
int64_t textInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    // Checked before multiplying, so the step below can't overflow: the largest value let through,
    // 922337203685477579, gives at most 9223372036854775799. Longer text saturates by sign.
    if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

// Boolean reading of text: "Y", "y", "T", "t" or a non-zero digit after optional spaces, sign
// and zeros is true.
bool textBool(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't')) return true;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Stops at the first character after the zeros: "-007" is true, "0.5" is false.
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

}  // namespace

JsonMessageKind classifyMessage(const Json& object) {
  if (!object.is_object()) return JsonMessageKind::Other;
  for (const auto& [key, kind] : kKinds) {
    // Only the key's presence counts, so {"inviteCast" : null} is still an InviteCast.
    if (object.contains(key)) return kind;
  }
  return JsonMessageKind::Other;
}

const char* messageKindName(JsonMessageKind kind) {
  for (const auto& [key, k] : kKinds) {
    if (k == kind) return key;
  }
  return "other";
}

std::string prettyPrinted(const Json& value) {
  std::string out;
  pretty(value, 0, out);
  return out;
}

std::string frameMessage(const Json& object) {
  std::string text = prettyPrinted(object);
  std::string out;
  out.reserve(text.size() + 1);
  // Only layout line feeds are lost here, because the dump writes those inside strings as escapes.
  // The indentation stays: {"a":{"b":1}} becomes {  "a" : {    "b" : 1  }}.
  for (char c : text) {
    if (c != '\n') out += c;
  }
  out += '\n';
  return out;
}

std::optional<int64_t> integerValue(const Json& value) {
  if (value.is_number()) return foundation::checkedInteger(value);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return textInteger(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> boolValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Compared as a double, so a fraction such as 0.5 counts as true.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return textBool(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool hasKey(const Json& object, std::string_view key) {
  return object.is_object() && object.contains(key);
}

std::optional<int64_t> readInteger(const Json& object, std::string_view key) {
  // Checked first because at() throws on a missing key or a value that isn't an object.
  if (!hasKey(object, key)) return std::nullopt;
  return integerValue(object.at(std::string(key)));
}

std::optional<int32_t> readInt32(const Json& object, std::string_view key) {
  auto value = readInteger(object, key);
  // Refused rather than wrapped: 2147483648 gives none, not -2147483648.
  if (!value || !std::in_range<int32_t>(*value)) return std::nullopt;
  return static_cast<int32_t>(*value);
}

int64_t integerForKey(const Json& object, std::string_view key) {
  return readInteger(object, key).value_or(0);
}

bool boolForKey(const Json& object, std::string_view key) {
  if (!hasKey(object, key)) return false;
  return boolValue(object.at(std::string(key))).value_or(false);
}

int64_t hexValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // The flag must stick, since value itself can wrap: a 1 followed by sixteen zeros brings it
    // back to 0.
    if (value > 0xFFFFFFFFull) overflow = true;
  }
  // A hex scan into 32 bits saturates on overflow.
  uint32_t word = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  // Going through int32_t carries the sign into 64 bits: "3C" gives 60, "FFFFFFFF" gives -1, and
  // so does any overflow.
  return static_cast<int32_t>(word);
}

}  // namespace krlink::channel
