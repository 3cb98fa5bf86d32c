#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace castrxtest {

// One 2048-bit RSA key per test binary, made here so that no key lives in the sources.
struct TestKey {
  EVP_PKEY* pkey = nullptr;
  std::string pem;  // PKCS#1 ("BEGIN RSA PRIVATE KEY"), LF line ends

  static const TestKey& get() {
    static TestKey key = [] {
      TestKey k;
      k.pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PrivateKey_traditional(bio, k.pkey, nullptr, nullptr, 0, nullptr, nullptr);
      char* data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      k.pem.assign(data, static_cast<size_t>(len));
      BIO_free(bio);
      return k;
    }();
    return key;
  }
};

// Unpadded standard base64, made with OpenSSL so it shares nothing with the library's codec.
inline std::string b64NoPad(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

inline std::string b64Decode(const std::string& text) {
  std::string padded = text;
  while (padded.size() % 4) padded += '=';
  std::string out(padded.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return {};
  size_t pads = padded.size() - text.size();
  out.resize(static_cast<size_t>(n) - pads);
  return out;
}

}  // namespace castrxtest
