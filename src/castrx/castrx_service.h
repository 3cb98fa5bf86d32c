#pragma once

#include <cstdint>
#include <string>

#include "castrx/castrx_callbacks.h"
#include "castrx/logger.h"

// The library's entry for the application: a control server and a stream server around the
// host's callback table.
typedef struct CastRxService CastRxService;

constexpr uint16_t CASTRX_CONTROL_PORT = 51040;
constexpr uint16_t CASTRX_STREAM_PORT = 51030;
constexpr int CASTRX_MAX_CONTROL_CLIENTS = 48;

struct castrx_service_config {
  // Where the servers listen; null for every IPv4 address.
  const char* bind_address = nullptr;
  uint16_t control_port = CASTRX_CONTROL_PORT;
  uint16_t stream_port = CASTRX_STREAM_PORT;
  // PEM text of the RSA private key (from the key file in the configuration folder).
  std::string key_pem;
  unsigned char hwaddr[6] = {};
  // Digest password of the control server; empty for none.
  std::string password;
  int log_level = 8;
  // Where the library's log lines go (called one line at a time, from library threads); null
  // writes them to standard output.
  logger_callback_t log_callback = nullptr;
  void* log_cls = nullptr;
};

// The host table must outlive the service.
CastRxService* castrx_service_create(_tag_IFPCallBack* host, const castrx_service_config& config);
void castrx_service_start(CastRxService* service);
void castrx_service_stop(CastRxService* service);
void castrx_service_destroy(CastRxService* service);

// Whether the control server exists (it cannot without a readable key or the audio callbacks).
int castrx_service_has_control(CastRxService* service);
// The ports in use; 0 while a server is not listening.
uint16_t castrx_service_control_port(CastRxService* service);
uint16_t castrx_service_stream_port(CastRxService* service);

// The packet dispatcher: one complete stream packet to the host's video callback.
void video_process_data(void* service, const char* remote_ip, const unsigned char* data, int length,
                        int type);
