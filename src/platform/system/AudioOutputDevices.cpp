#include "platform/system/AudioOutputDevices.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/system/PulseAudioOutputBackend.h"

namespace sys {
namespace {

// Never destroyed: a request on the sound server's queue may still be under way as the program
// ends.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<AudioOutputBackend> backend;
  // The sound server that was not there when the back end was chosen, asked again at each use.
  std::shared_ptr<PulseAudioOutputBackend> absent;
  std::set<std::string> madeDevices;                // virtual output devices this process made
  std::vector<std::function<void()>> onceAnswered;  // to run when a server answers
};
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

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
  auto& r = registry();
  std::shared_ptr<PulseAudioOutputBackend> pulse;
  {
    std::lock_guard lock(r.mutex);
    if (!r.backend) {
      pulse = std::make_shared<PulseAudioOutputBackend>();
      // A server that is there but does not answer yet (stopped) is the one to wait for.
      if (pulse->isAvailable() || pulse->leftUnanswered()) {
        KLOG_INFO("audio output: PulseAudio server");
        r.backend = pulse;
      } else {
        KLOG_INFO("audio output: no sound server; using the in-process device registry");
        r.backend = std::make_shared<InProcessAudioDeviceRegistry>();
        r.absent = pulse;
      }
      return r.backend;
    }
    if (!r.absent) return r.backend;
    pulse = r.absent;
  }
  // A server being started again as the program started is there later. Asking costs nothing
  // where none runs: the connection is refused at once.
  const bool there = pulse->isAvailable() || pulse->leftUnanswered();
  std::lock_guard lock(r.mutex);
  if (there && r.absent == pulse) {
    KLOG_INFO("audio output: PulseAudio server (it was not there at first)");
    r.backend = pulse;
    r.absent.reset();
  }
  return r.backend;
}

void setAudioOutputBackend(std::shared_ptr<AudioOutputBackend> backend) {
  soundServerQueue().sync([] {});
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.backend = std::move(backend);
  r.absent.reset();
  r.madeDevices.clear();
}

foundation::DispatchQueue& soundServerQueue() {
  static auto* queue = new std::shared_ptr<foundation::DispatchQueue>(
      foundation::DispatchQueue::serial("com.korvia.soundserver"));
  return **queue;
}

bool sound_server_answers() {
  if (!audioOutputBackend()->devices()) return false;
  std::vector<std::function<void()>> due;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    due.swap(r.onceAnswered);
  }
  for (auto& work : due) work();
  return true;
}

namespace {

// On the sound server's queue until the work waiting for an answer has run.
void lookForAnAnswer() {
  if (sound_server_answers()) return;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.onceAnswered.empty()) return;
  }
  soundServerQueue().asyncAfter(foundation::seconds(kAnswerLookSeconds), lookForAnAnswer);
}

}  // namespace

void once_sound_server_answers(std::function<void()> work) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.onceAnswered.push_back(std::move(work));
  }
  lookForAnAnswer();
}

bool sound_server_expected() {
  std::string socket;
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
    std::string_view first(server);
    first = first.substr(0, first.find(' '));  // the first of a list is tried first
    if (first.starts_with("unix:")) first.remove_prefix(5);
    if (!first.starts_with('/')) return true;
    socket = first;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    socket = std::string(runtime) + "/pulse/native";
  } else {
    return false;
  }
  struct stat st {};
  return ::stat(socket.c_str(), &st) == 0;
}

SoundServerStanding sound_server_standing() {
  auto standsIn = [] {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.absent != nullptr;  // the in-process registry stands in for a server not there
  };
  // A server started later makes its socket first: until then it is not asked for.
  if (standsIn() && !sound_server_expected()) return SoundServerStanding::None;
  if (!sound_server_answers()) return SoundServerStanding::Awaited;
  if (!standsIn()) return SoundServerStanding::Answers;
  return sound_server_expected() ? SoundServerStanding::Awaited : SoundServerStanding::None;
}

std::shared_ptr<void> watchSoundServer(std::function<void(SoundServerChange)> onChange) {
  return audioOutputBackend()->watch(std::move(onChange));
}

bool audio_device_exists(const char* name) { return firstNamed(name).has_value(); }

std::string audioDeviceName(uint32_t id) {
  if (id == 0) return {};
  for (const AudioDevice& d :
       audioOutputBackend()->devices().value_or(std::vector<AudioDevice>{})) {
    if (d.id == id) return d.name;
  }
  return {};
}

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
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.madeDevices.insert(name);
  return true;
}

int remove_virtual_output_device(const char* name) {
  if (!name) return 0;
  const int removed = audioOutputBackend()->removeVirtualOutputDevice(name);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.madeDevices.erase(name);
  return removed;
}

std::optional<std::string> virtual_output_device_monitor(const char* name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!name || !r.madeDevices.contains(name)) return std::nullopt;
  return std::string(name) + ".monitor";
}

void set_output_device_by_name(const char* name) {
  set_output_device_id(audioDeviceIdByName(name));
}

}  // namespace sys
