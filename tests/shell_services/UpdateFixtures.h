/*
 * Makes the material the update tests need: a loopback certificate with its key, a package signer,
 * and zip archives with chosen Unix modes. A test writes an archive with writeZip, then has
 * PackageSigner sign that file; the public key written by the same signer is what the check needs.
 * Results of the OpenSSL and libzip calls are mostly not examined, so a failure here shows up
 * later in the test that uses the file.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "services/KRPackageSignature.h"
#include "support/TempFolder.h"

namespace testsupport {

namespace fs = std::filesystem;

// Lets unique_ptr release a key through OpenSSL, which allocated it.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey generateKey(int type) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(type, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx.get());
  // An EC key needs its curve chosen between keygen_init and keygen; Ed25519 has fixed parameters
  // and takes none.
  if (type == EVP_PKEY_EC) EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1);
  EVP_PKEY_keygen(ctx.get(), &key);
  return Pkey(key);
}

// A self-signed certificate for 127.0.0.1 (name and address), valid for a day: the fake update
// service presents it, and the client is told to trust it through the CA-file setting.
inline void writeLoopbackCertificate(const fs::path& certFile, const fs::path& keyFile) {
  Pkey key = generateKey(EVP_PKEY_EC);
  X509* cert = X509_new();
  // The stored number is one less than the version, so 2 means X.509 version 3, which extensions
  // require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity starts a minute back, so the certificate is already valid when it is used right away.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate is passed as both subject and issuer, because it signs itself.
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // The address is given as an IP alternative name, which clients match when they connect by
  // address; CA:TRUE lets the certificate act as its own trust anchor.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the names, dates, key and extensions, so signing has to come after they
  // are all set.
  X509_sign(cert, key.get(), EVP_sha256());
  FILE* c = std::fopen(certFile.c_str(), "wb");
  PEM_write_X509(c, cert);
  std::fclose(c);
  FILE* k = std::fopen(keyFile.c_str(), "wb");
  PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
  X509_free(cert);
}

// The publisher's signing key: signs package files as the application checks them.
class PackageSigner {
 public:
  PackageSigner() : key_(generateKey(EVP_PKEY_ED25519)) {}
  void writePublicKey(const fs::path& file) const {
    FILE* f = std::fopen(file.c_str(), "wb");
    PEM_write_PUBKEY(f, key_.get());
    std::fclose(f);
  }
  // What is signed is the file's digest, not its raw bytes, so the package must be complete on
  // disk before the call.
  std::string sign(const fs::path& package) const {
    std::string digest = korvia::KRPackageSignature::fileDigest(package);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No hash is named because Ed25519 does its own hashing; it must be used through the one-shot
    // EVP_DigestSign. Its signature is 64 bytes.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t length = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length,
                   reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    sig.resize(length);
    return sig;
  }

 private:
  Pkey key_;
};

// The mode holds permission bits, and writeZip adds the file type. For a symbolic link, content is
// the target path.
struct ZipEntry {
  std::string name;  // ending in "/" for a folder
  std::string content;
  unsigned mode = 0644;
  bool symlink = false;
};

inline void writeZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), 0);
    } else {
      // The last argument of zip_source_buffer makes libzip free the buffer, so it must come from
      // malloc. The extra byte keeps the request above zero for empty content.
      auto* copy = static_cast<char*>(std::malloc(e.content.size() + 1));
      std::memcpy(copy, e.content.data(), e.content.size());
      zip_source_t* src = zip_source_buffer(z, copy, e.content.size(), 1);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // Zip keeps the Unix mode in the upper 16 bits of the attributes: a plain file with 0644
    // becomes 0100644, shifted to 0x81A40000.
    unsigned type = e.symlink ? 0120000u : (e.name.back() == '/' ? 0040000u : 0100000u);
    zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t((type | e.mode) << 16));
  }
  // Entries are read and the archive is written only here, so the buffers have to last until this
  // call.
  zip_close(z);
}

}  // namespace testsupport
