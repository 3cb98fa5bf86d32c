#pragma once

#include <cstdint>

#include "castrx/castrx_callbacks.h"

// The stream server: accepts up to 8 peers and reassembles their packets. A peer is accepted
// only when the host allows it and its control connection has set up a screen stream.
typedef struct tag_tcpserver tcpserver_t;

constexpr int TCPSERVER_MAX_CONNECTIONS = 8;

tcpserver_t* tcpserver_create(uint16_t port, const castrx_callbacks_t* callbacks,
                              const char* bind_address = nullptr);
void tcpserver_destroy(tcpserver_t* server);
// 0 listening, -1 on failure. Does nothing when already running.
int tcpserver_start(tcpserver_t* server);
void tcpserver_stop(tcpserver_t* server);
// The port in use (the bound one after a start with port 0).
uint16_t tcpserver_get_port(tcpserver_t* server);

// Grants and revokes stream connections from a peer (counted: each grant needs a revoke).
void tcpserver_allow_peer(tcpserver_t* server, const char* remote_ip);
void tcpserver_revoke_peer(tcpserver_t* server, const char* remote_ip);
// Lets every peer in without a grant (for a server used on its own).
void tcpserver_set_require_grant(tcpserver_t* server, int require);
