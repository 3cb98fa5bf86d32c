#include "castrx/md5.h"

#include <openssl/evp.h>

#include "castrx/castrx_require.h"

void md5_init(md5_context* context) {
  CASTRX_REQUIRE(context);
  context->ctx = EVP_MD_CTX_new();
  CASTRX_REQUIRE(context->ctx && EVP_DigestInit_ex(context->ctx, EVP_md5(), nullptr) == 1);
}

void md5_update(md5_context* context, const unsigned char* input, uint32_t length) {
  CASTRX_REQUIRE(context && context->ctx);
  if (length > 0) EVP_DigestUpdate(context->ctx, input, length);
}

void md5_final(unsigned char digest[16], md5_context* context) {
  CASTRX_REQUIRE(context && context->ctx);
  unsigned int len = 16;
  EVP_DigestFinal_ex(context->ctx, digest, &len);
  EVP_MD_CTX_free(context->ctx);
  context->ctx = nullptr;
}
