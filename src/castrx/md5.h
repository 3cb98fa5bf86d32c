#pragma once

#include <cstdint>

// MD5 (RFC 1321). The context is the caller's; md5_final releases what md5_init took.
typedef struct evp_md_ctx_st EVP_MD_CTX;

struct md5_context {
  EVP_MD_CTX* ctx;
};

void md5_init(md5_context* context);
void md5_update(md5_context* context, const unsigned char* input, uint32_t length);
void md5_final(unsigned char digest[16], md5_context* context);
