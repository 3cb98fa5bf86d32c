/*
 * Checks an Ed25519 signature with OpenSSL, using the package's raw SHA-512 digest as the signed
 * message. verify tests the signature's length and the key before fileDigest reads the package, so
 * bad input is turned down cheaply. Failures end as an empty digest or false, so a caller can't
 * tell a mismatch from a check that could not be made.
 */
#include "services/KRPackageSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace korvia {

namespace {
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

std::string KRPackageSignature::fileDigest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return {};
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    std::streamsize n = in.gcount();
    // The last read usually falls short and sets the fail bit, yet its bytes count: a file of
    // 100,000 bytes comes as 65,536 and then 34,464.
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n)) != 1) return {};
  }
  // A read error also ends the loop; without this test the digest of a partial file would be
  // returned.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  return std::string(reinterpret_cast<char*>(digest), length);
}

bool KRPackageSignature::verify(const std::filesystem::path& package, std::string_view signature,
                                const std::filesystem::path& publicKeyPem) {
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<FILE, KeyFileClose> keyFile(std::fopen(publicKeyPem.c_str(), "rb"));
  if (!keyFile) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PUBKEY(keyFile.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::string digest = fileDigest(package);
  if (digest.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so OpenSSL requires a null digest type here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Errors may give values other than 0, so only 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                          digest.size()) == 1;
}

}  // namespace korvia
