// The stage components of the video-stream runtime, each on its own: capture intake, admission,
// the encoder stage and the two senders. Each takes its inputs here as calls on one thread (the
// messages its queue would run) and its outputs are recorded.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "cast/MediaPacket.h"
#include "cast/stream/Admission.h"
#include "cast/stream/CaptureIntake.h"
#include "cast/stream/EncoderStage.h"
#include "cast/stream/Sender.h"
#include "cast/stream/StreamPolicy.h"
#include "linkchannel/LogCapture.h"
#include "support/AcceptingCompressionSession.h"
#include "support/VirtualTime.h"

namespace {

using cast::StreamPolicy;
using media::MediaTime;

// Milliseconds become a time on a scale of 1000, so ms(1500) is one and a half seconds. The
// delivery and packet times in these tests are built with it.
MediaTime ms(int64_t v) { return MediaTime::make(v, 1000); }

// Each call allocates a new frame whose pixels are left as allocated. The tests tell pictures
// apart by pointer, so a caller that wants to compare one later has to hold on to what it got.
media::VideoFramePtr aPicture() { return media::VideoFrame::allocate(16, 16); }

// An encoder that takes every picture and remembers how each came.
class RecordingEncoder final : public testsupport::AcceptingCompressionSession {
 public:
  struct Submit {
    MediaTime pts;
    bool forced;
  };
  // One entry for each accepted picture, oldest first. The admission runner compares the size
  // before and after a step and reads the last entry, so a step that submits nothing leaves both
  // as they were.
  std::vector<Submit> submits;
  // Records the time and the forced flag and lets the picture and the third argument go. No output
  // is produced here; the encoder stage test hands outputs in by itself.
  bool encodeFrame(media::VideoFramePtr, MediaTime pts, MediaTime, bool forced) override {
    submits.push_back({pts, forced});
    return true;
  }
};

// A connection stand-in: what reached it, in order.
struct RecordingSink : cast::PacketSink {
  std::vector<std::pair<uint16_t, int64_t>> got;  // packet type, tag
  // Runs parallel to the list above it: entry i of both belongs to the same packet.
  std::vector<uint64_t> stamps;
  void sendPacket(const cast::PacketBuffer& p, int64_t tag) override {
    const auto& b = *p;
    // Bytes 4 and 5 hold the type with the low byte first, so 00 01 reads as 0x100.
    got.emplace_back(uint16_t(b[4] | b[5] << 8), tag);
    uint64_t t = 0;
    // The time stamp lies in bytes 8 to 15, low byte first. Each byte is widened to 64 bits before
    // the shift, as shifts of up to 56 would not fit an int. Nothing checks the length, so a
    // packet must hold at least 16 bytes.
    for (int i = 0; i < 8; ++i) t |= uint64_t(b[size_t(8 + i)]) << (8 * i);
    stamps.push_back(t);
  }
};

// Every row gets its own log and its own intake, so neither a kept picture nor the state behind
// the "first frame" line carries over from one row to the next. The part after the loop follows
// one intake through the end of its capture.
TEST(CaptureIntakeTest, WhichDeliveriesGoOnAndWhatIsKept) {
  struct Row {
    const char* what;
    const StreamPolicy* policy;
    // The three inputs of a delivery: whether it comes from the registered capture, whether it
    // carries a picture or reports an unchanged screen, and whether an encoder link is there to
    // take it.
    bool current, picture, encoder;
    bool goesOn;
    // With a null here the check depends on the outcome: a refused delivery must then leave the
    // log empty, while for one that goes on the log is not looked at.
    const char* line;  // expected in the log, or none
  };
  const auto* sck = &StreamPolicy::shareableContent();
  const auto* arm = &StreamPolicy::screenInput();
  const std::vector<Row> rows = {
      {"a picture of the capture", sck, true, true, true, true, "first frame stream="},
      {"an old capture's picture", sck, false, true, true, false,
       "dropping frame from stale/destroyed stream="},
      {"no encoder yet", sck, true, true, false, false, "dropping frame because encoder is nil"},
      {"an unchanged screen may still bring a key frame", sck, true, false, true, true, nullptr},
      {"paced: a picture", arm, true, true, false, true, nullptr},
      {"paced: an old capture's picture, silently", arm, false, true, true, false, nullptr},
      {"paced: an unchanged screen brings nothing", arm, true, false, true, false, nullptr},
  };
  // Just the addresses matter: the intake knows a capture by its pointer, and the two ints stand
  // for two different captures.
  const int captureA = 0, captureB = 0;
  auto encoder = cast::EncoderLink::of(std::make_shared<RecordingEncoder>());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    linkchanneltest::LogCapture log;
    cast::CaptureIntake intake(*r.policy, 1);
    intake.capture(&captureA);
    // Held in a local so that the same pointer can be compared with what the intake kept. A row
    // without a picture passes null here.
    const auto picture = r.picture ? aPicture() : nullptr;
    const bool on = intake.take(r.current ? &captureA : &captureB, {picture, ms(5)},
                                r.encoder ? encoder : cast::EncoderLink{}, {});
    EXPECT_EQ(on, r.goesOn);
    // Only a picture that went on is kept.
    EXPECT_EQ(intake.picture(), on ? picture : nullptr);
    if (r.line) {
      EXPECT_TRUE(log.contains(r.line));
    } else if (!r.goesOn) {
      EXPECT_TRUE(log.lines().empty());
    }
  }
  // The end of the capture forgets the kept picture; nothing counts until the next capture.
  cast::CaptureIntake intake(*sck, 1);
  // The same address is registered, accepted once and then refused after end(), which shows that
  // the intake forgets the capture as well as the picture.
  intake.capture(&captureA);
  ASSERT_TRUE(intake.take(&captureA, {aPicture(), ms(5)}, encoder, {}));
  intake.end(false);
  EXPECT_EQ(intake.picture(), nullptr);
  EXPECT_FALSE(intake.take(&captureA, {aPicture(), ms(6)}, encoder, {}));
}

// Admission with its intake, as the capture queue runs them, and what it sends the
// encoder-output queue recorded.
struct AdmissionBench {
  // The callbacks capture this and the admission is built on the bench's own statistics and
  // intake, so a bench must stay where it was constructed; a copy or a move would leave them
  // pointing at the old one.
  explicit AdmissionBench(const StreamPolicy& p)
      : policy(p),
        intake(p, 3),
        admission(p, 3, stats, intake,
                  {.sendNote = [this](const void*, MediaTime,
                                      const cast::FrameNote& n) { notes.push_back(n); },
                   .resendConfiguration = [this] { ++resends; },
                   .rebasePacer = [this] { ++rebases; },
                   .backPressure = [this] { return bp; }}) {
    intake.capture(&capture);
    // Session 1 is the number the timer and keep-alive steps have to quote. At 30 fps the interval
    // is about 33.3 ms, and the fractions named in the steps are fractions of that.
    admission.startSession(1, {.width = 16, .height = 16, .fps = 30}, false,
                           foundation::uptimeMs());
    // Without this the link handed to the intake in deliver() would be empty, and shareable
    // content would drop its pictures for want of an encoder.
    admission.feed(link);
  }
  // Takes both stages in the order the capture queue does: the admission sees a sample only if the
  // intake let it go on. With picture set to false the sample carries no frame, which stands for
  // an unchanged screen.
  void deliver(int64_t ptsMs, bool picture = true) {
    capture::CapturedSample s{picture ? aPicture() : nullptr, ms(ptsMs)};
    if (intake.take(&capture, s, admission.encoder(), admission.config())) admission.admit(s);
  }
  // The packetizer reports the configuration of the last note sent.
  void configurationWentOut() {
    // The change is a function that the admission applies to its book. The epoch is read out of
    // the last note when the lambda is made, so later notes do not alter it. At least one picture
    // must have been submitted before, since back() on an empty list is undefined.
    admission.report(
        [e = notes.back().configEpoch](cast::KeyFrameBook& b) { b.configurationSent(e); });
  }
  // ... and that the last picture was the key frame a request asked for.
  void requestFulfilled() {
    // Works like the report above with the serial of the key-frame request, and likewise needs a
    // note to have been sent.
    admission.report(
        [s = notes.back().idrSerial](cast::KeyFrameBook& b) { b.requestFulfilled(s); });
  }

  // A reference, so the policy has to outlive the bench; the tests pass what the StreamPolicy
  // accessors return.
  const StreamPolicy& policy;
  int capture = 0;
  cast::PipelineStatistics stats;
  cast::CaptureIntake intake;
  std::shared_ptr<RecordingEncoder> encoder = std::make_shared<RecordingEncoder>();
  cast::EncoderLink link = cast::EncoderLink::of(encoder);
  // Handed out by the callback each time it is asked, so a step can make the socket look deep or
  // clear again between two deliveries.
  cast::rules::BackPressure bp;
  std::vector<cast::FrameNote> notes;
  int resends = 0, rebases = 0;
  // Has to stay the last member. Members are constructed in the order of declaration and destroyed
  // in reverse, so the statistics, the intake and what the callbacks write to exist before the
  // admission and outlast it.
  cast::Admission admission;
};

struct AdmissionStep {
  const char* what;
  std::function<void(AdmissionBench&)> act;
  // True means exactly one picture reached the encoder during the step, false means none. The
  // forced flag below is compared only when a picture was submitted.
  bool submitted;
  bool forced = false;
};

// All steps of a list share one bench, so each one starts from what the earlier ones left behind:
// the last time, open requests, counters. Moving or removing a step changes what those after it
// test.
void runAdmission(const StreamPolicy& policy, const std::vector<AdmissionStep>& steps) {
  // Comes before the bench, because the bench reads the uptime when it starts its session and that
  // must already be virtual time.
  testsupport::VirtualTime time;
  AdmissionBench b(policy);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t before = b.encoder->submits.size();
    s.act(b);
    // Stops at the first wrong count rather than going on, as the later steps build on this one
    // and their failures would say nothing new.
    ASSERT_EQ(b.encoder->submits.size(), before + (s.submitted ? 1 : 0));
    if (s.submitted) {
      EXPECT_EQ(b.encoder->submits.back().forced, s.forced);
    }
    // Every submitted picture sent its note ahead.
    EXPECT_EQ(b.notes.size(), b.encoder->submits.size());
  }
}

// The rate limit here is 0.65 of 33.3 ms, about 21.7 ms: 1050 comes 10 ms after 1040 and is
// refused, 1080 comes 40 ms after it and passes.
TEST(AdmissionTest, ShareableContent) {
  runAdmission(StreamPolicy::shareableContent(),
               {
                   {"the first picture is a key frame behind a configuration",
                    [](auto& b) {
                      b.deliver(1000);
                      EXPECT_TRUE(b.notes.back().configDue);
                    },
                    true, true},
                   {"until the configuration went out, every picture is one",
                    [](auto& b) { b.deliver(1040); }, true, true},
                   {"closer than 0.65 of an interval",
                    [](auto& b) {
                      // Reported first so that a plain picture is what gets refused; as long as
                      // the configuration is due, each picture is made a key frame.
                      b.configurationWentOut();
                      b.deliver(1050);
                    },
                    false},
                   {"an interval later", [](auto& b) { b.deliver(1080); }, true, false},
                   {"the receiver's socket is deep",
                    [](auto& b) {
                      // Six queued writes are enough to hold the picture back. It comes 40 ms
                      // after the last one, well past the rate limit, so the skip is the network's
                      // and is counted as such.
                      b.bp.queuedWrites = 6;
                      b.deliver(1120);
                      EXPECT_EQ(b.admission.networkSkips(), 1);
                    },
                    false},
                   {"a key-frame request passes the rate limit",
                    [](auto& b) {
                      // Clears the depth set by the step before, which would otherwise still be in
                      // force.
                      b.bp = {};
                      b.admission.requestKeyFrame();
                      EXPECT_EQ(b.admission.idrReq(), 1);
                      b.deliver(1121);
                    },
                    true, true},
                   {"an unchanged screen with nothing due",
                    [](auto& b) {
                      // Both reports are needed for "nothing due". With a key frame still owed,
                      // the unchanged screen would bring the kept picture, as in the next step.
                      b.configurationWentOut();
                      b.requestFulfilled();
                      b.deliver(1200, false);
                    },
                    false},
                   {"an unchanged screen and a request: the kept picture",
                    [](auto& b) {
                      b.admission.requestKeyFrame();
                      b.deliver(1201, false);
                    },
                    true, true},
                   {"paused",
                    [](auto& b) {
                      // Settles the previous request and configuration, so that the pause is the
                      // one reason left for refusing a picture 99 ms after the last.
                      b.configurationWentOut();
                      b.requestFulfilled();
                      b.admission.setPaused(true);
                      b.deliver(1300);
                    },
                    false},
                   {"a key-frame request of 1 waits out the pause",
                    [](auto& b) {
                      // The refused delivery does not use the request up: the counter still reads
                      // 1 afterwards.
                      b.admission.requestKeyFrame();
                      b.deliver(1340);
                      EXPECT_EQ(b.admission.idrReq(), 1);
                    },
                    false},
                   {"a receiver's request of 1 while paused: nothing at once",
                    [](auto& b) {
                      // Nothing is encoded, yet the configuration is resent. It is the first
                      // resend of this whole run, hence the plain 1.
                      b.admission.receiverRequest(1, false);
                      EXPECT_EQ(b.resends, 1);
                    },
                    false},
                   {"resumed: an immediate key frame of the kept picture",
                    [](auto& b) {
                      // No delivery takes place in this step. The picture comes from
                      // receiverRequest() itself, which submits the one the intake keeps.
                      b.admission.setPaused(false);
                      b.admission.receiverRequest(1, false);
                    },
                    true, true},
               });
}

// The limit for this policy is 0.84 of 33.3 ms, or 28 ms, so 1020 is refused 20 ms after 1000. A
// repeat of 1000 passes all the same: an equal time is not treated as one that comes too soon.
TEST(AdmissionTest, ScreenInput) {
  runAdmission(
      StreamPolicy::screenInput(),
      {
          {"the first picture: a key frame, and the pace re-anchors",
           [](auto& b) {
             b.deliver(1000);
             EXPECT_EQ(b.rebases, 1);
           },
           true, true},
          {"closer than 0.84 of an interval",
           [](auto& b) {
             b.configurationWentOut();
             b.deliver(1020);
           },
           false},
          {"the same time again passes", [](auto& b) { b.deliver(1000); }, true, false},
          {"an interval later, smoothed onto the frame rate",
           [](auto& b) {
             // Taken from what the encoder was given, not from what was delivered. The raw times
             // lie 70 ms apart, but the submitted ones must differ by one interval of 33.3 ms,
             // give or take 2 ms.
             const double last = b.encoder->submits.back().pts.seconds();
             b.deliver(1070);
             EXPECT_NEAR(b.encoder->submits.back().pts.seconds() - last, 1.0 / 30, 0.002);
           },
           true, false},
          {"the start-up recovery after 1.8 s",
           [](auto& b) {
             // Moves the virtual clock on from the session start at which the bench was built. The
             // log is opened after that, so it holds just what this delivery writes, and resends
             // is compared with its earlier value because it counts over the whole run.
             foundation::Scheduler::shared().advance(foundation::milliseconds(1800));
             linkchanneltest::LogCapture log;
             const int resends = b.resends;
             b.deliver(2900);
             EXPECT_EQ(b.resends, resends + 1);
             EXPECT_TRUE(log.contains("ARMVideoStream[3]: sending startup 2s recovery IDR"));
           },
           true, true},
          {"and only once", [](auto& b) { b.deliver(2940); }, true, false},
          {"the 2 s timer after it does nothing more",
           [](auto& b) { b.admission.startupRecoveryTimer(1); }, false},
      });
}

// Here the limit is 0.58 of 33.3 ms, about 19.3 ms, which puts 1015 just below it and 1020 just
// above it.
TEST(AdmissionTest, DisplayStream) {
  runAdmission(
      StreamPolicy::displayStream(),
      {
          {"the first picture: a key frame, the configuration goes with it",
           [](auto& b) {
             b.deliver(1000);
             EXPECT_EQ(b.resends, 1);
           },
           true, true},
          {"display times closer than 0.58 of an interval", [](auto& b) { b.deliver(1015); },
           false},
          {"20 ms later", [](auto& b) { b.deliver(1020); }, true, false},
          {"two keep-alive ticks of a still screen",
           [](auto& b) {
             // The count of ticks carries over into the next step, where a single further tick
             // makes three.
             b.admission.keepAliveTick(1);
             b.admission.keepAliveTick(1);
           },
           false},
          {"the third re-encodes the kept picture",
           [](auto& b) {
             // The repeat goes out as an ordinary picture, not a forced key frame, and is counted
             // separately. No delivery is involved; the picture is the one the intake kept.
             b.admission.keepAliveTick(1);
             EXPECT_EQ(b.admission.keepAliveEncodes(), 1);
           },
           true, false},
          {"a tick of another session", [](auto& b) { b.admission.keepAliveTick(2); }, false},
      });
}

TEST(ImmediateSenderTest, StampsNumbersAndConfirmsTheFirstPicture) {
  testsupport::VirtualTime time;
  cast::PipelineStatistics stats;
  RecordingSink sink;
  // The sender reaches its sink through this pointer, so both are declared ahead of it and outlive
  // it.
  std::atomic<cast::PacketSink*> delegate{&sink};
  linkchanneltest::LogCapture log;
  int firstPictures = 0;
  // The wrapper returns each task unchanged, and the back pressure stays empty. The name and
  // number form the "SND[4]" prefix that the log check below looks for.
  cast::ImmediateSender sender({&delegate, [] { return cast::rules::BackPressure{}; }, &stats,
                                [](std::function<void()> t) { return t; }, "SND", 4,
                                [&] { ++firstPictures; }});
  sender.startSession(1, 30);
  struct Row {
    uint16_t type;
    int64_t ptsMs;
  };
  for (const Row& r : {Row{cast::kMediaCodecConfig, 1000}, Row{cast::kMediaPicture, 1000},
                       Row{cast::kMediaPicture, 1500}}) {
    // The header room is passed as zeros, so the type and the stamp that the sink decodes are what
    // the sender wrote.
    sender.send(r.type, std::vector<uint8_t>(cast::kMediaHeaderSize + 4, 0), ms(r.ptsMs));
  }
  ASSERT_EQ(sink.got.size(), 3u);
  // The configuration uses up a tag like any picture, which is why the first picture has tag 2.
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(sink.got[size_t(i)].second, i + 1);
  EXPECT_EQ(sink.stamps[1], sink.stamps[0]);
  // Stamps count in units of 1/2^32 second: 500 ms is 0.5 x 2^32, or 0x80000000.
  EXPECT_EQ(sink.stamps[2] - sink.stamps[1], 0x80000000u);  // half a second
  // Three packets went out but two are counted, as the configuration is no frame.
  EXPECT_EQ(sender.framesSent(), 2);
  long sent = 0;
  int written = 0;
  EXPECT_FALSE(sender.streamActive(&sent, &written));
  // Only the first picture's write is waited for, so only its report is asked of the sockets.
  auto awaited = [&] {
    std::vector<int64_t> tags;
    for (int64_t tag = 1; tag <= 5; ++tag)
      if (sender.awaitsWritten(tag)) tags.push_back(tag);
    return tags;
  };
  EXPECT_EQ(awaited(), (std::vector<int64_t>{2}));
  // The configuration's write confirms nothing; the first picture's does, once, and that is
  // when the owner hears that pictures go out.
  sender.written(1);
  EXPECT_FALSE(sender.firstPictureWritten());
  EXPECT_EQ(firstPictures, 0);
  // The second call repeats the report on purpose; neither the callback nor the log line may come
  // twice.
  sender.written(2);
  sender.written(2);
  EXPECT_TRUE(sender.firstPictureWritten());
  EXPECT_EQ(firstPictures, 1);
  EXPECT_EQ(log.count("SND[4]: first frame socket write confirmed (tag=2)"), 1u);
  EXPECT_TRUE(sender.streamActive(&sent, &written));
  EXPECT_TRUE(awaited().empty());
  // Tags keep rising across sessions; a new session waits for its own first picture.
  sender.startSession(2, 30);
  EXPECT_TRUE(awaited().empty());
  // Tags 1 to 3 belong to the first session, so this picture gets 4. Its write has not been
  // reported yet, and the new session is unconfirmed again although the earlier one was confirmed.
  sender.send(cast::kMediaPicture, std::vector<uint8_t>(cast::kMediaHeaderSize, 0), ms(9000));
  EXPECT_EQ(sink.got.back().second, 4);
  EXPECT_FALSE(sender.firstPictureWritten());
  EXPECT_EQ(awaited(), (std::vector<int64_t>{4}));
}

TEST(PacedSenderTest, PacketsLeaveInOrderAndNoneOfAnEndedSession) {
  testsupport::VirtualTime time;
  cast::PipelineStatistics stats;
  RecordingSink sink;
  std::atomic<cast::PacketSink*> delegate{&sink};
  auto pacing = foundation::DispatchQueue::serial("test.pacing");
  // Atomic because the callback may run on the pacing queue while the test thread reads the count.
  std::atomic<int> firstPictures{0};
  cast::PacedSender sender(
      {&delegate, [] { return cast::rules::BackPressure{}; }, &stats,
       [](std::function<void()> t) { return t; }, "PACED", 5, [&] { ++firstPictures; }},
      true, pacing);
  // The 100 ms cover three frame slots at 30 fps. The empty sync then waits for what is already on
  // the serial queue, so the sink can be read without a race.
  auto settle = [&] {
    time.advance(foundation::milliseconds(100));
    pacing->sync([] {});
  };
  sender.startSession(1, 30);
  sender.send(cast::kMediaCodecConfig, std::vector<uint8_t>(cast::kMediaHeaderSize, 0), ms(1000));
  sender.send(cast::kMediaPicture, std::vector<uint8_t>(cast::kMediaHeaderSize, 0), ms(1000));
  // Not before their slot: the first packet after a re-anchoring waits one frame.
  pacing->sync([] {});
  EXPECT_TRUE(sink.got.empty());
  settle();
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0], (std::pair<uint16_t, int64_t>{cast::kMediaCodecConfig, 1}));
  EXPECT_EQ(sink.got[1], (std::pair<uint16_t, int64_t>{cast::kMediaPicture, 2}));
  EXPECT_EQ(sender.framesSent(), 1);
  // The picture, not the configuration before it, is the session's first picture out.
  EXPECT_EQ(firstPictures.load(), 1);

  // A packet still waiting for its slot when its session ends is not sent.
  sender.rebaseNextPacket();
  // The re-anchoring before this makes the packet wait for a slot, so the session ends while it is
  // still queued. Settling afterwards gives it time to appear, and the count must stay at 2.
  sender.send(cast::kMediaPicture, std::vector<uint8_t>(cast::kMediaHeaderSize, 0), ms(1033));
  sender.endSession(2);
  settle();
  EXPECT_EQ(sink.got.size(), 2u);
  sender.startSession(3, 30);
  sender.send(cast::kMediaPicture, std::vector<uint8_t>(cast::kMediaHeaderSize, 0), ms(5000));
  settle();
  ASSERT_EQ(sink.got.size(), 3u);
  // The packet that was dropped took no tag: after 1 and 2 the next one sent is 3, so tags are
  // given out when packets leave and not when they are queued.
  EXPECT_EQ(sink.got[2].second, 3);
  // Each session's first picture is told once.
  EXPECT_EQ(firstPictures.load(), 2);
}

// An Annex-B output of the encoder: one unit behind its start code, after the headroom.
media::EncodedSample output(MediaTime pts, bool key) {
  media::EncodedSample s;
  s.annexB = std::make_shared<std::vector<uint8_t>>(cast::kMediaHeaderSize, 0);
  // The low five bits of the byte after the start code give the unit type: 0x65 gives 5, an IDR
  // slice, and 0x41 gives 1, an ordinary slice.
  for (uint8_t b : {0, 0, 0, 1, key ? 0x65 : 0x41, 0x88}) s.annexB->push_back(b);
  s.headroom = cast::kMediaHeaderSize;
  // Types 7 and 8, sequence and picture parameter sets, stored without start codes. They are too
  // short to decode, which does not matter as these packets are just listed by type.
  s.sps = {0x67, 0x42};
  s.pps = {0x68, 0xce};
  s.pts = pts;
  s.keyFrame = key;
  return s;
}

TEST(EncoderStageTest, OutputsBecomePacketsInTheOrderTheNotesSay) {
  struct Row {
    const char* what;
    const StreamPolicy* policy;
    // configDue goes into the note and key into the output. current decides whether the attached
    // encoder or a different one is named as the source.
    bool configDue, key, current;
    std::vector<uint16_t> packets;
    bool reportedConfiguration;
  };
  const auto* sck = &StreamPolicy::shareableContent();
  const auto* arm = &StreamPolicy::screenInput();
  const std::vector<Row> rows = {
      {"a key frame while a configuration is due",
       sck,
       true,
       true,
       true,
       {cast::kMediaCodecConfig, cast::kMediaPicture},
       true},
      {"a plain picture", sck, false, false, true, {cast::kMediaPicture}, false},
      {"a non-key picture while a configuration is due is held", sck, true, false, true, {}, false},
      {"screen input: any first picture brings it",
       arm,
       true,
       false,
       true,
       {cast::kMediaCodecConfig, cast::kMediaPicture},
       true},
      {"a stale encoder's output", sck, false, true, false, {}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    testsupport::VirtualTime time;
    cast::PipelineStatistics stats;
    RecordingSink sink;
    std::atomic<cast::PacketSink*> delegate{&sink};
    // This sender passes packets on within the call, so the sink is complete as soon as encoded()
    // returns. The last field, the first-picture callback, is left empty.
    cast::ImmediateSender sender({&delegate,
                                  [] { return cast::rules::BackPressure{}; },
                                  &stats,
                                  [](std::function<void()> t) { return t; },
                                  "ENC",
                                  6,
                                  {}});
    sender.startSession(1, 30);
    // The changes are collected, not applied, so that each row can play them onto a fresh book at
    // the end.
    std::vector<cast::KeyFrameBook::Change> reports;
    cast::EncoderStage stage(*r.policy, 6, stats, sender, false, cast::ScrambleKey::builtIn(),
                             [&](cast::KeyFrameBook::Change c) { reports.push_back(c); });
    auto encoder = std::make_shared<RecordingEncoder>();
    auto other = std::make_shared<RecordingEncoder>();
    const auto link = cast::EncoderLink::of(encoder);
    stage.attach(link);
    // The first key frame of a new encoder brings the configuration anyway; a plain start.
    stage.noteSubmitted(encoder.get(), ms(1), {});
    // Stands in for the submitting side, which counts a picture as pending; the stage counts it
    // down again when the output arrives.
    link.pending->fetch_add(1);
    stage.encoded(*encoder, output(ms(1), true));
    // Drops what the warm-up picture caused, so that the packets and reports checked below come
    // from the row's own picture.
    sink.got.clear();
    reports.clear();

    cast::FrameNote note;
    note.configDue = r.configDue;
    note.configEpoch = 1;
    stage.noteSubmitted(encoder.get(), ms(10), note);
    link.pending->fetch_add(1);
    // The note was left for the attached encoder at the same time of 10 ms, so in the stale row
    // the source is the one thing that does not fit.
    stage.encoded(r.current ? *encoder : *other, output(ms(10), r.key));
    std::vector<uint16_t> types;
    for (const auto& [type, tag] : sink.got) types.push_back(type);
    EXPECT_EQ(types, r.packets);
    cast::KeyFrameBook book;
    // Asking once makes a configuration due in the fresh book. If the stage reported one as sent,
    // replaying its changes clears that; if not, it stays due.
    book.askForConfiguration();
    for (const auto& c : reports) c(book);
    EXPECT_EQ(!book.note().configDue, r.reportedConfiguration);
    if (r.current) {
      // Holds for the non-key picture that was held back too: an output counts as arrived even
      // when no packet comes of it.
      EXPECT_EQ(link.pendingCount(), 0);
    }
  }
}

}  // namespace
