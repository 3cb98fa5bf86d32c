/*
 * Turns the text of a receiver's reply into typed optional fields without letting a malformed
 * reply throw. parse() rejects the text as a whole if it is too large or no JSON object, then
 * reads the fields one by one, so a field of the wrong type does not cost the others.
 */
#include "connect/ServerInfoReply.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/PeerDocumentLimits.h"

namespace korvia {

namespace {

// A number, or the leading integer of a numeric string; 0 for anything else, a number that is
// no whole number within 64 bits included (read like a missing key).
int64_t integerValue(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number()) return foundation::checkedInteger(*it).value_or(0);
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_string()) {
    try {
      // Reads leading digits, so "12abc" gives 12; text without a leading number and values beyond
      // 64 bits throw and end as 0.
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::optional<uint32_t> ServerInfoReply::parseFeatureWord(std::string_view hex) {
  // A bare "0x" is not stripped, being just two characters long; its 'x' then fails the digit
  // check and the result is none.
  if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit moves the value up four bits: "1f" gives 1, then 16 + 15 = 31. Eight digits fill
    // 32 bits, so nothing is shifted out.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

std::optional<ServerInfoReply> ServerInfoReply::parse(std::string_view text) {
  // Checked before the parser sees the text.
  if (!foundation::jsonWithinLimits(text)) return std::nullopt;
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  ServerInfoReply reply;
  if (auto it = json.find("flavor"); it != json.end() && it->is_string()) {
    reply.flavor = it->get<std::string>();
  }
  if (auto it = json.find("name"); it != json.end() && it->is_string()) {
    reply.name = it->get<std::string>();
  }
  if (auto it = json.find("feature"); it != json.end() && it->is_string()) {
    reply.feature = parseFeatureWord(it->get<std::string>());
  }
  if (text.find("versionFeature") != std::string_view::npos) {
    reply.versionFeature = integerValue(json, "versionFeature");
  }
  if (text.find("tvMirrorCrossNetworkMode") != std::string_view::npos) {
    reply.tvMirrorCrossNetworkMode = integerValue(json, "tvMirrorCrossNetworkMode") == 1;
  }
  return reply;
}

}  // namespace korvia
