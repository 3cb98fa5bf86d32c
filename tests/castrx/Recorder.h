/*
 * Fills a callback table with lambdas that copy the events they are given into vectors and
 * counters, so that a test can wait for them and compare them. The table carries a bare pointer to
 * the recorder as cls and opaque; each lambda casts it back and locks the one mutex, and those
 * that record also wake the condition variable. A test blocks in waitFor, or takes the mutex
 * itself before reading a field. The recorder must outlive the last use of a table made from it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "castrx/castrx_callbacks.h"

namespace castrxtest {

// Records what the library hands to its callbacks, from any thread.
struct Recorder {
  // Owns copies of the text and bytes, so an entry stays readable after the callback has returned.
  struct Audio {
    std::string ip;
    std::string data;
    int codec;
  };
  // The callback's type goes into kind unsplit, and flag stays 0.
  struct Video {
    int kind;
    int flag;
    std::string ip;
    std::string data;
  };

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> audio_inits;  // codec of each init
  std::vector<Audio> audio;
  std::vector<int> audio_stops;
  std::vector<float> volumes;
  int flushes = 0;
  std::vector<std::string> metadata;
  std::vector<std::string> video_closes;  // video_abort / on_video_close
  std::vector<std::string> setups;
  std::vector<Video> video;
  std::vector<std::string> allowed_ips{"127.0.0.1"};
  int session_ends = 0;

  // The predicate runs with the mutex held, so it may read the fields but must not lock the mutex
  // again. It is tested before the first sleep, so an event that came earlier counts too.
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  void changed() { cv.notify_all(); }

  static Recorder* of(void* p) { return static_cast<Recorder*>(p); }

  // The library's internal table, with this recorder as cls and opaque.
  castrx_callbacks_t callbacks() {
    // Value initialisation keeps an entry that is not set below from holding an indeterminate
    // pointer.
    castrx_callbacks_t cb{};
    cb.cls = this;
    cb.opaque = this;
    cb.video_setup = [](void* o, const char* ip) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->setups.push_back(ip);
      r->changed();
    };
    // Here the address comes first and cls last, the reverse of the other callbacks.
    cb.video_abort = [](const char* ip, void* cls) {
      auto* r = of(cls);
      std::lock_guard lock(r->mutex);
      r->video_closes.push_back(ip);
      r->changed();
    };
    cb.video_session_end = [](void* o, const char*) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->session_ends++;
      r->changed();
    };
    cb.audio_init = [](void* cls, void*, int bits, int channels, int rate, const char*,
                       int codec) -> void* {
      auto* r = of(cls);
      std::lock_guard lock(r->mutex);
      // An init with another format leaves no entry, so a test that waits for a codec here also
      // checks the format.
      if (bits == 16 && channels == 2 && rate == 44100) r->audio_inits.push_back(codec);
      r->changed();
      return r;
    };
    cb.audio_process = [](void* cls, void*, void*, const char* ip, const unsigned char* data,
                          int length, int codec) {
      auto* r = of(cls);
      std::lock_guard lock(r->mutex);
      r->audio.push_back(
          {ip, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
           codec});
      r->changed();
    };
    cb.audio_destroy = [](void* cls, void*, void*, const char*, int codec) {
      auto* r = of(cls);
      std::lock_guard lock(r->mutex);
      r->audio_stops.push_back(codec);
      r->changed();
    };
    cb.audio_set_volume = [](void* o, void*, float v) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->volumes.push_back(v);
      r->changed();
    };
    cb.audio_flush = [](void* o, void*) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->flushes++;
      r->changed();
    };
    cb.audio_set_metadata = [](void* o, void*, const void* data, int len) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->metadata.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
      r->changed();
    };
    cb.video_process_data = [](void* o, const char* ip, const unsigned char* data, int length,
                               int type) {
      auto* r = of(o);
      std::lock_guard lock(r->mutex);
      r->video.push_back(
          {type, 0, ip,
           std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))});
      r->changed();
    };
    cb.peer_allowed = [](void* cls, const char* ip) {
      auto* r = of(cls);
      std::lock_guard lock(r->mutex);
      // Compares the text exactly; an address missing from the list gets 0.
      for (const auto& a : r->allowed_ips) {
        if (a == ip) return 1;
      }
      return 0;
    };
    return cb;
  }
};

}  // namespace castrxtest
