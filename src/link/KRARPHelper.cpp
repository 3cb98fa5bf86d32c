/*
 * Finds a hardware address by IP address, or the reverse, in the kernel's ARP table. Both lookups
 * read the table afresh on each call and take the first match among the entries parseArpTable
 * accepts. A table that cannot be opened reads as empty text, so nothing is found.
 */
#include "link/KRARPHelper.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "link/NetInterfaces.h"

namespace krlink {

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool isMacText(const std::string& text) {
  // Six groups of one or two hex digits separated by ':'.
  int groups = 0;
  size_t i = 0;
  // The <= allows one more round after a trailing ':', where the missing digits reject the text.
  // Empty text fails the same way.
  while (i <= text.size()) {
    size_t digits = 0;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (digits < 1 || digits > 2) return false;
    ++groups;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
  }
  return groups == 6;
}

}  // namespace

std::string KRARPHelper::normalizedMAC(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::vector<KRARPHelper::Entry> KRARPHelper::parseArpTable(std::string_view text) {
  std::vector<Entry> entries;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ip, hwType, flags, mac;
    if (!(fields >> ip >> hwType >> flags >> mac)) continue;
    if (!net::InterfaceSnapshot::parseIPv4(ip)) continue;  // also skips the heading line
    if (!isMacText(mac)) continue;
    // Base 16 accepts the "0x" prefix. "0x6" has bit 0x2 set and counts as complete, while "0x0"
    // does not.
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    std::string normalized = normalizedMAC(mac);
    if ((flagBits & 0x2) == 0 || normalized.find_first_not_of('0') == std::string::npos) continue;
    entries.push_back({ip, normalized});
  }
  return entries;
}

std::optional<std::string> KRARPHelper::macAddressForIPAddress(const std::string& ip,
                                                               const std::filesystem::path& table) {
  if (ip.empty()) return std::nullopt;
  for (const auto& e : parseArpTable(readAll(table))) {
    if (e.ip == ip) return e.mac;
  }
  return std::nullopt;
}

std::optional<std::string> KRARPHelper::ipAddressForMACAddress(const std::string& mac,
                                                               const std::filesystem::path& table) {
  std::string wanted = normalizedMAC(mac);
  // Even six one-digit groups leave six digits, so a shorter address cannot match an entry and the
  // table need not be read.
  if (wanted.size() <= 5) return std::nullopt;
  for (const auto& e : parseArpTable(readAll(table))) {
    if (e.mac == wanted) return e.ip;
  }
  return std::nullopt;
}

}  // namespace krlink
