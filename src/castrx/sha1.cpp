#include "castrx/sha1.h"

#include <openssl/evp.h>

#include "castrx/castrx_require.h"

void sha1_init(sha1_context* context) {
  CASTRX_REQUIRE(context);
  context->ctx = EVP_MD_CTX_new();
  CASTRX_REQUIRE(context->ctx && EVP_DigestInit_ex(context->ctx, EVP_sha1(), nullptr) == 1);
}

void sha1_update(sha1_context* context, const unsigned char* input, int length) {
  CASTRX_REQUIRE(context && context->ctx);
  if (length > 0) EVP_DigestUpdate(context->ctx, input, static_cast<size_t>(length));
}

void sha1_final(unsigned char digest[20], sha1_context* context) {
  CASTRX_REQUIRE(context && context->ctx);
  unsigned int len = 20;
  EVP_DigestFinal_ex(context->ctx, digest, &len);
  EVP_MD_CTX_free(context->ctx);
  context->ctx = nullptr;
}
