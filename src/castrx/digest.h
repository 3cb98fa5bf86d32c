#pragma once

// HTTP digest authentication (RFC 2617 without "qop") for the control connection.

// Writes a fresh nonce: 32 lower-case hex characters from a cryptographic random source, at
// most size - 1 characters and a NUL.
void digest_generate_nonce(char* nonce, int size);

// Writes the 32-character expected response and a NUL into response (33 bytes).
void digest_get_response(const char* username, const char* realm, const char* password,
                         const char* nonce, const char* method, const char* uri, char* response);

// 1 when the "Authorization" value proves knowledge of the password for this request.
int digest_is_valid(const char* our_realm, const char* password, const char* our_nonce,
                    const char* method, const char* our_uri, const char* authorization);
