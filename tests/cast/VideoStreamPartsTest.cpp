// The parts every video stream is built from, each on its own: the reading of a receiver's
// encoder request, the admission gate and the encoder link.
#include <gtest/gtest.h>

#include <vector>

#include "cast/stream/AdmissionGate.h"
#include "cast/stream/EncoderOutputs.h"
#include "cast/stream/EncoderRequest.h"
#include "linkchannel/LogCapture.h"
#include "support/AcceptingCompressionSession.h"

namespace {

using cast::ConfigChange;
using cast::EncoderAttributes;
using cast::EncoderRequest;
using cast::RateFallback;
using cast::VideoConfig;
using Action = ConfigChange::Action;

// Serves as the receiver's largest size in the fitting test and as the running configuration in
// the change test.
VideoConfig config1080() { return {.width = 1920, .height = 1080, .fps = 30, .bitrate = 0}; }

TEST(EncoderRequestTest, ReadsTheIntervalAndTheSizeOnlyAsAWhole) {
  struct Case {
    const char* what;
    EncoderAttributes attributes;
    bool sizeRequested;
    int64_t interval;
  };
  // A size counts as requested when width, height and rate come together: 1280x720 without
  // encoder_fps leaves sizeRequested false, and adding encoder_fps 60 makes it true. An interval
  // of 0 is read as the default, while 2000 is taken as it stands.
  const std::vector<Case> cases = {
      {"nothing", {}, false, cast::rules::kDefaultIdrIntervalMs},
      {"interval", {{"encoder_i_interval", 2000}}, false, 2000},
      {"interval below 1 is the default",
       {{"encoder_i_interval", 0}},
       false,
       cast::rules::kDefaultIdrIntervalMs},
      {"size without rate",
       {{"encoder_width", 1280}, {"encoder_height", 720}},
       false,
       cast::rules::kDefaultIdrIntervalMs},
      {"size and rate",
       {{"encoder_width", 1280}, {"encoder_height", 720}, {"encoder_fps", 60}},
       true,
       cast::rules::kDefaultIdrIntervalMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoConfig config = config1080();
    config.idrInterval = cast::rules::kDefaultIdrIntervalMs;
    const auto request = EncoderRequest::read(c.attributes);
    request.applyInterval(config);
    EXPECT_EQ(request.sizeRequested(), c.sizeRequested);
    EXPECT_EQ(config.idrInterval, c.interval);
  }
  EXPECT_EQ(EncoderRequest::read({{"encoder_req_idr", 1}}).idrReq, 1);
}

TEST(EncoderRequestTest, ASourceSizeFitsTheReceiversLargestSize) {
  struct Case {
    cast::rules::Size source;
    int64_t width, height;
    bool changed;
  };
  // The source is scaled down to fit inside 1920x1080 with its shape kept, and a smaller one keeps
  // its own size. For 2560x1600 the factors are 0.75 across and 0.675 down; the lower one wins,
  // giving 1728 by 1080. The 3840x2160 source halves to exactly 1920x1080, so nothing changes.
  const std::vector<Case> cases = {
      {{1920, 1080}, 1920, 1080, false},
      {{3840, 2160}, 1920, 1080, false},
      {{1280, 720}, 1280, 720, true},
      {{2560, 1600}, 1728, 1080, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height));
    // fitToSource writes into the configuration as well as reporting a change, so each row needs a
    // fresh one; a size left by an earlier row would become the limit for the next.
    VideoConfig config = config1080();
    EXPECT_EQ(config.fitToSource(c.source), c.changed);
    EXPECT_EQ(config.width, c.width);
    EXPECT_EQ(config.height, c.height);
  }
}

TEST(EncoderRequestTest, ChangesOfSizeRateAndBitrate) {
  struct Case {
    const char* what;
    EncoderAttributes attributes;
    cast::rules::Size source;
    RateFallback fallback;
    Action action;
    VideoConfig after;
  };
  const VideoConfig now = config1080();
  const EncoderAttributes same = {
      {"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 30}};
  // The asked size is a box the source is fitted into: a source of 800x600 in a 1920x1080 box
  // stays 800x600, which differs from the running size and gives Restart. A new size or rate means
  // Restart even with a new bitrate beside it; a new bitrate alone means LiveBitrate. Without a
  // size request the bitrate is not taken either, so the first row stays at 0.
  const std::vector<Case> cases = {
      {"no size asked",
       {{"encoder_bitrate", 4000000}},
       {1920, 1080},
       RateFallback::AtLeastOne,
       Action::Unchanged,
       now},
      {"the same", same, {1920, 1080}, RateFallback::AtLeastOne, Action::Unchanged, now},
      {"a smaller box",
       {{"encoder_width", 1280}, {"encoder_height", 720}, {"encoder_fps", 30}},
       {1920, 1080},
       RateFallback::AtLeastOne,
       Action::Restart,
       {.width = 1280, .height = 720, .fps = 30, .bitrate = 0}},
      {"a larger box never scales up",
       {{"encoder_width", 3840}, {"encoder_height", 2160}, {"encoder_fps", 30}},
       {1920, 1080},
       RateFallback::AtLeastOne,
       Action::Unchanged,
       now},
      {"the window's own size",
       {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 30}},
       {800, 600},
       RateFallback::AtLeastOne,
       Action::Restart,
       {.width = 800, .height = 600, .fps = 30, .bitrate = 0}},
      {"a new rate",
       {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 60}},
       {1920, 1080},
       RateFallback::AtLeastOne,
       Action::Restart,
       {.width = 1920, .height = 1080, .fps = 60, .bitrate = 0}},
      {"rate 0 read as 1",
       {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 0}},
       {1920, 1080},
       RateFallback::AtLeastOne,
       Action::Restart,
       {.width = 1920, .height = 1080, .fps = 1, .bitrate = 0}},
      {"rate 0 keeps the current one",
       {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 0}},
       {1920, 1080},
       RateFallback::KeepCurrent,
       Action::Unchanged,
       now},
      {"a bitrate alone goes live",
       {{"encoder_width", 1920},
        {"encoder_height", 1080},
        {"encoder_fps", 30},
        {"encoder_bitrate", 4000000}},
       {1920, 1080},
       RateFallback::KeepCurrent,
       Action::LiveBitrate,
       {.width = 1920, .height = 1080, .fps = 30, .bitrate = 4000000}},
      {"a bitrate with a new size restarts with it",
       {{"encoder_width", 1280},
        {"encoder_height", 720},
        {"encoder_fps", 30},
        {"encoder_bitrate", 4000000}},
       {1920, 1080},
       RateFallback::KeepCurrent,
       Action::Restart,
       {.width = 1280, .height = 720, .fps = 30, .bitrate = 4000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fallback decides what a requested rate of 0 becomes: AtLeastOne turns it into 1, which
    // differs from 30 and restarts, while KeepCurrent leaves 30 and so finds nothing to change.
    const auto change =
        cast::planConfigChange(now, EncoderRequest::read(c.attributes), c.source, c.fallback);
    EXPECT_EQ(change.action, c.action);
    EXPECT_EQ(change.config.width, c.after.width);
    EXPECT_EQ(change.config.height, c.after.height);
    EXPECT_EQ(change.config.fps, c.after.fps);
    EXPECT_EQ(change.config.bitrate, c.after.bitrate);
    // The plan carries the bitrate from before the change, 0 in every row, even where its new
    // configuration holds 4000000.
    EXPECT_EQ(change.oldBitrate, now.bitrate);
  }
}

TEST(AdmissionGateTest, VerdictsCountsAndLines) {
  using cast::rules::Admission;
  struct Step {
    const char* what;
    cast::rules::AdmissionInput in;
    Admission verdict;
  };
  auto input = [](int64_t queuedWrites, bool paused, int64_t idrReq, int pending) {
    cast::rules::AdmissionInput in;
    in.socket.queuedWrites = queuedWrites;
    in.paused = paused;
    in.idrReq = idrReq;
    in.pendingEncodes = pending;
    return in;
  };
  const int busy = cast::rules::kMaxPendingEncodes;
  // The order of the steps matters, because one gate sees them in turn and tracks runs of skips.
  // Steps two to five form one run of four, the admitted key-frame request ends it, and the next
  // deep socket starts a second run. Moving a row can change the number of log lines below.
  const std::vector<Step> steps = {
      {"idle socket", input(0, false, 0, 0), Admission::Admit},
      {"deep socket", input(6, false, 0, 0), Admission::SkipNetwork},
      {"deep socket again", input(6, false, 0, 0), Admission::SkipNetwork},
      {"paused", input(0, true, 0, 0), Admission::SkipNetwork},
      {"a key-frame request waits out the pause", input(0, true, 1, 0), Admission::SkipNetwork},
      {"a key-frame request passes a deep socket", input(6, false, 1, 0), Admission::Admit},
      {"deep after an admitted picture", input(6, false, 0, 0), Admission::SkipNetwork},
      {"busy encoder", input(0, false, 0, busy), Admission::SkipEncoderBusy},
  };
  linkchanneltest::LogCapture log;
  cast::AdmissionGate gate("GATE");
  cast::PipelineStatistics stats;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(gate.decide(s.in, stats).verdict, s.verdict);
  }
  // Four skips in the first run and one in the second: the total goes on across the admitted
  // picture, and the busy encoder is counted apart from it.
  EXPECT_EQ(gate.networkSkips(), 5);
  EXPECT_EQ(gate.encoderRefusals(), 1);
  // A line for the first skip of each run (the run starts again after an admitted picture),
  // and for the first refusal.
  EXPECT_EQ(log.count("GATE: network frame skipped"), 2u);
  EXPECT_TRUE(log.contains("consecutive=1"));
  EXPECT_FALSE(log.contains("consecutive=2"));
  // The text spells the limit out as 5, so a new value of kMaxPendingEncodes needs a change here
  // too, although the step itself follows the constant.
  EXPECT_EQ(log.count("GATE: Frame dropped — encoder backpressure pending=5 max=5 totalDropped=1"),
            1u);
}

// A scripted encoder: takes what it is told to, keeps nothing.
class ScriptedEncoder final : public testsupport::AcceptingCompressionSession {
 public:
  bool accept = true;
  int submitted = 0;
  bool encodeFrame(media::VideoFramePtr, media::MediaTime, media::MediaTime, bool) override {
    ++submitted;
    return accept;
  }
};

// A count of milliseconds over a timescale of 1000. The test asks for a picture's note by the same
// time it was submitted with.
media::MediaTime at(int64_t ms) { return media::MediaTime::make(ms, 1000); }

// The number serves as a mark: reading it back shows which picture's note came out.
cast::FrameNote noteOf(int64_t idrReq) {
  cast::FrameNote note;
  note.idrReq = idrReq;
  return note;
}

TEST(EncoderOutputsTest, NotesFollowTheirPicturesAndStaleOutputsAreOnlyCounted) {
  auto first = std::make_shared<ScriptedEncoder>();
  auto second = std::make_shared<ScriptedEncoder>();
  // outputs is given this link too, and both see one count: the test reads here what encoded and
  // dropped take off there.
  const auto link = cast::EncoderLink::of(first);
  // The name and the 7 form the OUT[7] prefix that the log checks look for, and staleEncoded
  // supplies the wording of the line for a stale encoded picture.
  cast::EncoderOutputs outputs({.name = "OUT", .staleEncoded = "stale output encoder"}, 7);
  cast::PipelineStatistics stats;
  outputs.attach(link);
  auto sendNote = [&](const void* encoder, media::MediaTime pts, const cast::FrameNote& note) {
    outputs.noteSubmitted(encoder, pts, note);
  };

  // Two pictures submitted with their notes; the encoder holds both.
  ASSERT_TRUE(cast::submitPicture(link, nullptr, at(1), {}, false, noteOf(1), sendNote, stats));
  ASSERT_TRUE(cast::submitPicture(link, nullptr, at(2), {}, true, noteOf(2), sendNote, stats));
  EXPECT_EQ(link.pendingCount(), 2);
  // A refused picture takes its count back.
  first->accept = false;
  EXPECT_FALSE(cast::submitPicture(link, nullptr, at(3), {}, false, {}, sendNote, stats));
  EXPECT_EQ(link.pendingCount(), 2);
  // An empty link has no encoder to hand the picture to, and the submission reports false just as
  // a refusal does.
  EXPECT_FALSE(cast::submitPicture({}, nullptr, at(3), {}, false, {}, sendNote, stats));

  linkchanneltest::LogCapture log;
  auto note = outputs.encoded(*first, at(1), false, stats);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->idrReq, 1);
  // A dropped picture frees its place just as an encoded one does, which brings the count from 2
  // to 0.
  EXPECT_TRUE(outputs.dropped(*first, at(2), stats));
  EXPECT_EQ(link.pendingCount(), 0);
  EXPECT_TRUE(log.contains("OUT[7]: encoder dropped frame encoder="));

  // Another encoder's outputs are stale: no note, no count taken off, and one count of them
  // (encoded or dropped) with a line for the first and every thirtieth.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(outputs.encoded(*second, at(10 + i), true, stats));
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(outputs.dropped(*second, at(50 + i), stats));
  // Encoded outputs take the shared count from 1 to 30 and log at 1 and 30, which makes two lines.
  // The dropped ones carry it from 31 to 60 and log at 60 alone; with a count of their own they
  // would also log their first.
  EXPECT_EQ(log.count("OUT[7]: stale output encoder="), 2u);
  EXPECT_TRUE(log.contains("firstFrame=1 count=30"));
  EXPECT_EQ(log.count("OUT[7]: ignoring stale dropped frame encoder="), 1u);
  EXPECT_TRUE(log.contains("count=60"));

  // Once detached, even the old encoder's outputs are stale.
  outputs.detach();
  EXPECT_FALSE(outputs.encoded(*first, at(60), false, stats));
}

}  // namespace
