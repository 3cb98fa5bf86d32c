/*
 * Finds a port's owner in two steps: it gathers the socket inodes listening on the port from the
 * IPv4 and IPv6 tables, then looks for one of them among this process's open descriptors. No inode
 * means no listener, and inodes without a matching descriptor mean another process.
 */
#include "services/castrxhost/KRPortOwnership.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace shell {

namespace {

constexpr const char* kListenState = "0A";

// Socket inodes of listeners on the port, from a /proc/net/tcp{,6} table:
//   sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
//   0:  0100007F:C738 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 12345 ...
void collectListeners(const std::filesystem::path& table, uint16_t port,
                      std::set<std::string>* out) {
  // A table that cannot be opened yields no lines and so counts as having no listeners, as with
  // tcp6 where IPv6 is off.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal after the colon: C738 in the sample row is 51000.
    unsigned long value = std::stoul(local.substr(colon + 1), nullptr, 16);
    if (value == port && inode != "0") out->insert(inode);
  }
}

}  // namespace

PortHolder KRPortOwnership::listenerOf(uint16_t port, const std::filesystem::path& procRoot) {
  std::set<std::string> inodes;
  collectListeners(procRoot / "net" / "tcp", port, &inodes);
  collectListeners(procRoot / "net" / "tcp6", port, &inodes);
  if (inodes.empty()) return PortHolder::None;
  std::error_code ec;
  // With the error code an unreadable directory gives an empty loop instead of an exception, and
  // the answer is then OtherProcess.
  for (const auto& entry : std::filesystem::directory_iterator(procRoot / "self" / "fd", ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    if (link_ec || target.rfind("socket:[", 0) != 0) continue;
    // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
    // characters, so 14 - 9 = 5 remain, "12345".
    std::string inode = target.substr(8, target.size() - 9);
    if (inodes.count(inode)) return PortHolder::ThisProcess;
  }
  return PortHolder::OtherProcess;
}

}  // namespace shell
