#pragma once

// SHA-1 (FIPS 180). The context is the caller's; sha1_final releases what sha1_init took.
typedef struct evp_md_ctx_st EVP_MD_CTX;

struct sha1_context {
  EVP_MD_CTX* ctx;
};

void sha1_init(sha1_context* context);
void sha1_update(sha1_context* context, const unsigned char* input, int length);
void sha1_final(unsigned char digest[20], sha1_context* context);
