/*
 * Joins a control server and a stream server into one service and connects both to the host's
 * callbacks. Creation builds a callback table that mixes host functions with local ones, and both
 * servers get the service as opaque. Video sessions reported through that table admit and revoke
 * peers on the stream server, whose packets return through video_process_data to the host. Start
 * and stop are serialized by a mutex and may be repeated; destroy stops both servers before
 * freeing the service they point to.
 */
#include "castrx/castrx_service.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "castrx/castrx.h"
#include "castrx/castrx_require.h"
#include "castrx/tcpserver.h"

struct CastRxService {
  _tag_IFPCallBack* host = nullptr;
  castrx_service_config config;
  castrx_t* castrx = nullptr;
  tcpserver_t* tcpserver = nullptr;
  // The stream server is given the address of this table, so it must stay in place until
  // tcpserver_destroy.
  castrx_callbacks_t callbacks{};
  std::string bind_address;  // empty: every IPv4 address
  // Serializes start and stop, and guards control_listening and control_port. The two server
  // pointers are set during creation and stay fixed, so they are read without it.
  std::mutex mutex;
  bool control_listening = false;
  uint16_t control_port = 0;

  const char* bindAddressOrNull() const {
    return bind_address.empty() ? nullptr : bind_address.c_str();
  }
};

namespace {

void video_setup(void*, const char*) { std::printf(" --%s\n", "video_setup"); }
void video_close(void*, const char*) { std::printf(" %s\n", "video_close"); }
void video_keepalive(void*, const char*) {}

// Ties access to the stream server to the video session: remote_ip is admitted when the session
// begins and revoked when it ends.
void video_session_begin(void* opaque, const char* remote_ip) {
  tcpserver_allow_peer(static_cast<CastRxService*>(opaque)->tcpserver, remote_ip);
}
void video_session_end(void* opaque, const char* remote_ip) {
  tcpserver_revoke_peer(static_cast<CastRxService*>(opaque)->tcpserver, remote_ip);
}

// This and the next three events are only printed; their data does not reach the host.
void audio_flush(void*, void*) { std::printf(" %s\n", "audio_flush"); }
void audio_set_volume(void*, void*, float) { std::printf(" %s\n", "audio_set_volume"); }
void audio_set_metadata(void*, void*, const void*, int) {
  std::printf(" %s\n", "audio_set_metadata");
}
void audio_set_coverart(void*, void*, const void*, int) {
  std::printf(" %s\n", "audio_set_coverart");
}

// Used when the configuration names no log callback.
void print_log(void*, int level, const char* msg) {
  std::printf("CASTRX LOG(%d): %s\n", level, msg);
}

}  // namespace

// Packet types of the stream connection and what the host is told:
//   0x100 screen configuration -> (kind 0, flag 0)   0x101 screen picture -> (0, 1)
//   0x200 camera configuration -> (kind 1, flag 0)   0x201 camera picture -> (1, 1)
//   anything else is dropped.
void video_process_data(void* opaque, const char* remote_ip, const unsigned char* data, int length,
                        int type) {
  auto* service = static_cast<CastRxService*>(opaque);
  // A stream packet without a host callback is dropped silently, and length is positive from here
  // on, so the cast to unsigned below keeps its value.
  if (!service || !service->host || !service->host->on_video_data || length <= 0) return;
  int kind = -1;
  int flag = 0;
  // Compares the whole 16-bit type, so 0x102 matches nothing and is dropped.
  switch (type) {
    case 0x100:
      kind = 0;
      flag = 0;
      break;
    case 0x101:
      kind = 0;
      flag = 1;
      break;
    case 0x200:
      kind = 1;
      flag = 0;
      break;
    case 0x201:
      kind = 1;
      flag = 1;
      break;
    default: return;
  }
  if (type == 0x100) std::printf("------00000------play sps pps %d--------\n", length);
  // For packets from castrx_handler, data points into its receive buffer, which is shifted after
  // dispatch. The host must copy what it wants to keep beyond this call.
  service->host->on_video_data(kind, data, static_cast<uint32_t>(length), flag,
                               service->host->user_data, remote_ip);
}

// Returns null only when the service cannot be allocated. A control server that could not be
// created still yields a service, so callers ask castrx_service_has_control.
CastRxService* castrx_service_create(_tag_IFPCallBack* host, const castrx_service_config& config) {
  CASTRX_REQUIRE(host);
  auto* service = new (std::nothrow) CastRxService();
  if (!service) return nullptr;
  service->host = host;
  service->config = config;
  if (config.bind_address) service->bind_address = config.bind_address;
  // The text now lives in the service's own string; clearing the copied pointer prevents later use
  // of memory the caller may have freed.
  service->config.bind_address = nullptr;

  castrx_callbacks_t& cb = service->callbacks;
  // Two contexts travel side by side: cls is the host's user data for the host's functions, opaque
  // is the service for the local ones.
  cb.cls = host->user_data;
  cb.opaque = service;
  cb.video_setup = video_setup;
  cb.video_close = video_close;
  cb.video_abort = host->on_video_close;
  cb.video_keepalive = video_keepalive;
  cb.video_session_begin = video_session_begin;
  cb.video_session_end = video_session_end;
  cb.video_process_data = video_process_data;
  cb.audio_init = host->on_audio_init;
  cb.audio_process = host->on_audio_data;
  cb.audio_destroy = host->on_audio_stop;
  cb.audio_flush = audio_flush;
  cb.audio_set_volume = audio_set_volume;
  cb.audio_set_metadata = audio_set_metadata;
  cb.audio_set_coverart = audio_set_coverart;
  cb.peer_allowed = host->peer_allowed;

  service->castrx = castrx_init(CASTRX_MAX_CONTROL_CLIENTS, &cb, config.key_pem.c_str());
  service->tcpserver =
      tcpserver_create(config.stream_port, &service->callbacks, service->bindAddressOrNull());
  // The key text is not needed once the key is read.
  std::fill(service->config.key_pem.begin(), service->config.key_pem.end(), '\0');
  // Comes after the overwrite because clear() only resets the length and would leave the
  // characters in memory. The caller's own string is const here and keeps its text.
  service->config.key_pem.clear();
  if (service->castrx) {
    castrx_set_log_level(service->castrx, config.log_level);
    if (config.log_callback) {
      castrx_set_log_callback(service->castrx, config.log_callback, config.log_cls);
    } else {
      castrx_set_log_callback(service->castrx, print_log, nullptr);
    }
    std::printf("\n\n--[%d] DovUror init success.\n", config.stream_port);
  } else {
    std::printf("\n\n--[%d] DovUror init falied.\n", config.stream_port);
  }
  return service;
}

void castrx_service_start(CastRxService* service) {
  if (!service) return;
  std::lock_guard lock(service->mutex);
  // The stream server goes first so that its actual port can be passed to the control server
  // before that one starts.
  if (service->tcpserver) tcpserver_start(service->tcpserver);
  int ret = -1;
  if (service->castrx) {
    if (service->tcpserver)
      castrx_set_data_port(service->castrx, tcpserver_get_port(service->tcpserver));
    // A repeated start offers the port already in use instead of the configured one, which may
    // differ from it.
    uint16_t port =
        service->control_listening ? service->control_port : service->config.control_port;
    ret =
        castrx_start(service->castrx, &port, service->config.hwaddr, 6,
                     service->config.password.empty() ? nullptr : service->config.password.c_str(),
                     service->bindAddressOrNull());
    // Only a result of 1 records the port. A result of 0 leaves the state as it was but still
    // counts as success in the message below.
    if (ret == 1) {
      service->control_listening = true;
      service->control_port = port;
    }
  }
  if (ret < 0) {
    std::printf("--[%d] DovUror start failed.\n\n\n", service->config.control_port);
  } else {
    std::printf("--[%d] DovUror start success.\n\n\n", service->config.control_port);
  }
}

void castrx_service_stop(CastRxService* service) {
  if (!service) return;
  std::lock_guard lock(service->mutex);
  if (service->tcpserver) tcpserver_stop(service->tcpserver);
  if (service->castrx) castrx_stop(service->castrx);
  // From here the control port reads as 0, and the next start goes back to the configured port.
  service->control_listening = false;
}

void castrx_service_destroy(CastRxService* service) {
  if (!service) return;
  // Stopping first is the caller's duty; doing it again here is harmless and keeps a forgotten
  // stop from leaving threads running on freed memory.
  castrx_service_stop(service);
  // Both servers must be gone before the delete, since their callbacks reach into the service.
  tcpserver_destroy(service->tcpserver);
  castrx_destroy(service->castrx);
  delete service;
}

int castrx_service_has_control(CastRxService* service) {
  return service && service->castrx ? 1 : 0;
}

uint16_t castrx_service_control_port(CastRxService* service) {
  if (!service) return 0;
  std::lock_guard lock(service->mutex);
  return service->control_listening ? service->control_port : 0;
}

uint16_t castrx_service_stream_port(CastRxService* service) {
  if (!service || !service->tcpserver) return 0;
  // Asks the server itself, so no copy of the port is kept here.
  return tcpserver_get_port(service->tcpserver);
}
