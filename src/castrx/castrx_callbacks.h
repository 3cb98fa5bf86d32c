#pragma once

#include <cstdint>

// The host's callback table, filled by the application and handed to the service. The host owns
// it and keeps it alive while the service exists.
struct _tag_IFPCallBack {
  void* user_data;
  // kind 0 the receiver's screen, 1 the room camera; flag 0 codec configuration, 1 picture.
  void (*on_video_data)(int kind, const unsigned char* data, uint32_t length, int flag,
                        void* user_data, const char* remote_ip);
  void (*on_video_close)(const char* remote_ip, void* user_data);
  void* (*on_audio_init)(void* user_data, void* opaque, int bits, int channels, int samplerate,
                         const char* remote_ip, int codec);
  void (*on_audio_data)(void* user_data, void* opaque, void* session, const char* remote_ip,
                        const unsigned char* data, int length, int codec);
  void (*on_audio_stop)(void* user_data, void* opaque, void* session, const char* remote_ip,
                        int codec);
  // Whether a peer may cast to us (the connected receiver); null lets everyone in.
  int (*peer_allowed)(void* user_data, const char* remote_ip);
};

// The library's internal table, built by the service from the host table and given to the
// control server, the stream server and the RTP receivers. A null slot is skipped.
struct castrx_callbacks_t {
  void* cls;     // host user data
  void* opaque;  // the service
  void (*video_setup)(void* opaque, const char* remote_ip);
  void (*video_close)(void* opaque, const char* remote_ip);
  void (*video_abort)(const char* remote_ip, void* cls);
  void (*video_keepalive)(void* opaque, const char* remote_ip);
  // A control connection set up its first screen stream, and, later, has ended.
  void (*video_session_begin)(void* opaque, const char* remote_ip);
  void (*video_session_end)(void* opaque, const char* remote_ip);
  void (*video_process_data)(void* opaque, const char* remote_ip, const unsigned char* data,
                             int length, int type);
  void* (*audio_init)(void* cls, void* opaque, int bits, int channels, int samplerate,
                      const char* remote_ip, int codec);
  void (*audio_process)(void* cls, void* opaque, void* session, const char* remote_ip,
                        const unsigned char* data, int length, int codec);
  void (*audio_destroy)(void* cls, void* opaque, void* session, const char* remote_ip, int codec);
  void (*audio_flush)(void* opaque, void* session);
  void (*audio_set_volume)(void* opaque, void* session, float volume);
  void (*audio_set_metadata)(void* opaque, void* session, const void* buffer, int buflen);
  void (*audio_set_coverart)(void* opaque, void* session, const void* buffer, int buflen);
  void (*audio_remote_control_id)(void* opaque, const char* dacp_id, const char* active_remote);
  void (*audio_set_progress)(void* opaque, void* session, unsigned int start, unsigned int curr,
                             unsigned int end);
  int (*peer_allowed)(void* cls, const char* remote_ip);
};
