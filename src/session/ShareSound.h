#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/AudioOutputBackend.h"

namespace session {

// How far the share's sound has got on this computer.
enum class ShareSoundState {
  None,              // no share asks for sound
  SettingUp,         // the set-up is under way
  WaitingForServer,  // no sound server answers (or it went away); the set-up is tried again
  Ready,             // the default output plays into the virtual device
  NoDevice,          // the system answers but has no virtual device to switch to
  // No sound server is there at all (none answered, and none is expected): only what comes by
  // datagrams is shared; a server that comes later is waited for as above.
  NoServer,
};

// The share's sound on this computer: the virtual audio device this program makes, and the
// default output switched to it and back.
//
// Every request to the sound server runs on its one queue (sys::soundServerQueue), never on the
// main thread: a server that stopped answering holds a request for as long as its reply limit,
// and the window must answer meanwhile. Set-ups and clean-ups run in the order they were asked
// for, so a clean-up asked for while a set-up is still under way undoes what that set-up did,
// and two shares' set-ups never overlap. A set-up the server left unanswered, or that found no
// server where one is expected (killed and not started again, or not started yet: see
// sys::sound_server_standing), is tried again every kRetrySeconds (the scheduler's clock) until
// a server answers or the share ends; the share goes on without sound meanwhile. Where no
// server is there at all, only its socket is looked for as often. A server that goes away
// (sys::watchSoundServer) takes the device and the switch with it: the set-up waits again and is
// tried the same way until a server answers, which gets both anew. What the set-up and its retries
// did is reported on the main queue; a report of a set-up that a clean-up or a newer set-up
// replaced is dropped.
//
// Main thread only, but for what runs on the sound server's queue.
class ShareSound {
 public:
  static constexpr double kRetrySeconds = 1.0;

  struct Outcome {
    ShareSoundState state = ShareSoundState::None;
    bool deviceMade = false;  // this program made the virtual device itself
    bool outputSwitched = false;
    uint32_t savedOutput = 0;  // the output the switch went away from
    // The default output as read before a switch was tried, when one was; the output to give
    // back at quit (0: it could not be read).
    std::optional<uint32_t> outputBefore;
    bool operator==(const Outcome&) const = default;
  };

  // `device` names the virtual device; `report` runs on the main queue with each outcome of the
  // set-up asked for last that differs from the one before (a retry that changed nothing is
  // not reported).
  ShareSound(std::string device, std::function<void(const Outcome&)> report);
  ~ShareSound();
  ShareSound(const ShareSound&) = delete;
  ShareSound& operator=(const ShareSound&) = delete;

  // Makes the device (where this program can) and switches the default output to it; what is
  // done already is not done again.
  void setUp();
  // Switches the output back and removes the device, whatever the set-ups did by then; the
  // set-up is not tried again.
  void restore();

  ShareSoundState state() const { return last_.state; }
  // No sound can go yet: the set-up is under way or waits for the server.
  bool waits() const {
    return last_.state == ShareSoundState::SettingUp ||
           last_.state == ShareSoundState::WaitingForServer;
  }
  // What the last reported outcome said (all clear after restore()).
  const Outcome& outcome() const { return last_; }

 private:
  struct Worker;
  // On the sound server's queue.
  static void attempt(const std::shared_ptr<Worker>& worker, uint64_t generation, uint64_t tries);
  static void serverChanged(const std::shared_ptr<Worker>& worker, sys::SoundServerChange change);
  void reported(uint64_t generation, const Outcome& outcome);

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  const std::shared_ptr<Worker> worker_;
  std::function<void(const Outcome&)> report_;
  uint64_t generation_ = 0;
  bool asked_ = false;  // a set-up was asked for and not yet cleaned up
  Outcome last_;
};

}  // namespace session
