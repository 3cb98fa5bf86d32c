#pragma once

#include <string>

// The control server's RSA private key: signs the peer's challenge and unwraps the stream key
// the peer announces. Keys up to 4096 bits (a 512-byte modulus) are accepted.
typedef struct rsakey_s rsakey_t;

// Reads a PKCS#1 RSA private key ("BEGIN RSA PRIVATE KEY") from PEM text; null on failure.
rsakey_t* rsakey_init_pem(const char* pemstr);

// Builds a key from big-endian components. The five CRT parts are used only when all are given.
rsakey_t* rsakey_init(const unsigned char* modulus, int mod_len, const unsigned char* pub_exp,
                      int pub_len, const unsigned char* priv_exp, int priv_len,
                      const unsigned char* p, int p_len, const unsigned char* q, int q_len,
                      const unsigned char* dp, int dp_len, const unsigned char* dq, int dq_len,
                      const unsigned char* qinv, int qinv_len);
void rsakey_destroy(rsakey_t* rsakey);

// Key length in bytes (the modulus without leading zero bytes).
int rsakey_length(rsakey_t* rsakey);

// Signs challenge (unpadded base64) ‖ address ‖ hardware address and writes the signature as
// unpadded base64. 0 on success; -1 dst too small, -2 undecodable challenge, -3 data too long.
int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest,
                const unsigned char* ipaddr, int ipaddrlen, const unsigned char* hwaddr,
                int hwaddrlen);

// Unwraps an RSAES-OAEP (SHA-1, MGF1) block given as unpadded base64. Returns the message length,
// or -1 null argument, -2 undecodable or longer than the key, -3 padding check failed (no key),
// -5 message longer than dstlen.
int rsakey_decrypt(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input);

// Decodes the announced IV. Returns the byte count, -1 null/undecodable, -2 too long.
int rsakey_parseiv(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input);

// Reads the key file. The file holds a secret: it must be a regular file that only its owner
// can read or write. Returns 0 and fills pem, or -1 (missing/unreadable) or -2 (permissions).
int rsakey_read_pem_file(const char* path, std::string* pem);
