#include "platform/system/AudioOutputDevices.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/system/PulseAudioOutputBackend.h"

namespace sys {
namespace {

std::mutex gBackendMutex;
std::shared_ptr<AudioOutputBackend> gBackend;
std::set<std::string> gMadeDevices;  // virtual output devices this process made

std::optional<AudioDevice> firstNamed(const char* name) {
  if (!name) return std::nullopt;
  auto list = audioOutputBackend()->devices();
  if (!list) {
    std::printf("Error in AudioObjectGetPropertyData: %d\n", -1);
    std::fflush(stdout);
    return std::nullopt;
  }
  for (const AudioDevice& d : *list) {
    if (d.name == name) return d;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<AudioOutputBackend> audioOutputBackend() {
  std::lock_guard lock(gBackendMutex);
  if (!gBackend) {
    auto pulse = std::make_shared<PulseAudioOutputBackend>();
    if (pulse->isAvailable()) {
      KLOG_INFO("audio output: PulseAudio server");
      gBackend = pulse;
    } else {
      KLOG_INFO("audio output: no sound server; using the in-process device registry");
      gBackend = std::make_shared<InProcessAudioDeviceRegistry>();
    }
  }
  return gBackend;
}

void setAudioOutputBackend(std::shared_ptr<AudioOutputBackend> backend) {
  std::lock_guard lock(gBackendMutex);
  gBackend = std::move(backend);
  gMadeDevices.clear();
}

bool audio_device_exists(const char* name) { return firstNamed(name).has_value(); }

uint32_t audioDeviceIdByName(const char* name) {
  auto device = firstNamed(name);
  return device ? device->id : 0;
}

void set_output_device_id(uint32_t id) {
  if (audioOutputBackend()->setDefaultOutputDevice(id)) {
    std::printf("\n cheers, set output device id success!!!\n");
  }
  std::printf("set_output_device_id-------%d , property_size = %d \n", static_cast<int>(id),
              static_cast<int>(sizeof(uint32_t)));
  std::fflush(stdout);
}

uint32_t get_output_device_id() {
  auto id = audioOutputBackend()->defaultOutputDevice();
  if (!id) return 0;
  std::printf("current output device get property no error\n");
  std::fflush(stdout);
  return *id;
}

bool create_virtual_output_device(const char* name) {
  if (!name) return false;
  if (!audioOutputBackend()->createVirtualOutputDevice(name)) return false;
  std::lock_guard lock(gBackendMutex);
  gMadeDevices.insert(name);
  return true;
}

int remove_virtual_output_device(const char* name) {
  if (!name) return 0;
  const int removed = audioOutputBackend()->removeVirtualOutputDevice(name);
  std::lock_guard lock(gBackendMutex);
  gMadeDevices.erase(name);
  return removed;
}

std::optional<std::string> virtual_output_device_monitor(const char* name) {
  std::lock_guard lock(gBackendMutex);
  if (!name || !gMadeDevices.contains(name)) return std::nullopt;
  return std::string(name) + ".monitor";
}

void set_output_device_by_name(const char* name) {
  set_output_device_id(audioDeviceIdByName(name));
}

}  // namespace sys
