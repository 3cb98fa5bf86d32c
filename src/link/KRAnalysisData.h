#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/Device.h"
#include "platform/foundation/PeerWarningLimiter.h"

namespace krlink {

// One cached discovery reply: the sender's IPv4 address and the reply bytes.
struct ReplyEntry {
  std::string ip;
  std::string bytes;
};

// Turns discovery replies into receiver records.
class KRAnalysisData {
 public:
  // Reply text: UTF-8, fields separated by ':'.
  //   field 0        unused
  //   field 1        receiver name
  //   field 2        command port, decimal
  //   fields 3, 4    unused
  //   field 5        feature word, hexadecimal (optional)
  //   field 6        frame rate, hexadecimal (optional)
  // Replies that are not UTF-8, contain kExcludedModel or have fewer than 3 fields are skipped.
  // The records come back in input order.
  static std::vector<DevicePtr> deviceListInfo(const std::vector<ReplyEntry>& replies);
  // One reply: its record, or null when it is skipped. Oddities of the reply are logged, through
  // `warnings` when given (anyone on the network can send replies).
  static DevicePtr deviceFromReply(const ReplyEntry& reply,
                                   foundation::PeerWarningLimiter* warnings = nullptr);

  // The receivers' own hexadecimal reader, kept because receivers rely on its quirk: a character
  // that is not a hex digit counts as the previous digit again (0 at the start). Computed in 32
  // bits and sign-extended.
  static int64_t hexValue(std::string_view text);
  // Leading decimal integer after optional blanks and sign, 0 when there is none; saturates.
  static int64_t leadingInteger(std::string_view text);
  static bool isValidUtf8(std::string_view bytes);

  static constexpr std::string_view kExcludedModel = "TarnelBox81Max";
  // Longer names are cut (at a character boundary): a name is shown in one list row.
  static constexpr size_t kMaxNameBytes = 128;
};

// Orders receivers by name for the list: the user's locale collation first, then the raw bytes,
// so distinct names never compare equal and the order is total. Equal names keep their order.
void sortDevicesByName(std::vector<DevicePtr>& devices);

}  // namespace krlink
