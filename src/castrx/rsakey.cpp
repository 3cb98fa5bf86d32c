#include "castrx/rsakey.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "castrx/base64.h"
#include "castrx/castrx_require.h"

namespace {

constexpr int kMaxKeyBytes = 512;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

}  // namespace

struct rsakey_s {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
  int keylen = 0;
  base64_t* base64 = nullptr;

  ~rsakey_s() { base64_destroy(base64); }

  // The raw private operation: block^d mod n, with the block as long as the key.
  bool privateOp(const unsigned char* in, unsigned char* out) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
      return false;
    }
    size_t outlen = static_cast<size_t>(keylen);
    return EVP_PKEY_decrypt(ctx.get(), out, &outlen, in, static_cast<size_t>(keylen)) == 1 &&
           outlen == static_cast<size_t>(keylen);
  }
};

namespace {

rsakey_t* wrap(EVP_PKEY* raw) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
  if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) return nullptr;
  int keylen = EVP_PKEY_get_size(pkey.get());
  if (keylen <= 0 || keylen > kMaxKeyBytes) return nullptr;
  auto* key = new (std::nothrow) rsakey_s();
  if (!key) return nullptr;
  key->pkey = std::move(pkey);
  key->keylen = keylen;
  key->base64 = base64_init(nullptr, 0, 0);
  if (!key->base64) {
    delete key;
    return nullptr;
  }
  return key;
}

// Decodes unpadded base64 with the key's codec into an owned buffer; negative on failure.
int decode(rsakey_t* key, const char* text, Bytes* out) {
  unsigned char* raw = nullptr;
  int n = base64_decode(key->base64, &raw, text, static_cast<int>(std::strlen(text)));
  if (n < 0) return n;
  out->reset(raw);
  return n;
}

}  // namespace

rsakey_t* rsakey_init_pem(const char* pemstr) {
  if (!pemstr) return nullptr;
  static const char kBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
  static const char kEnd[] = "-----END RSA PRIVATE KEY-----";
  const char* begin = std::strstr(pemstr, kBegin);
  if (!begin || !std::strstr(begin, kEnd)) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(begin, -1));
  if (!bio) return nullptr;
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  return wrap(raw);
}

rsakey_t* rsakey_init(const unsigned char* modulus, int mod_len, const unsigned char* pub_exp,
                      int pub_len, const unsigned char* priv_exp, int priv_len,
                      const unsigned char* p, int p_len, const unsigned char* q, int q_len,
                      const unsigned char* dp, int dp_len, const unsigned char* dq, int dq_len,
                      const unsigned char* qinv, int qinv_len) {
  if (!modulus || !pub_exp || !priv_exp || mod_len <= 0 || mod_len > kMaxKeyBytes) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  std::unique_ptr<BIGNUM, BnFree> nums[8];
  auto push = [&](int i, const char* name, const unsigned char* bytes, int len) {
    nums[i].reset(BN_bin2bn(bytes, len, nullptr));
    return nums[i] && OSSL_PARAM_BLD_push_BN(bld.get(), name, nums[i].get()) == 1;
  };
  if (!push(0, OSSL_PKEY_PARAM_RSA_N, modulus, mod_len) ||
      !push(1, OSSL_PKEY_PARAM_RSA_E, pub_exp, pub_len) ||
      !push(2, OSSL_PKEY_PARAM_RSA_D, priv_exp, priv_len)) {
    return nullptr;
  }
  if (p && q && dp && dq && qinv) {
    if (!push(3, OSSL_PKEY_PARAM_RSA_FACTOR1, p, p_len) ||
        !push(4, OSSL_PKEY_PARAM_RSA_FACTOR2, q, q_len) ||
        !push(5, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp, dp_len) ||
        !push(6, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq, dq_len) ||
        !push(7, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv, qinv_len)) {
      return nullptr;
    }
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) return nullptr;
  return wrap(raw);
}

void rsakey_destroy(rsakey_t* rsakey) { delete rsakey; }

int rsakey_length(rsakey_t* rsakey) {
  CASTRX_REQUIRE(rsakey);
  return rsakey->keylen;
}

// Signature block (L = key length, D = challenge ‖ address ‖ hardware address, m = |D|,
// m' = max(m, 32)):
//   +----+----+----------------------+----+-----+------------------+
//   | 00 | 01 | FF x (L - m' - 3)    | 00 |  D  | 00 x (m' - m)    |
//   +----+----+----------------------+----+-----+------------------+
int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest,
                const unsigned char* ipaddr, int ipaddrlen, const unsigned char* hwaddr,
                int hwaddrlen) {
  CASTRX_REQUIRE(rsakey && dst && b64digest && ipaddr && hwaddr);
  const int L = rsakey->keylen;
  if (dstlen < base64_encoded_length(rsakey->base64, L)) return -1;

  Bytes challenge;
  int clen = decode(rsakey, b64digest, &challenge);
  if (clen < 0) return -2;

  int m = clen + ipaddrlen + hwaddrlen;
  if (m > L - 11) return -3;
  int mprime = m > 32 ? m : 32;

  unsigned char block[kMaxKeyBytes] = {};
  unsigned char* w = block;
  *w++ = 0x00;
  *w++ = 0x01;
  std::memset(w, 0xFF, static_cast<size_t>(L - mprime - 3));
  w += L - mprime - 3;
  *w++ = 0x00;
  if (clen > 0) std::memcpy(w, challenge.get(), static_cast<size_t>(clen));
  w += clen;
  std::memcpy(w, ipaddr, static_cast<size_t>(ipaddrlen));
  w += ipaddrlen;
  std::memcpy(w, hwaddr, static_cast<size_t>(hwaddrlen));
  // The zero fill up to m' is already there.

  unsigned char signature[kMaxKeyBytes];
  if (!rsakey->privateOp(block, signature)) return -3;
  base64_encode(rsakey->base64, dst, signature, L);
  OPENSSL_cleanse(block, sizeof(block));
  return 0;
}

int rsakey_decrypt(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input) {
  CASTRX_REQUIRE(rsakey);
  if (!dst || !b64input) return -1;
  const int L = rsakey->keylen;
  Bytes wrapped;
  int n = decode(rsakey, b64input, &wrapped);
  if (n < 0 || n > L) return -2;

  // The block is right-aligned in L bytes; short input means leading zeros.
  unsigned char block[kMaxKeyBytes] = {};
  if (n > 0) std::memcpy(block + (L - n), wrapped.get(), static_cast<size_t>(n));

  // OAEP decoding checks the whole padding (leading zero, label hash, separator); any fault
  // means there is no key, never a guess at one.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(rsakey->pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) != 1) {
    return -3;
  }
  unsigned char message[kMaxKeyBytes];
  size_t mlen = sizeof(message);
  if (EVP_PKEY_decrypt(ctx.get(), message, &mlen, block, static_cast<size_t>(L)) != 1) return -3;
  if (mlen > static_cast<size_t>(dstlen)) {
    OPENSSL_cleanse(message, sizeof(message));
    return -5;
  }
  std::memcpy(dst, message, mlen);
  OPENSSL_cleanse(message, sizeof(message));
  return static_cast<int>(mlen);
}

int rsakey_parseiv(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input) {
  CASTRX_REQUIRE(rsakey);
  if (!dst || !b64input) return -1;
  Bytes iv;
  int n = decode(rsakey, b64input, &iv);
  if (n < 0) return -1;
  if (n > dstlen) return -2;
  if (n > 0) std::memcpy(dst, iv.get(), static_cast<size_t>(n));
  return n;
}

int rsakey_read_pem_file(const char* path, std::string* pem) {
  CASTRX_REQUIRE(path && pem);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return -2;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) {
    OPENSSL_cleanse(text.data(), text.size());
    return -1;
  }
  *pem = std::move(text);
  return 0;
}
