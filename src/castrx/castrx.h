#pragma once

#include <cstdint>

#include "castrx/castrx_callbacks.h"
#include "castrx/logger.h"

// The control server: answers the peer's RTSP-style control connection, proves our identity to
// its challenge, sets up audio (RTP) and screen (stream server) streams and reports their end.
typedef struct castrx_s castrx_t;

constexpr uint16_t CASTRX_DEFAULT_DATA_PORT = 51030;
constexpr const char* CASTRX_DIGEST_REALM = "castrx";
// Control connections one peer address may hold, well below the table, so a peer that opens
// many can't fill it.
constexpr int CASTRX_MAX_CLIENTS_PER_ADDRESS = 8;

// callbacks' audio_init, audio_process and audio_destroy must be set; 0 < max_clients < 100.
castrx_t* castrx_init(int max_clients, const castrx_callbacks_t* callbacks, const char* pemkey);
void castrx_destroy(castrx_t* castrx);
void castrx_set_log_level(castrx_t* castrx, int level);
void castrx_set_log_callback(castrx_t* castrx, logger_callback_t callback, void* cls);
// The stream server's port, announced to the peer by SETUP of a screen stream.
void castrx_set_data_port(castrx_t* castrx, uint16_t port);

// Starts listening on *port (0 picks one; written back). Returns 1 started, 0 already running,
// -1 or -2 on failure (-1 also for a hardware address over 6 bytes or a password over 64).
int castrx_start(castrx_t* castrx, uint16_t* port, const unsigned char* hwaddr, int hwaddrlen,
                 const char* password, const char* bind_address = nullptr);
void castrx_stop(castrx_t* castrx);
