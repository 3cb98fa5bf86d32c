#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/AudioOutputBackend.h"

namespace foundation {
class DispatchQueue;
}

namespace sys {

// Finding audio devices by name and reading and setting the default output device. Device
// names are compared byte for byte (case-sensitive); ids are non-zero, 0 meaning none.
//
// The back end is chosen on first use: the PulseAudio server when one answers, otherwise an
// in-process registry (a machine without a sound server has no devices to switch). A server that
// is there but does not answer yet (stopped) is the back end, waited for as any server that
// stops answering; one that was not there (being started again) is asked for again at each
// later use, and taken once it is there.

// True when some device has exactly this name.
bool audio_device_exists(const char* name);
// The first device with exactly this name; 0 when none.
uint32_t audioDeviceIdByName(const char* name);
// The name of the device with this id; empty when none.
std::string audioDeviceName(uint32_t id);
// Makes the device the default output; a refused id (0, unknown) leaves it as it was.
void set_output_device_id(uint32_t id);
// The current default output device; 0 when it can't be read.
uint32_t get_output_device_id();
void set_output_device_by_name(const char* name);

// The virtual output device: where a sound server runs this program makes it itself (a null
// sink) when sharing starts, and removes it when sharing stops, at quit, and at the next start
// when a killed run left it. False where none can be made; the device is then whatever the
// system has under that name, if anything.
bool create_virtual_output_device(const char* name);
// Removes it (and any a killed run left), putting the default output back to the one before
// when it is still on the device. Returns how many went.
int remove_virtual_output_device(const char* name);
// The source that records what plays on a virtual output device this process made and has not
// removed ("<name>.monitor"); none otherwise. Never probes for a sound server.
std::optional<std::string> virtual_output_device_monitor(const char* name);

// Whether the sound server answers: false while it leaves requests unanswered (stopped,
// deadlocked) or cannot be reached. After one request went unanswered this asks nothing until
// the server has answered after all, so it returns at once then; the in-process registry always
// answers.
bool sound_server_answers();

// `work` runs once, on the sound server's queue, as soon as a sound server answers: at once
// when one does now, else at the first sound_server_answers() that finds one answering (each
// set-up asks it before it makes anything on the server, so the work comes first), and at the
// latest at a look taken every kAnswerLookSeconds. Called on the sound server's queue.
constexpr double kAnswerLookSeconds = 1.0;
void once_sound_server_answers(std::function<void()> work);

// Whether a sound server is there to wait for, without asking it anything: the socket the
// client library reaches exists (a server runs on it, is stopped, or was killed and left it for
// the one started next), or the server is named by an address that cannot be looked at from
// here.
bool sound_server_expected();

// How the sound server stands for what waits for one to make something there (a share's sound).
// A server not there when the program first looked (killed and not started again yet, or not
// started yet) is waited for like one that stopped answering wherever one is expected; where
// none is, nothing is asked, only whether its socket has come since.
enum class SoundServerStanding {
  Answers,  // a sound server answers (or the in-process registry set in its place answers)
  Awaited,  // one is there or expected but does not answer yet
  None,     // none answered, and none is expected (sound_server_expected)
};
// On the sound server's queue: it may ask the server (see sound_server_answers).
SoundServerStanding sound_server_standing();

// `onChange` runs on the sound server's queue at each change of the sound server while the
// returned token is held (SoundServerWatch): when it goes away, whatever this program had made
// on it went with it and is to be made again on the server that answers next; when it stops
// answering, what is on it stays. None without a server (the in-process registry).
std::shared_ptr<void> watchSoundServer(std::function<void(SoundServerChange)> onChange);

// The one queue for the requests above that the program makes while it runs (a share's set-up
// and clean-up, the recording of the virtual device, the restore at quit). A server that stops
// answering holds a request for as long as its reply limit: on this queue that holds only the
// requests behind it, never the main thread, and requests run in the order they were asked
// for, so a clean-up asked for after a set-up undoes what that set-up did. It is never
// destroyed: the program may end while a request still waits.
foundation::DispatchQueue& soundServerQueue();

// The back end in use (probing on first call), and a way to replace it (tests, start-up). Work
// already on the sound server's queue finishes on the back end it was queued for before the
// new one is in place.
std::shared_ptr<AudioOutputBackend> audioOutputBackend();
void setAudioOutputBackend(std::shared_ptr<AudioOutputBackend> backend);

}  // namespace sys
