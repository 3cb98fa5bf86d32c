#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvia {

// Update packages come with a detached signature: 64 bytes of Ed25519 over the SHA-512 digest
// of the package file, made with the publisher's key. The digest is taken in pieces, so a large
// package is never read whole into memory.
class KRPackageSignature {
 public:
  static constexpr size_t kSignatureSize = 64;

  // True only when the key is an Ed25519 public key (PEM) and the signature matches the file.
  static bool verify(const std::filesystem::path& package, std::string_view signature,
                     const std::filesystem::path& publicKeyPem);
  // The SHA-512 digest of a file (64 bytes); empty when the file cannot be read.
  static std::string fileDigest(const std::filesystem::path& file);
};

}  // namespace korvia
