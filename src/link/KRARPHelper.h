#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krlink {

// Reads the kernel's ARP table (/proc/net/arp) to relate receiver addresses and hardware
// addresses.
class KRARPHelper {
 public:
  struct Entry {
    std::string ip;
    std::string mac;  // normalised
  };

  // The hexadecimal digits of the text, upper-cased, in order; everything else dropped. Octets
  // are not padded, so "0:1a:..." and "00:1A:..." differ.
  static std::string normalizedMAC(std::string_view text);

  // Complete entries of a /proc/net/arp text:
  //   IP address       HW type     Flags       HW address            Mask     Device
  //   192.168.1.1      0x1         0x2         aa:bb:cc:dd:ee:ff     *        eth0
  // Incomplete entries (flag 0x2 clear, or an all-zero address) and malformed lines are skipped.
  static std::vector<Entry> parseArpTable(std::string_view text);

  static std::optional<std::string> macAddressForIPAddress(
      const std::string& ip, const std::filesystem::path& table = kArpTable);
  static std::optional<std::string> ipAddressForMACAddress(
      const std::string& mac, const std::filesystem::path& table = kArpTable);

  static inline const std::filesystem::path kArpTable = "/proc/net/arp";
};

}  // namespace krlink
