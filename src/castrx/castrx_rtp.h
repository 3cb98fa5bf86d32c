#pragma once

#include <cstdint>

#include "castrx/castrx_callbacks.h"
#include "castrx/logger.h"

// One RTP audio stream from the peer: three UDP sockets (control, timing, data) on ports the
// system picks, and a thread that reorders the packets and hands them to the host. Nothing is
// ever sent back to the peer.
typedef struct castrx_rtp_s castrx_rtp_t;

castrx_rtp_t* castrx_rtp_init(logger_t* logger, const castrx_callbacks_t* callbacks, int codec);
void castrx_rtp_destroy(castrx_rtp_t* rtp);

// Only datagrams from this IPv4 source (dotted text) are taken; null takes every source.
void castrx_rtp_set_peer(castrx_rtp_t* rtp, const char* remote_ip);

// Opens the sockets (bound to bind_address, null for every address) and starts the thread;
// writes the local ports to the out variables that are given. Does nothing when started.
void castrx_rtp_start(castrx_rtp_t* rtp, int use_udp, unsigned short control_rport,
                      unsigned short timing_rport, unsigned short* control_lport,
                      unsigned short* timing_lport, unsigned short* data_lport,
                      const char* bind_address = nullptr);
void castrx_rtp_stop(castrx_rtp_t* rtp);
int castrx_rtp_is_running(castrx_rtp_t* rtp);

void castrx_rtp_set_volume(castrx_rtp_t* rtp, float volume);
void castrx_rtp_set_metadata(castrx_rtp_t* rtp, const char* data, int datalen);
void castrx_rtp_set_coverart(castrx_rtp_t* rtp, const char* data, int datalen);
void castrx_rtp_set_progress(castrx_rtp_t* rtp, unsigned int start, unsigned int curr,
                             unsigned int end);
void castrx_rtp_flush(castrx_rtp_t* rtp, int next_seq);
// One datagram as the receiving thread takes it from the control (control != 0) or the data
// socket: a retransmission from the control socket is queued, a data packet is queued and
// everything due is handed to audio_process. Datagrams under 12 bytes are dropped. Called on
// the receiving thread only.
void castrx_rtp_take_datagram(castrx_rtp_t* rtp, void* session, int control,
                              const unsigned char* packet, int length, const char* remote);
