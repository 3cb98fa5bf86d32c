#pragma once

#include "castrx/castrx_callbacks.h"

// Cuts one stream connection's bytes into packets (128-byte media header + payload) and hands
// each complete packet to video_process_data.
typedef struct castrx_handler_s castrx_handler_t;

constexpr int DATA_MEMORY_LEN = 0x200000;
constexpr int CASTRX_MEDIA_HEADER_LEN = 128;
// The largest payload a packet can carry: header and payload must fit the buffer together.
constexpr int CASTRX_MAX_PAYLOAD = DATA_MEMORY_LEN - CASTRX_MEDIA_HEADER_LEN;

castrx_handler_t* castrx_handler_init(const castrx_callbacks_t* callbacks);
void castrx_handler_destroy(castrx_handler_t* handler);
// 0 when the bytes were taken; -1 when the stream announced a packet that can never fit, after
// which the connection must be closed.
int castrx_handler_add_data(castrx_handler_t* handler, const char* remote_ip,
                            const unsigned char* data, int datalen);
