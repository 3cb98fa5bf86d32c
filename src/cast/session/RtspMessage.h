#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cast/EncoderAttributes.h"

namespace cast {

// The requests of the cast session's control channel and what is read out of the replies.
class RtspMessage {
 public:
  // Request text (ASCII):
  //
  //   "<METHOD> rtsp://<address> RTSP/1.0\r\n"
  //   "CSeq: <cseq>\r\n"
  //   "AspectRatio: <keep-aspect value>\r\n"       left out when no value is given
  //   "Content-Length: <body bytes>\r\n"           only with a body
  //   "User-Agent: Korvia (Korvia 1.0)\r\n"
  //   "<key>: <value>\r\n"                          each extra header
  //   "\r\n"
  static std::string requestHeader(
      const std::string& method, const std::string& address, uint16_t cseq,
      std::optional<int64_t> aspectRatio, std::optional<size_t> bodyLength,
      const std::vector<std::pair<std::string, std::string>>& extra = {});

  // Binary property lists (bplist00) of one dictionary {"streams": [ {...} ]}:
  //   video SETUP: type 110, macTouchbackVersion 1, MacOSXStream true, machine_name <data:
  //                UTF-8 name>, showKeyboardMenu true, and extend_screen 1 for the extended
  //                display;
  //   audio SETUP: type 96, audioFormat 0x1000000;
  //   TEARDOWN:    type 110.
  // The older session client's video SETUP has no macTouchbackVersion (touchbackVersion false).
  static std::vector<uint8_t> videoSetupBody(const std::string& machineName, bool extendScreen,
                                             bool touchbackVersion = true);
  static std::vector<uint8_t> audioSetupBody();
  static std::vector<uint8_t> teardownBody();

  // A reply body as a dictionary: a property list of any format, else a JSON object. A body
  // beyond the peer-document limits (foundation::PeerDocumentLimits.h) is none of them.
  static std::optional<nlohmann::json> parseBody(std::span<const uint8_t> body);
  // The same, for a binary property list (bplist00) only.
  static std::optional<nlohmann::json> parseBinaryPlistBody(std::span<const uint8_t> body);

  // The audio port of a SETUP audio reply's dictionary: none when "streams" is missing or empty
  // (the request is then retried); otherwise "dataPort" of its first element as an integer.
  static std::optional<int64_t> audioDataPort(const nlohmann::json& dict);

  // The receiver's encoder request in an OPTIONS reply body (JSON text). None when the text is
  // not a JSON object (or lies beyond the peer-document limits), when width, height, frame
  // rate or feature is 0, or when feature bit 0 is clear. A negative frame rate becomes
  // `fpsFallback` (30; the older client sends 20).
  enum class EncoderCheck { Accepted, NotJson, Rejected, FeatureRejected };
  static EncoderCheck checkEncoderRequest(const std::string& bodyText, EncoderAttributes& out,
                                          int64_t fpsFallback = 30);

  // An integer from a number or a numeric string (leading digits); anything else is 0.
  static int64_t integerValue(const nlohmann::json& value);
};

}  // namespace cast
