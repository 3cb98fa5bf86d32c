/*
 * Feeds pictures from a fake capture through a real stream, its connections and loopback sockets
 * to fake receivers that decode them. The fixture connects receivers first, starts the capture and
 * then pushes pictures one at a time, waiting on counts at the receiving end. Later tests drive
 * the packet fan-out and the socket list on their own, and two minimal packet sources through a
 * connection. Connections register in a process-wide socket list, so the tests that use them clear
 * it when they finish.
 */
#include <gtest/gtest.h>

#include "cast/FakeCaptureProvider.h"
#include "cast/MediaPacket.h"
#include "cast/SCKVideoStream.h"
#include "cast/VideoConnection.h"
#include "cast/VideoSockListManager.h"
#include "cast/WaitingSocket.h"
#include "fakevideo/VideoSink.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/VirtualTime.h"

namespace {

using media::MediaTime;
using namespace std::chrono_literals;

// Runs the run loop while it waits, so that work meant for the main thread gets done. Returns
// false if the condition has not come true within the limit. Conditions on the receiver's side are
// awaited through the sink's waitFor() instead.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
  return foundation::RunLoop::runUntil(done, limit);
}

// Sets the address and nothing else. Two calls with one address give two distinct objects, so
// where the tests expect a match between them, it has to be by address.
krlink::DevicePtr device(const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  return d;
}

// Keeps the reported states in order; in these tests 1 follows a successful connect and 0 a close,
// whichever side closed.
struct StateRecorder : cast::VideoConnectionOperator {
  std::vector<int64_t> states;
  void videoSockStateChange(const krlink::DevicePtr&, int64_t state) override {
    states.push_back(state);
  }
};

// Looks for a four-byte start code followed by a unit whose low five bits are 5, so 00 00 00 01 65
// matches. Units behind a three-byte start code are not recognised. The bound is written as i + 4
// < size so that an input shorter than five bytes gives false without a read past its end.
bool hasIdrSlice(const std::vector<uint8_t>& annexB) {
  for (size_t i = 0; i + 4 < annexB.size(); ++i)
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1 &&
        (annexB[i + 4] & 0x1f) == 5)
      return true;
  return false;
}

// One receiver end: a fake receiver and the connection that feeds it.
struct Receiver {
  std::unique_ptr<fakevideo::VideoSink> sink;
  std::shared_ptr<cast::VideoConnection> connection;
  std::shared_ptr<StateRecorder> states = std::make_shared<StateRecorder>();
  // What the monitor callback reported: -1 when the receiver closes the connection, nothing when
  // the cast stops it itself.
  std::vector<int64_t> monitor;
};

class VideoConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the size the receivers decode until an attribute change shrinks it, as the width of
    // 320 in the test with two receivers shows.
    provider->content.displays[0].frame = {0, 0, 320, 240};
    env.capture = provider;
    env.encoderSettings.preset = "ultrafast";
    // Asks the process-wide list, where the connections put their sockets; this is how a receiver
    // that stops reading comes to hold frames back at the stream.
    env.backPressure = [] { return cast::VideoSockListManager::getInstance().backPressure(); };
    env.castingToSeveral = [this] { return several.load(); };
    // A centre of the test's own, so a posted change reaches this stream and no listener
    // elsewhere. The environment is filled in before the stream is created from it.
    env.notifications = &center;
    stream = cast::SCKVideoStream::create(env, nullptr, false);
    // The stream sends into its own multicast delegate, which passes packets on to the connections
    // that joined it.
    stream->setDelegate(&stream->multicastDelegate());
  }
  void TearDown() override {
    // The capture stops before the connections go, so no new pictures arrive while they close. The
    // sinks stay alive past that, because the wait below asks them whether all they accepted has
    // been closed.
    stream->stopScreenCapture(true);
    for (auto& r : receivers) r->connection.reset();
    // Closing a connection leaves its socket list at once; what it queued runs now, and every
    // receiver sees its connection end before the next test.
    foundation::DispatchQueue::main().drain();
    for (auto& r : receivers) {
      EXPECT_TRUE(r->sink->waitFor(
          [&] { return r->sink->connectionsClosed() == r->sink->connectionsAccepted(); }));
    }
    // The list outlives the fixture; an entry left in it could count towards the next test's back
    // pressure.
    cast::VideoSockListManager::getInstance().clearVideoSockList();
  }

  Receiver& connect(const std::string& ip) {
    auto r = std::make_unique<Receiver>();
    // Port 0 lets the system pick a free port, which is read back below for the connection.
    r->sink = fakevideo::VideoSink::listen(ip, 0);
    EXPECT_TRUE(r->sink);
    r->connection =
        cast::VideoConnection::create(device(ip), stream, leadReceiver, r->sink->port());
    r->connection->setDelegate(r->states);
    // Taken before r is moved into the vector, as r is empty after that. The callbacks and the
    // return value use this pointer.
    auto* raw = r.get();
    r->connection->setMonitorCallback([raw](int64_t s) { raw->monitor.push_back(s); });
    // The delegate and the monitor callback are set by now, so the first state change cannot slip
    // past them.
    r->connection->startMrror();
    EXPECT_TRUE(pump([raw] { return !raw->states->states.empty(); }));
    EXPECT_EQ(raw->states->states.back(), 1);
    receivers.push_back(std::move(r));
    return *raw;
  }
  // expected is the number of capture streams the provider has made so far, so a restart after a
  // change of size is awaited with 2. The count is tested before last() is used, because there is
  // no last stream until the first one exists. A failed assertion returns from this helper only,
  // not from the test.
  void startCapture(size_t expected = 1) {
    if (!stream->isStreaming()) stream->startScreenCapture();
    ASSERT_TRUE(pump([&] {
      return provider->streamCount() == expected && provider->last()->running &&
             !stream->isStartingCapture();
    }));
  }
  // Delivers one flat picture of luma y. The clock moves 34 ms per picture, a little more than the
  // 33.3 ms of 30 fps, so pictures do not come too close together for that rate.
  void push(uint8_t y) {
    provider->last()->push(y, MediaTime::make(t, 1000));
    t += 34;
    provider->last()->drain();
  }

  std::shared_ptr<castfake::FakeCaptureProvider> provider =
      std::make_shared<castfake::FakeCaptureProvider>();
  cast::VideoStreamEnvironment env;
  foundation::NotificationCenter center;
  std::shared_ptr<cast::SCKVideoStream> stream;
  // The cast's own receiver: its connection leads.
  const krlink::DevicePtr leadReceiver = device("127.0.0.1");
  std::vector<std::unique_ptr<Receiver>> receivers;
  // Set by the test and read through the environment's callback, which may run on another thread.
  std::atomic<bool> several{false};
  int64_t t = 500000;
};

// Takes one receiver through a normal start, a key frame on request, a change of bitrate and a
// change of size. The picture count rises by one with each push, so a lost or extra picture would
// show at the next wait.
TEST_F(VideoConnectionTest, LoopbackReceiverDecodesEveryPictureAndFollowsRequests) {
  auto& rx = connect("127.0.0.1");
  startCapture();
  for (uint8_t y : {30, 60, 90}) push(y);
  ASSERT_TRUE(rx.sink->waitFor([&] { return rx.sink->pictureCount() == 3; }));
  auto packets = rx.sink->packets();
  // One configuration and three pictures: the second and third come without a configuration of
  // their own.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].type, 0x100);
  EXPECT_EQ(packets[1].type, 0x101);
  EXPECT_EQ(rx.sink->decodeErrors(), 0);
  // The encoder is lossy, so a flat luma of 90 is accepted anywhere from 86 to 94.
  EXPECT_NEAR(rx.sink->pictures().back().luma[0], 90, 4);
  ASSERT_TRUE(pump([&] { return stream->hasConfirmedFirstFrameWritten(); }));

  // A key frame on request, preceded by the configuration again.
  stream->requestKeyFrame();
  // The picture must not be pushed before the request has registered; it could then be encoded as
  // a plain one and the checks on packets 4 and 5 would fail.
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 1; }));
  push(120);
  ASSERT_TRUE(rx.sink->waitFor([&] { return rx.sink->pictureCount() == 4; }));
  packets = rx.sink->packets();
  EXPECT_EQ(packets[4].type, 0x100);
  EXPECT_TRUE(hasIdrSlice(packets[5].payload));

  // Bitrate only: same encoder, same capture.
  auto encoder = stream->currentEncoder();
  // The width and height posted here exceed the 320x240 display and leave the encoder as it was;
  // the bitrate is set on the running session.
  center.post(cast::kChangeEncoderAttributeNotification,
              cast::EncoderAttributes{{"encoder_width", 1920},
                                      {"encoder_height", 1080},
                                      {"encoder_fps", 30},
                                      {"encoder_bitrate", 3000000}});
  EXPECT_EQ(stream->currentEncoder(), encoder);
  EXPECT_EQ(encoder->properties().averageBitRate, 3000000);
  push(130);
  ASSERT_TRUE(rx.sink->waitFor([&] { return rx.sink->pictureCount() == 5; }));
  // Still a picture packet with no configuration ahead of it, since the parameter sets have not
  // changed.
  EXPECT_EQ(rx.sink->packets().back().type, 0x101);

  // Size: capture restarts and the receiver decodes the new size after a new configuration.
  center.post(cast::kChangeEncoderAttributeNotification,
              cast::EncoderAttributes{
                  {"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 30}});
  // The posted change restarts the capture, so this waits for the provider's second stream.
  // Pushing earlier would go to the old one.
  startCapture(2);
  push(140);
  ASSERT_TRUE(rx.sink->waitFor([&] { return rx.sink->pictureCount() == 6; }));
  EXPECT_EQ(rx.sink->pictures().back().width, 160);
  EXPECT_EQ(rx.sink->decodeErrors(), 0);
}

// With several receivers a change asked for by one would hit them all, so neither the size nor the
// key-frame request in the notification may take effect.
TEST_F(VideoConnectionTest, SeveralReceiversGetTheSamePicturesAndRequestsAreIgnored) {
  auto& a = connect("127.0.0.1");
  auto& b = connect("127.0.0.2");
  EXPECT_EQ(stream->multicastDelegate().count(), 2u);
  startCapture();
  // Has to be set before the notification is posted, as the stream asks for it when deciding
  // whether to follow the change.
  several = true;
  center.post(cast::kChangeEncoderAttributeNotification,
              cast::EncoderAttributes{{"encoder_width", 160},
                                      {"encoder_height", 120},
                                      {"encoder_fps", 15},
                                      {"encoder_req_idr", 1}});
  for (uint8_t y : {50, 100}) push(y);
  ASSERT_TRUE(a.sink->waitFor([&] { return a.sink->pictureCount() == 2; }));
  ASSERT_TRUE(b.sink->waitFor([&] { return b.sink->pictureCount() == 2; }));
  EXPECT_EQ(provider->streamCount(), 1u);
  // The width is still 320, not the 160 that was asked for, and the stream count above shows that
  // no restart took place.
  EXPECT_EQ(a.sink->pictures().back().width, 320);
  EXPECT_EQ(a.sink->pictures().back().luma, b.sink->pictures().back().luma);

  // One receiver leaving leaves the other casting; its close is reported (-1, state 0).
  b.sink->closeConnections();
  // The close is noticed through the run loop, so it is pumped for; by then the connection has
  // also left the multicast delegate, which the count confirms.
  ASSERT_TRUE(pump([&] { return b.states->states.back() == 0; }));
  EXPECT_EQ(b.monitor, (std::vector<int64_t>{-1}));
  EXPECT_EQ(stream->multicastDelegate().count(), 1u);
  push(150);
  ASSERT_TRUE(a.sink->waitFor([&] { return a.sink->pictureCount() == 3; }));
}

// A receiver whose connection joins a running stream gets nothing of it before a configuration
// and a key frame: pictures encoded after it joined and before its key-frame request was taken
// (a busy machine takes it late) refer to parameter sets and a key frame it never had.
TEST_F(VideoConnectionTest, AReceiverJoiningARunningStreamStartsWithAConfigurationAndAKeyFrame) {
  auto& first = connect("127.0.0.1");
  startCapture();
  for (uint8_t y : {30, 60}) push(y);
  ASSERT_TRUE(first.sink->waitFor([&] { return first.sink->pictureCount() == 2; }));

  // Joins after the opening configuration has gone by. The pictures of luma 90 and 120 that follow
  // reach the first receiver, which brings its count to 4, but must not reach this one.
  auto& late = connect("127.0.0.2");
  for (uint8_t y : {90, 120}) push(y);
  ASSERT_TRUE(first.sink->waitFor([&] { return first.sink->pictureCount() == 4; }));
  stream->requestKeyFrame();
  // Waits until the request is registered, so that the next picture is certain to be the key
  // frame.
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 1; }));
  push(150);
  ASSERT_TRUE(first.sink->waitFor([&] { return first.sink->pictureCount() == 5; }));
  ASSERT_TRUE(late.sink->waitFor([&] { return late.sink->pictureCount() >= 1; }));
  const auto packets = late.sink->packets();
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, 0x100) << "a picture came before the configuration";
  EXPECT_TRUE(hasIdrSlice(packets[1].payload));
  EXPECT_EQ(late.sink->decodeErrors(), 0);
  // Exactly one picture, and the luma check after it shows it is the 150. Neither of the two
  // pushed before the key frame got through.
  EXPECT_EQ(late.sink->pictureCount(), 1u);
  EXPECT_NEAR(late.sink->pictures()[0].luma[0], 150, 4);
  EXPECT_EQ(first.sink->decodeErrors(), 0);
}

// Closing from the cast's side ends in state 0 just as a close by the receiver does; the
// difference is the monitor, which gets no -1 here. The connection also leaves the delegate and
// has nothing outstanding afterwards.
TEST_F(VideoConnectionTest, StopMirrorClosesWithoutAFailureReport) {
  auto& rx = connect("127.0.0.1");
  EXPECT_TRUE(rx.connection->isBusy());
  rx.connection->stopMirror();
  ASSERT_TRUE(pump([&] { return rx.states->states.back() == 0; }));
  EXPECT_TRUE(rx.monitor.empty());
  EXPECT_FALSE(rx.connection->isBusy());
  EXPECT_EQ(stream->multicastDelegate().count(), 0u);
  EXPECT_EQ(cast::VideoSockListManager::getInstance().getMainVideoSockOutstandingBytes(), 0u);
}

// Stops the receiver from reading until writes pile up and the stream skips pictures, then lets it
// read and checks that pictures flow again with no further skip and no decoding error.
TEST_F(VideoConnectionTest, SlowReceiverHoldsFramesBackAndFlowResumesWhenItReads) {
  auto& rx = connect("127.0.0.1");
  startCapture();
  // Hard-to-compress pictures at a high rate fill the socket quickly.
  center.post(cast::kChangeEncoderAttributeNotification,
              cast::EncoderAttributes{{"encoder_width", 1920},
                                      {"encoder_height", 1080},
                                      {"encoder_fps", 30},
                                      {"encoder_bitrate", 400000000}});
  auto& list = cast::VideoSockListManager::getInstance();
  rx.sink->setReading(false);
  uint32_t seed = 1;
  // The condition itself pushes a picture each time it is tried, so the run loop gets its turn
  // between pictures. A new seed each time keeps the noise from repeating, which would let the
  // encoder save bits. Ends at five skips or after 20 seconds.
  ASSERT_TRUE(pump(
      [&] {
        provider->last()->pushNoise(seed++, MediaTime::make(t, 1000));
        t += 34;
        provider->last()->drain();
        return stream->counters().networkSkips >= 5;
      },
      20000ms));
  const auto bp = list.backPressure();
  // Any one of the three limits is enough: more than 5 queued writes, more than 786432 bytes (768
  // KiB) or a write older than 80 ms. Which one is passed first depends on the machine.
  EXPECT_TRUE(bp.queuedWrites > 5 || bp.outstandingBytes > 786432 || bp.oldestWriteAgeMs > 80);
  EXPECT_GT(rx.connection->outstandingVideoBytes(), 0u);
  const size_t before = rx.sink->pictureCount();

  rx.sink->setReading(true);
  // The skip counter is read only after the backlog has drained, so the comparison below covers
  // just the two pictures pushed from then on.
  ASSERT_TRUE(pump([&] { return list.getMainVideoSockOutstandingBytes() == 0; }));
  const auto skips = stream->counters().networkSkips;
  push(77);
  push(78);
  ASSERT_TRUE(rx.sink->waitFor([&] { return rx.sink->pictureCount() >= before + 2; }, 10000));
  EXPECT_EQ(stream->counters().networkSkips, skips);
  EXPECT_EQ(rx.sink->decodeErrors(), 0);
}

// Both receivers hold a backlog at once and are then released one after the other, the leading one
// first. That order matters: it leaves a moment in which just the second receiver is behind.
TEST_F(VideoConnectionTest, OnlyTheConnectedReceiversBacklogReachesTheStreamsFanOut) {
  auto& lead = connect("127.0.0.1");
  auto& other = connect("127.0.0.2");
  auto& fanOut = stream->fanOut();
  // One packet larger than what the loopback buffers of a receiver that has not read yet hold:
  // it stays partly unwritten at both until they read.
  lead.sink->setReading(false);
  other.sink->setReading(false);
  // 8 MiB of payload, that is 8388608 bytes, behind a header of 128 bytes.
  std::vector<uint8_t> packet(128 + (8u << 20), 0);
  const uint32_t length = uint32_t(packet.size() - 128);
  // The payload length goes into bytes 0 to 3, low byte first. Together with the 1 in byte 5 this
  // makes a packet of type 0x100, a configuration, which a newly joined member is given; a picture
  // would be kept from it until one had come.
  for (int i = 0; i < 4; ++i) packet[size_t(i)] = uint8_t(length >> (8 * i));
  packet[5] = 0x01;
  fanOut.sendPacket(std::make_shared<const std::vector<uint8_t>>(std::move(packet)), 1);
  ASSERT_TRUE(pump([&] {
    return fanOut.backPressure().outstandingBytes > 0 &&
           other.connection->outstandingVideoBytes() > 0;
  }));
  EXPECT_GE(fanOut.backPressure().queuedWrites, 1);

  // The connected receiver reads: the stream's figures clear although the second receiver
  // still has the packet to take.
  lead.sink->setReading(true);
  // Waits for the leading receiver's bytes alone. The check two lines below shows that the other
  // one is still behind at that point.
  ASSERT_TRUE(pump([&] { return fanOut.backPressure().outstandingBytes == 0; }, 20000ms));
  EXPECT_EQ(fanOut.backPressure().queuedWrites, 0);
  EXPECT_GT(other.connection->outstandingVideoBytes(), 0u);

  other.sink->setReading(true);
  ASSERT_TRUE(pump([&] { return other.connection->outstandingVideoBytes() == 0; }, 20000ms));
  EXPECT_EQ(fanOut.backPressure().outstandingBytes, 0u);
}

TEST(PacketFanOutTest, EveryMemberGetsTheSameBufferAndOnlyTheLeadThrottles) {
  testsupport::VirtualTime time;
  // Records the buffer's address instead of its contents, so the test can tell a shared buffer
  // from an equal copy. The packet stays alive in the test, which keeps the address meaningful.
  struct Sink : cast::PacketSink {
    std::vector<std::pair<const void*, int64_t>> got;
    cast::WriteBacklog backlog;  // what its send queue would hold
    void sendPacket(const cast::PacketBuffer& p, int64_t tag) override {
      got.emplace_back(p.get(), tag);
    }
    std::optional<cast::WriteBacklog> writeBacklog() const override { return backlog; }
  };
  struct Observer : cast::PacketFanOutObserver {
    std::vector<int64_t> written;
    void packetWritten(int64_t tag) override { written.push_back(tag); }
  } observer;
  cast::PacketFanOut fanOut;
  fanOut.setObserver(&observer);
  auto lead = std::make_shared<Sink>(), other = std::make_shared<Sink>();
  fanOut.add(lead, true);
  fanOut.add(other);
  // A configuration packet, since members that have just joined take nothing before one.
  auto packet = std::make_shared<const std::vector<uint8_t>>(
      cast::buildMediaPacket(cast::kMediaCodecConfig, 0, std::vector<uint8_t>(72, 0)));
  fanOut.sendPacket(packet, 7);
  ASSERT_EQ(lead->got.size(), 1u);
  ASSERT_EQ(other->got.size(), 1u);
  EXPECT_EQ(lead->got[0].first, packet.get());
  EXPECT_EQ(other->got[0].first, packet.get());

  // Wall-clock time in milliseconds. A backlog gives its oldest write as a point in time, and the
  // fan-out works out the age when it is asked.
  const double now =
      std::chrono::duration<double, std::milli>(foundation::wallNow().time_since_epoch()).count();
  // By far the larger backlog, with a write five seconds old, but on a member that does not lead:
  // the figures stay at zero.
  other->backlog = {9, 99999, now - 5000};
  EXPECT_EQ(fanOut.backPressure().outstandingBytes, 0u);
  lead->backlog = {2, 3000, now - 120};
  EXPECT_EQ(fanOut.backPressure().queuedWrites, 2);
  EXPECT_EQ(fanOut.backPressure().outstandingBytes, 3000u);
  time.advance(foundation::milliseconds(30));
  // The write was 120 ms old and the clock has moved 30 ms since, so the age is 150 ms although
  // the backlog itself was not touched.
  EXPECT_NEAR(fanOut.backPressure().oldestWriteAgeMs, 150.0, 0.5);
  fanOut.reportWritten(7);
  EXPECT_EQ(observer.written, (std::vector<int64_t>{7}));

  // The lead leaves: nothing throttles any more.
  fanOut.remove(lead.get());
  // The remaining member still has its 99999 bytes, so the zero shows that it does not take over
  // as lead.
  EXPECT_EQ(fanOut.backPressure().outstandingBytes, 0u);
  EXPECT_EQ(fanOut.count(), 1u);
}

// A member takes the stream from the first codec configuration after it joined; the members
// there before take every packet, and one that joins again goes on as it was. One that left and
// joins again waits for a configuration again.
TEST(PacketFanOutTest, AMemberTakesTheStreamFromTheFirstConfigurationAfterItJoined) {
  struct Sink : cast::PacketSink {
    std::vector<int64_t> tags;
    void sendPacket(const cast::PacketBuffer&, int64_t tag) override { tags.push_back(tag); }
  };
  // Builds a packet of the given type with a small payload. Just the type counts here, as it
  // decides whether a waiting member is let in.
  const auto packet = [](uint16_t type) {
    return std::make_shared<const std::vector<uint8_t>>(
        cast::buildMediaPacket(type, 0, std::vector<uint8_t>(16, 1)));
  };
  cast::PacketFanOut fanOut;
  auto first = std::make_shared<Sink>(), late = std::make_shared<Sink>();
  fanOut.add(first, true);
  fanOut.sendPacket(packet(cast::kMediaCodecConfig), 1);
  fanOut.sendPacket(packet(cast::kMediaPicture), 2);
  fanOut.add(late);
  fanOut.sendPacket(packet(cast::kMediaPicture), 3);
  fanOut.sendPacket(packet(cast::kMediaScrambledPicture), 4);
  // Adds a member that is already there. It must not be made to wait again nor be entered twice,
  // which its gapless tags 1 to 6 show.
  fanOut.add(first, true);
  fanOut.sendPacket(packet(cast::kMediaCodecConfig), 5);
  fanOut.sendPacket(packet(cast::kMediaScrambledPicture), 6);
  EXPECT_EQ(first->tags, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  // Tags 3 and 4 passed by before the configuration with tag 5; from then on it gets everything.
  EXPECT_EQ(late->tags, (std::vector<int64_t>{5, 6}));

  // Leaving loses the right to take pictures: after joining again it misses 7 and starts with the
  // configuration, 8.
  fanOut.remove(late.get());
  fanOut.add(late);
  fanOut.sendPacket(packet(cast::kMediaPicture), 7);
  fanOut.sendPacket(packet(cast::kMediaCodecConfig), 8);
  EXPECT_EQ(late->tags, (std::vector<int64_t>{5, 6, 8}));
  EXPECT_EQ(first->tags.back(), 8);
}

// Uses a list of its own rather than the process-wide one, and virtual time, so that ages can be
// checked to the half millisecond.
TEST(VideoSockListManagerTest, OnlyTheConnectedReceiversSocketCounts) {
  castfake::WaitingListener peer;
  ASSERT_TRUE(peer.ready());
  testsupport::VirtualTime time;
  cast::VideoSockListManager list;
  auto main = peer.socket();
  auto other = peer.socket();
  // No connected receiver: nothing becomes main.
  list.addVideoSock(main, device("10.0.0.5"), nullptr);
  // These bytes are queued now, and their age runs from here even though the socket does not count
  // as main until it is added again with a connected receiver.
  castfake::queueBytes(*main, 3000);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  EXPECT_EQ(list.getMainVideoSockOldestWriteAgeMs(), 0.0);

  // A different object from the device passed with the socket but with the same address, and the
  // match still has to succeed.
  const auto connected = device("10.0.0.5");
  list.addVideoSock(main, device("10.0.0.5"), connected);
  list.addVideoSock(other, device("10.0.0.6"), connected);
  castfake::queueBytes(*other, 99999);  // a second receiver changes nothing
  time.advance(foundation::milliseconds(120));
  // The 3000 bytes of the main socket alone; the 99999 of the other one are left out.
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 3000u);
  EXPECT_NEAR(list.getMainVideoSockOldestWriteAgeMs(), 120.0, 0.5);
  time.advance(foundation::milliseconds(30));
  EXPECT_NEAR(list.getMainVideoSockOldestWriteAgeMs(), 150.0, 0.5);
  main->disconnect();
  EXPECT_EQ(list.getMainVideoSockOldestWriteAgeMs(), 0.0);  // nothing outstanding: no age
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);

  // A socket that is gone reads as none.
  list.removeVideoSock(device("10.0.0.5"));
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  main.reset();
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);
}

// Stand-ins for the two older stream classes: all a connection needs of them is their forwarder.
struct IntelStream : cast::PacketSource {
  // Public so that the test can count its members directly.
  cast::PacketFanOut forwarder;
  cast::PacketFanOut& fanOut() override { return forwarder; }
  void send(const cast::PacketBuffer& p, int64_t tag) { forwarder.sendPacket(p, tag); }
};
// Has the same body as the type above; the shared test is instantiated once for each.
struct ArmStream : cast::PacketSource {
  cast::PacketFanOut forwarder;
  cast::PacketFanOut& fanOut() override { return forwarder; }
  void send(const cast::PacketBuffer& p, int64_t tag) { forwarder.sendPacket(p, tag); }
};

// Expects Stream to have a public forwarder and a send() that feeds it. A failed assertion ends
// just the current run, so the other stream type is still tried.
template <typename Stream>
void pacedStreamReachesTheReceiverWhileConnected() {
  auto stream = std::make_shared<Stream>();
  auto sink = fakevideo::VideoSink::listen("127.0.0.1", 0);
  ASSERT_TRUE(sink);
  auto states = std::make_shared<StateRecorder>();
  // The receiver and the connected device are given the same address, so this connection is the
  // leading one.
  auto connection =
      cast::VideoConnection::create(device("127.0.0.1"), stream, device("127.0.0.1"), sink->port());
  connection->setDelegate(states);
  EXPECT_EQ(stream->forwarder.count(), 0u);  // not before it is connected
  connection->startMrror();
  ASSERT_TRUE(pump([&] { return !states->states.empty(); }));
  EXPECT_EQ(states->states.back(), 1);
  EXPECT_EQ(stream->forwarder.count(), 1u);

  // A 0x100 packet of 3 payload bytes: 128-byte header, then the payload.
  std::vector<uint8_t> packet(128 + 3, 0);
  // Length 3 in the lowest byte and a 1 in byte 5, which reads as type 0x100. As a configuration
  // it is passed on at once to a member that has just joined.
  packet[0] = 3;
  packet[5] = 0x01;
  packet[128] = 0xAA;
  auto buffer = std::make_shared<const std::vector<uint8_t>>(packet);
  stream->send(buffer, 1);
  ASSERT_TRUE(sink->waitFor([&] { return sink->packetCount() == 1; }));
  EXPECT_EQ(sink->packets()[0].type, 0x100);
  EXPECT_EQ(sink->packets()[0].payload, (std::vector<uint8_t>{0xAA, 0, 0}));

  // Closed by the receiver: it leaves the forwarder and lets the stream go.
  sink->closeConnections();
  ASSERT_TRUE(pump([&] { return states->states.back() == 0; }));
  EXPECT_EQ(stream->forwarder.count(), 0u);
  // The test's own pointer is the one left. The connection object still exists here, so it gave up
  // its hold on the stream when it closed and not when it was destroyed.
  EXPECT_EQ(stream.use_count(), 1);
  connection.reset();
  // Runs what the closing connection left on the main queue before the shared list is cleared, so
  // nothing of this run spills into the next.
  foundation::DispatchQueue::main().drain();
  cast::VideoSockListManager::getInstance().clearVideoSockList();
}

TEST(VideoConnectionPacedTest, DisplayStreamAndScreenInputStreamsReachTheReceiver) {
  pacedStreamReachesTheReceiverWhileConnected<IntelStream>();
  pacedStreamReachesTheReceiverWhileConnected<ArmStream>();
}

}  // namespace
