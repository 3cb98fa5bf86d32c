#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace krfiles {

// The one file currently offered to the receiver.
struct SharedFileOffer {
  // The path the receiver is told to fetch, already percent-escaped: "/<token>/<name>".
  std::string publishedPath;
  // The file itself, symbolic links resolved when it was offered.
  std::filesystem::path filePath;
  dev_t device = 0;
  ino_t inode = 0;
  std::string mimeType;
};

// Which file a request of the receiver stands for. A request is answered only when it comes
// from the connected receiver's address and its path is exactly the published path of the
// current offer; nothing is ever mapped onto the file system, so no spelling of "..", no
// query and no link can reach another file. Plain data, safe to copy; no state of its own
// beyond the offer and the peer.
class KRSharePathRule {
 public:
  // The unguessable part of a published path: 128 random bits as 32 hex digits.
  static std::string newToken();
  // An offer for the file the user chose: links resolved first, then it must be a regular
  // file. None (with a log line) otherwise.
  static std::optional<SharedFileOffer> makeOffer(const std::filesystem::path& chosen,
                                                  const std::string& token,
                                                  const std::string& mimeType);

  void setOffer(std::optional<SharedFileOffer> offer) { offer_ = std::move(offer); }
  const std::optional<SharedFileOffer>& offer() const { return offer_; }
  // The connected receiver's IPv4 address; empty refuses everyone.
  void setAllowedPeer(std::string address) { allowedPeer_ = std::move(address); }
  const std::string& allowedPeer() const { return allowedPeer_; }

  // The offer a request target (as written in the request line) from the given peer address
  // stands for, or none. The published path is matched as sent, decoded once (a receiver that
  // escapes nothing) or escaped once more (a receiver that escapes the escaped path again);
  // the query and fragment never take part.
  std::optional<SharedFileOffer> sharedFilePathForURI(std::string_view target,
                                                      std::string_view peer) const;

  // "::ffff:a.b.c.d" (an IPv4 peer on a dual-stack socket) as "a.b.c.d"; others unchanged.
  static std::string_view plainPeerAddress(std::string_view peer);

 private:
  std::optional<SharedFileOffer> offer_;
  std::string allowedPeer_;
};

}  // namespace krfiles
