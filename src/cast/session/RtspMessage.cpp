/*
 * Builds the header text and binary property-list bodies of control-channel requests, and turns
 * reply bodies into JSON values. The functions keep no state between calls. Each body builder
 * fills one stream dictionary and passes it to streamsBody, which wraps and serializes it. Replies
 * go the other way: a limit check comes before each parser, then toJson copies a property-list
 * tree into JSON, so later lookups need not know which format arrived. Encoder requests are JSON
 * text, parsed and judged in one call.
 */
#include "cast/session/RtspMessage.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/PeerDocumentLimits.h"

namespace cast {

namespace {

// Frees a whole tree through its root. plist_t is a plain void pointer, hence unique_ptr<void>
// below.
struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Takes ownership of `stream`: it becomes a child of the array and the array a child of root, so
// freeing root frees all three. Callers must not free or reuse it afterwards.
std::vector<uint8_t> streamsBody(plist_t stream) {
  PlistPtr root(plist_new_dict());
  plist_t streams = plist_new_array();
  plist_array_append_item(streams, stream);
  plist_dict_set_item(root.get(), "streams", streams);
  // The library allocates this buffer, so it is copied out and handed back to the library's own
  // free. If serializing fails it stays null and the result is an empty vector.
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bin, &length);
  std::vector<uint8_t> out;
  if (bin) {
    out.assign(bin, bin + length);
    plist_to_bin_free(bin);
  }
  return out;
}

std::string_view asText(std::span<const uint8_t> body) {
  return std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
}

// Copies a node and its children, so the result outlives the tree. The root is depth 0; a node at
// depth 17 becomes null instead of being entered, which bounds the recursion on nested input.
nlohmann::json toJson(plist_t node, int depth) {
  if (!node || depth > 16) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      nlohmann::json object = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // A null key marks the end of the dictionary. The key is a copy that must be freed on each
      // round, whereas the value still belongs to the tree and must not be.
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        object[key] = toJson(value, depth + 1);
        free(key);
      }
      free(it);
      return object;
    }
    case PLIST_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        array.push_back(toJson(plist_array_get_item(node, i), depth + 1));
      return array;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v;  // kept unsigned: a value beyond 63 bits must not turn negative
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return v != 0;
    }
    case PLIST_STRING: {
      // Read with its length: the library's copying getter asserts the string holds no NUL.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return s ? std::string(s, size_t(length)) : std::string();
    }
    // Node types without a case above, such as data and dates, become null; their key or array
    // position is kept.
    default: return nullptr;
  }
}

}  // namespace

std::string RtspMessage::requestHeader(
    const std::string& method, const std::string& address, uint16_t cseq,
    std::optional<int64_t> aspectRatio, std::optional<size_t> bodyLength,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string text = method + " rtsp://" + address + " RTSP/1.0\r\n";
  text += "CSeq: " + std::to_string(cseq) + "\r\n";
  // Presence decides here, not the value: an aspect ratio of 0 is still written, and a body length
  // of 0 gives "Content-Length: 0".
  if (aspectRatio) text += "AspectRatio: " + std::to_string(*aspectRatio) + "\r\n";
  if (bodyLength) text += "Content-Length: " + std::to_string(*bodyLength) + "\r\n";
  text += "User-Agent: Korvia (Korvia 1.0)\r\n";
  for (const auto& [key, value] : extra) text += key + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

std::vector<uint8_t> RtspMessage::videoSetupBody(const std::string& machineName, bool extendScreen,
                                                 bool touchbackVersion) {
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(110));
  if (touchbackVersion) plist_dict_set_item(stream, "macTouchbackVersion", plist_new_uint(1));
  plist_dict_set_item(stream, "MacOSXStream", plist_new_bool(1));
  // Written as a data node with an explicit length, so the name's bytes go out unchanged.
  plist_dict_set_item(stream, "machine_name",
                      plist_new_data(machineName.data(), uint64_t(machineName.size())));
  plist_dict_set_item(stream, "showKeyboardMenu", plist_new_bool(1));
  if (extendScreen) plist_dict_set_item(stream, "extend_screen", plist_new_uint(1));
  return streamsBody(stream);
}

std::vector<uint8_t> RtspMessage::audioSetupBody() {
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(96));
  plist_dict_set_item(stream, "audioFormat", plist_new_uint(0x1000000));
  return streamsBody(stream);
}

std::vector<uint8_t> RtspMessage::teardownBody() {
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(110));
  return streamsBody(stream);
}

// Property list first, JSON second. A property list whose root is not a dictionary does not end
// the attempt; the same bytes still go through the JSON check.
std::optional<nlohmann::json> RtspMessage::parseBody(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  const std::string_view text = asText(body);
  // Each parser (and the tree code after it) sees only a document within the peer limits.
  if (foundation::plistWithinLimits(text)) {
    plist_t root = nullptr;
    plist_from_memory(text.data(), uint32_t(text.size()), &root);
    if (root) {
      PlistPtr owner(root);
      if (plist_get_node_type(root) == PLIST_DICT) return toJson(root, 0);
    }
  }
  if (!foundation::jsonWithinLimits(text)) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is tested before
  // use.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded() && json.is_object()) return json;
  return std::nullopt;
}

std::optional<nlohmann::json> RtspMessage::parseBinaryPlistBody(std::span<const uint8_t> body) {
  static constexpr char kMagic[] = "bplist00";
  // The size test must come first, as the comparison reads eight bytes of the body. kMagic also
  // holds a terminating NUL, so only its first eight characters are compared.
  if (body.size() < 8 || !std::equal(kMagic, kMagic + 8, body.begin())) return std::nullopt;
  if (!foundation::binaryPlistWithinLimits(asText(body))) return std::nullopt;
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(body.data()), uint32_t(body.size()), &root);
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  return toJson(root, 0);
}

// {"streams":[{"dataPort":"7010"}]} gives 7010, {"streams":[{}]} gives 0 and {"streams":[]} gives
// none. Callers must keep 0 and none apart: 0 means a stream was listed without a port.
std::optional<int64_t> RtspMessage::audioDataPort(const nlohmann::json& dict) {
  if (!dict.is_object()) return std::nullopt;
  auto it = dict.find("streams");
  if (it == dict.end() || !it->is_array() || it->empty()) return std::nullopt;
  const auto& first = (*it)[0];
  if (!first.is_object() || !first.contains("dataPort")) return int64_t(0);
  return integerValue(first["dataPort"]);
}

// Booleans count as 1 or 0, and a number that checkedInteger declines counts as 0. For strings,
// "42abc" gives 42 and "abc" gives 0; strtoll clamps values beyond 64 bits.
int64_t RtspMessage::integerValue(const nlohmann::json& value) {
  if (value.is_number()) return foundation::checkedInteger(value).value_or(0);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    return std::strtoll(s.c_str(), nullptr, 10);
  }
  return 0;
}

// `out` is written only on Accepted; any other result leaves the caller's attributes as they were.
RtspMessage::EncoderCheck RtspMessage::checkEncoderRequest(const std::string& bodyText,
                                                           EncoderAttributes& out,
                                                           int64_t fpsFallback) {
  if (!foundation::jsonWithinLimits(bodyText)) return EncoderCheck::NotJson;
  auto json = nlohmann::json::parse(bodyText, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return EncoderCheck::NotJson;
  // A missing key reads as 0, the same as an explicit 0, and 1920 and "1920" read alike.
  auto get = [&](const char* key) {
    auto it = json.find(key);
    return it == json.end() ? int64_t(0) : integerValue(*it);
  };
  int64_t w = get("casting_win_width"), h = get("casting_win_height"), f = get("Framerate");
  int64_t x = get("feature"), b = get("bitrate"), i = get("i-interval"), r = get("idr_req");
  // These four are required; bitrate, i-interval and idr_req may be absent and are passed on as 0.
  // The order matters for the result: feature 0 is Rejected here, while feature 2 gets past this
  // line and is FeatureRejected by the next.
  if (w == 0 || h == 0 || f == 0 || x == 0) return EncoderCheck::Rejected;
  if ((x & 1) == 0) return EncoderCheck::FeatureRejected;
  out = {{"encoder_width", w},   {"encoder_height", h},  {"encoder_fps", f < 0 ? fpsFallback : f},
         {"encoder_req_idr", r}, {"encoder_bitrate", b}, {"encoder_i_interval", i}};
  return EncoderCheck::Accepted;
}

}  // namespace cast
