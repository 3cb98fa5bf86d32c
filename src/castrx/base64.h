#pragma once

// A configurable base64 codec (RFC 4648 alphabet by default). Padding and white-space handling
// are per codec, and decoding reports the library's own error codes:
//   -1 no memory for the working copy     -5 a character outside the alphabet and not "="
//   -2 padding off, length 4k+1           -6 "=" as first or second character of a group
//   -3 length not a multiple of 4         -7 decoded size differs from what the text promises
//   -4 no memory for the output

typedef struct base64_s base64_t;

base64_t* base64_init(const char* alphabet, int use_padding, int skip_spaces);
void base64_destroy(base64_t* base64);

// Characters needed for the encoding of n bytes, terminator included.
int base64_encoded_length(base64_t* base64, int n);
// Writes the text and a NUL; returns the characters written without the NUL.
int base64_encode(base64_t* base64, char* dst, const unsigned char* src, int n);
// Decodes; on success *out is a new buffer (free with std::free) and the byte count is returned.
int base64_decode(base64_t* base64, unsigned char** out, const char* src, int length);
