#pragma once

#include <sys/socket.h>

#include <cstdint>

// Network start-up hook; 0 on success.
int netutils_init();

// Opens a TCP (or, with use_udp, UDP) socket bound to *port (0 lets the system pick) and writes
// the bound port back. bind_address is dotted IPv4 (or IPv6) text; null binds the any-address.
// Returns the socket, or -1 with errno kept. The socket is not listening.
int netutils_init_socket(uint16_t* port, int use_ipv6, int use_udp,
                         const char* bind_address = nullptr);

// Raw address bytes inside a socket address: 4 for IPv4 and IPv4-mapped IPv6, 16 for other
// IPv6, null and 0 for other families.
const unsigned char* netutils_get_address(const void* sockaddr, int* length);
