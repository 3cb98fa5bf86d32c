/*
 * Publishes one chosen file under a path with a random token and decides whether a request may
 * have it. makeOffer turns the chosen path and a token, such as one from newToken, into an offer.
 * Once that offer and the allowed peer are set, sharedFilePathForURI compares each request with
 * both and hands back the offer or nothing.
 */
#include "files/KRSharePathRule.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <system_error>

#include "files/KRFileShareRules.h"
#include "platform/foundation/Log.h"

namespace krfiles {

std::string KRSharePathRule::newToken() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, or -1 when a signal interrupts it. Only positive
  // counts advance, so the token is never built from unfilled bytes.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

std::optional<SharedFileOffer> KRSharePathRule::makeOffer(const std::filesystem::path& chosen,
                                                          const std::string& token,
                                                          const std::string& mimeType) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(chosen, ec);
  if (ec) {
    KLOG_WARN("file share: cannot resolve the chosen file: %s", ec.message().c_str());
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    KLOG_WARN("file share: the chosen file is not a regular file");
    return std::nullopt;
  }
  SharedFileOffer offer;
  offer.filePath = real;
  offer.device = st.st_dev;
  offer.inode = st.st_ino;
  offer.mimeType = mimeType;
  offer.publishedPath = "/" + token + "/" + percentEscapePath(real.filename().string());
  return offer;
}

std::string_view KRSharePathRule::plainPeerAddress(std::string_view peer) {
  constexpr std::string_view kMapped = "::ffff:";
  if (peer.substr(0, kMapped.size()) == kMapped && peer.find('.') != std::string_view::npos) {
    peer.remove_prefix(kMapped.size());
  }
  return peer;
}

std::optional<SharedFileOffer> KRSharePathRule::sharedFilePathForURI(std::string_view target,
                                                                     std::string_view peer) const {
  if (!offer_ || offer_->publishedPath.empty()) return std::nullopt;
  if (allowedPeer_.empty() || plainPeerAddress(peer) != allowedPeer_) return std::nullopt;
  std::string_view path = requestPathOf(target);
  const std::string& published = offer_->publishedPath;
  if (path == published) return offer_;
  // With "/t/My%20File.pdf" published, "/t/My%2520File.pdf" decodes to the published path itself,
  // while "/t/My File.pdf" matches only once the published path is decoded too.
  auto decoded = percentDecode(path);
  if (!decoded) return std::nullopt;
  if (*decoded == published) return offer_;
  auto publishedDecoded = percentDecode(published);
  if (publishedDecoded && *decoded == *publishedDecoded) return offer_;
  return std::nullopt;
}

}  // namespace krfiles
