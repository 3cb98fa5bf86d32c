#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvia {

// The receiver's answer to "getServerInfo": one JSON object, e.g.
//   {"name":"Room 4","feature":"80100341","flavor":"quarn","versionFeature":2,
//    "tvMirrorCrossNetworkMode":1}
// "feature" is hexadecimal text. The word is held as an unsigned 32-bit value: a word with
// bit 31 set keeps all its bits (read as signed it would turn negative and then be taken as 0,
// which would skip the password step).
struct ServerInfoReply {
  std::optional<std::string> name;
  std::optional<uint32_t> feature;
  std::optional<std::string> flavor;
  // Present when the reply text holds the word (a plain substring search, as receivers have
  // always been read); the value is 0 when the object lacks the key.
  std::optional<int64_t> versionFeature;
  std::optional<bool> tvMirrorCrossNetworkMode;

  // None when the text is not a JSON object.
  static std::optional<ServerInfoReply> parse(std::string_view text);
  // The hexadecimal feature text as 32 bits; none when it is not hexadecimal or too long.
  static std::optional<uint32_t> parseFeatureWord(std::string_view hex);
};

}  // namespace korvia
