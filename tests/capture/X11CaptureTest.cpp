#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/capture/CaptureProvider.h"
#include "platform/capture/X11CaptureProvider.h"
#include "platform/capture/X11Connection.h"
#include "platform/capture/X11Open.h"
#include "platform/input/XTestEventSink.h"
#include "platform/system/VirtualDisplayBackend.h"
#include "support/X11TestWindow.h"
#include "support/XvfbSuite.h"

namespace {

using namespace std::chrono_literals;
using capture::CapturedSample;
using capture::ContentFilter;

int lumaAt(const media::VideoFrame& f, int x, int y) { return f.plane(0)[y * f.stride(0) + x]; }

// Collects samples and waits for conditions on them. Only the latest picture is kept, as a
// real consumer would, so the stream's buffer pool never runs dry.
struct Collector : capture::CaptureStreamDelegate {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<CapturedSample> samples;  // pictures replaced by null, except the last
  std::vector<int> centreLuma;          // of every picture, at the centre
  media::VideoFramePtr last;
  std::optional<foundation::Error> stopError;
  size_t pictureCount = 0;

  void captureStreamDidOutput(capture::CaptureStream&, const CapturedSample& s) override {
    std::lock_guard lock(mutex);
    samples.push_back({nullptr, s.pts});
    if (s.picture) {
      ++pictureCount;
      last = s.picture;
      centreLuma.push_back(lumaAt(*s.picture, s.picture->width() / 2, s.picture->height() / 2));
    }
    cv.notify_all();
  }
  void captureStreamDidStop(capture::CaptureStream&, const foundation::Error& e) override {
    std::lock_guard lock(mutex);
    stopError = e;
    cv.notify_all();
  }
  size_t pictures() { return pictureCount; }
  bool sawCentreLuma(int lo, int hi) {
    for (int l : centreLuma)
      if (l >= lo && l <= hi) return true;
    return false;
  }
  // Waits until pred holds (under the lock) or the limit passes.
  template <typename P>
  bool waitFor(P pred, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return pred(); });
  }
  media::VideoFramePtr lastPicture() {
    std::lock_guard lock(mutex);
    return last;
  }
};

class X11CaptureTest : public testsupport::XvfbSuite<640, 480> {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    ASSERT_TRUE(x_->get());
    provider_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(provider_);
    x_->fill(x_->root(), 0, 0, 640, 480, 0x000000);
  }

  std::shared_ptr<capture::CaptureStream> start(const ContentFilter& f, int w, int h, Collector& c,
                                                bool showsCursor = false) {
    capture::StreamConfiguration cfg{w, h, 0.01, 3, showsCursor};
    auto s = provider_->createStream(f, cfg, &c, queue_);
    std::promise<std::optional<foundation::Error>> started;
    s->startCapture([&](auto e) { started.set_value(e); });
    auto err = started.get_future().get();
    EXPECT_FALSE(err) << err->message;
    return s;
  }

  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> provider_;
  std::shared_ptr<foundation::DispatchQueue> queue_ = foundation::DispatchQueue::serial("cap");
};

TEST_F(X11CaptureTest, ListsTheDisplayAndWindowsWithTheirState) {
  testsupport::X11TestWindow shown(*x_, 10, 20, 200, 100, "Shown window", "Editor");
  testsupport::X11TestWindow hidden(*x_, 50, 50, 100, 100, "Hidden window");
  shown.map();
  std::promise<capture::ShareableContent> got;
  provider_->getShareableContent([&](auto content, auto err) { got.set_value(*content); });
  auto content = got.get_future().get();
  ASSERT_EQ(content.displays.size(), 1u);
  EXPECT_EQ(content.displays[0].frame, (capture::Rect{0, 0, 640, 480}));
  EXPECT_EQ(provider_->mainDisplay()->id, content.displays[0].id);
  const capture::WindowInfo* s = nullptr;
  const capture::WindowInfo* h = nullptr;
  for (auto& w : content.windows) {
    if (w.id == shown.id()) s = &w;
    if (w.id == hidden.id()) h = &w;
  }
  ASSERT_TRUE(s && h);
  EXPECT_EQ(s->title, "Shown window");
  EXPECT_EQ(s->appId, "Editor");
  EXPECT_EQ(s->pid, getpid());
  EXPECT_EQ(s->frame, (capture::Rect{10, 20, 200, 100}));
  EXPECT_TRUE(s->onScreen);
  EXPECT_FALSE(s->minimized);
  EXPECT_TRUE(h->minimized);
  EXPECT_FALSE(provider_->windowInfo(0));
  EXPECT_FALSE(provider_->windowInfo(0x7fffff));
}

TEST_F(X11CaptureTest, DisplayPicturesOnlyWhenSomethingChanged) {
  Collector c;
  auto display = *provider_->mainDisplay();
  x_->fill(x_->root(), 0, 0, 640, 480, 0xffffff);
  auto s = start({ContentFilter::Kind::Display, display, {}, {}}, 320, 240, c);
  ASSERT_TRUE(c.waitFor([&] { return c.pictures() >= 1; }));
  auto first = c.lastPicture();
  EXPECT_EQ(first->width(), 320);
  EXPECT_EQ(first->height(), 240);
  EXPECT_NEAR(lumaAt(*first, 100, 100), 235, 3);
  // A still screen yields empty samples only.
  ASSERT_TRUE(c.waitFor([&] { return c.samples.size() >= 8; }));
  EXPECT_EQ(c.pictures(), 1u);
  // A change on screen brings a new picture showing it.
  x_->fill(x_->root(), 0, 0, 640, 480, 0x000000);
  ASSERT_TRUE(c.waitFor([&] { return c.pictures() >= 2 && c.sawCentreLuma(0, 20); }));
  s->stopCapture(nullptr);
  size_t after = c.samples.size();
  // Stopping ends the capture thread and waits out a delivery in progress: whatever is still
  // on the sample queue finds no delegate.
  queue_->sync([] {});
  EXPECT_EQ(c.samples.size(), after);
}

TEST_F(X11CaptureTest, AtTheDisplaysOwnSizeEveryPictureShowsEveryChangeSoFar) {
  // Pictures are refreshed only where the screen changed since each was last filled; a picture
  // coming back from the pool must still show what changed while it was away. Squares not on
  // the 16-pixel grid change one after another; every picture must show all of them as they are.
  Collector c;
  auto display = *provider_->mainDisplay();
  auto s = start({ContentFilter::Kind::Display, display, {}, {}}, 640, 480, c);
  ASSERT_TRUE(c.waitFor([&] { return c.pictures() >= 1; }));
  const int xs[4] = {13, 170, 333, 501}, ys[4] = {37, 301, 120, 419};
  int expected[4] = {16, 16, 16, 16};
  for (int step = 0; step < 12; ++step) {
    const int k = step % 4;
    const bool white = (step / 4) % 2 == 0;
    x_->fill(x_->root(), xs[k], ys[k], 41, 39, white ? 0xffffff : 0x808080);
    expected[k] = white ? 235 : 126;
    auto showsAll = [&](const media::VideoFrame& f) {
      for (int i = 0; i < 4; ++i) {
        for (auto [dx, dy] : {std::pair{0, 0}, std::pair{40, 38}, std::pair{20, 19}}) {
          if (std::abs(lumaAt(f, xs[i] + dx, ys[i] + dy) - expected[i]) > 3) return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(c.waitFor([&] {
      return c.last && std::abs(lumaAt(*c.last, xs[k] + 20, ys[k] + 19) - expected[k]) <= 3;
    })) << "step "
        << step;
    EXPECT_TRUE(showsAll(*c.lastPicture())) << "step " << step;
    // The squares' edges end where they do: a pixel just outside is still the background.
    EXPECT_NEAR(lumaAt(*c.lastPicture(), xs[k] - 1, ys[k] - 1), 16, 3);
  }
  s->stopCapture(nullptr);
}

TEST_F(X11CaptureTest, ThePointerIsDrawnAndAMoveOrANewShapeBringsAPicture) {
  // White pointers of a given size with their hot spot at the top-left corner, on a black screen.
  Display* dpy = x_->get();
  auto whiteCursor = [&](unsigned w, unsigned h) {
    Pixmap bits = XCreatePixmap(dpy, x_->root(), w, h, 1);
    GC gc = XCreateGC(dpy, bits, 0, nullptr);
    XSetForeground(dpy, gc, 1);
    XFillRectangle(dpy, bits, gc, 0, 0, w, h);
    XFreeGC(dpy, gc);
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xffff;
    Cursor cursor = XCreatePixmapCursor(dpy, bits, bits, &white, &black, 0, 0);
    XFreePixmap(dpy, bits);
    return cursor;
  };
  const Cursor square = whiteCursor(16, 16), bar = whiteCursor(40, 8);
  XDefineCursor(dpy, x_->root(), square);
  x_->warpPointer(100, 100);
  Collector c;
  auto s =
      start({ContentFilter::Kind::Display, *provider_->mainDisplay(), {}, {}}, 640, 480, c, true);
  auto shows = [&](std::initializer_list<std::tuple<int, int, int>> points) {
    return c.last && std::all_of(points.begin(), points.end(), [&](auto& p) {
             return std::abs(lumaAt(*c.last, std::get<0>(p), std::get<1>(p)) - std::get<2>(p)) <= 3;
           });
  };
  ASSERT_TRUE(c.waitFor([&] { return shows({{108, 108, 235}, {120, 100, 16}}); }));
  // A pointer that stays as it is brings no picture.
  const size_t pictures = c.pictures(), samples = c.samples.size();
  ASSERT_TRUE(c.waitFor([&] { return c.samples.size() >= samples + 8; }));
  EXPECT_EQ(c.pictures(), pictures);
  // Moved: drawn at its new place, and the old one is the screen again.
  x_->warpPointer(300, 200);
  ASSERT_TRUE(c.waitFor([&] { return shows({{308, 208, 235}, {108, 108, 16}}); }));
  // A new shape where it stands is a change too.
  XDefineCursor(dpy, x_->root(), bar);
  x_->sync();
  EXPECT_TRUE(c.waitFor([&] { return shows({{335, 203, 235}, {308, 212, 16}}); }));
  s->stopCapture(nullptr);
  XUndefineCursor(dpy, x_->root());
  XFreeCursor(dpy, square);
  XFreeCursor(dpy, bar);
  x_->sync();
}

TEST_F(X11CaptureTest, WindowIsCapturedAtItsOwnContentAndPausesWhileUnmapped) {
  testsupport::X11TestWindow w(*x_, 100, 100, 160, 120, "Target");
  w.map();
  Collector c;
  auto info = *provider_->windowInfo(uint32_t(w.id()));
  auto s = start({ContentFilter::Kind::Window, {}, info, {}}, 160, 120, c);
  w.fill(0xffffff);
  ASSERT_TRUE(c.waitFor([&] { return c.sawCentreLuma(200, 255); }));
  w.unmap();
  EXPECT_TRUE(provider_->windowInfo(uint32_t(w.id()))->minimized);
  // A few ticks later the stream has seen the unmap (a picture grabbed before it may still come).
  size_t before = 0;
  {
    std::unique_lock lock(c.mutex);
    const size_t seen = c.samples.size();
    ASSERT_TRUE(c.cv.wait_for(lock, 5s, [&] { return c.samples.size() >= seen + 3; }));
    before = c.pictures();
  }
  ASSERT_TRUE(c.waitFor([&] { return c.samples.size() >= 30; }));
  {
    std::lock_guard lock(c.mutex);
    EXPECT_LE(c.pictures(), before + 1);
  }
  w.map();
  w.fill(0x000000);
  ASSERT_TRUE(c.waitFor([&] { return c.pictures() > before && c.centreLuma.back() < 40; }));
  // Closing the window ends the stream with an error.
  w.destroy();
  ASSERT_TRUE(c.waitFor([&] { return c.stopError.has_value(); }));
  EXPECT_EQ(c.stopError->code, capture::kCaptureSourceLost);
  s->stopCapture(nullptr);
}

TEST_F(X11CaptureTest, FilterUpdateSwitchesSourceAndMissingWindowFailsToStart) {
  Collector c;
  capture::WindowInfo ghost;
  ghost.id = 0x7fffff;
  capture::StreamConfiguration cfg{64, 48, 0.01, 3, false};
  auto bad = provider_->createStream({ContentFilter::Kind::Window, {}, ghost, {}}, cfg, &c, queue_);
  std::promise<std::optional<foundation::Error>> failed;
  bad->startCapture([&](auto e) { failed.set_value(e); });
  auto err = failed.get_future().get();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, capture::kCaptureSourceLost);

  testsupport::X11TestWindow w(*x_, 0, 0, 64, 48, "Small");
  w.map();
  Collector c2;
  auto s = start({ContentFilter::Kind::Display, *provider_->mainDisplay(), {}, {}}, 64, 48, c2);
  ASSERT_TRUE(c2.waitFor([&] { return c2.pictures() >= 1; }));
  std::promise<std::optional<foundation::Error>> updated;
  s->updateContentFilter({ContentFilter::Kind::Window, {}, *provider_->windowInfo(w.id()), {}},
                         [&](auto e) { updated.set_value(e); });
  EXPECT_FALSE(updated.get_future().get());
  w.fill(0xffffff);
  ASSERT_TRUE(c2.waitFor([&] { return c2.sawCentreLuma(200, 255); }));
  // Stopped before the window and the collector go: releasing the last reference alone does
  // not, when a delivery holds the stream for a moment and destroys it after the test's end.
  s->stopCapture(nullptr);
}

TEST_F(X11CaptureTest, SnapshotsOfDisplayAndWindow) {
  x_->fill(x_->root(), 0, 0, 640, 480, 0x0000ff);
  auto shot = provider_->snapshotDisplay(provider_->mainDisplay()->id);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->pixels[2], 0xff);  // blue
  EXPECT_EQ(shot->pixels[0], 0x00);
  testsupport::X11TestWindow w(*x_, 5, 5, 40, 30, "Snap");
  w.map();
  w.fill(0xff0000);
  auto ws = provider_->snapshotWindow(uint32_t(w.id()));
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->width, 40);
  EXPECT_EQ(ws->height, 30);
  EXPECT_EQ(ws->pixels[0], 0xff);  // red
  EXPECT_FALSE(provider_->snapshotDisplay(12345));
  w.unmap();
  EXPECT_FALSE(provider_->snapshotWindow(uint32_t(w.id())));
}

}  // namespace

namespace {

// Runs `ask` on a thread of its own, which ends when it has asked; false when it has not returned
// within the limit: it has been left waiting for good (it is left behind, with what it uses).
bool returns(std::function<void()> ask) {
  auto asked = std::make_shared<std::promise<void>>();
  auto answered = asked->get_future();
  std::thread([ask = std::move(ask), asked] {
    ask();
    asked->set_value();
  }).detach();
  return answered.wait_for(30s) == std::future_status::ready;
}

TEST(X11CaptureServerLossTest, LosingTheServerEndsTheStreamNotTheProgram) {
  auto server = std::make_unique<testsupport::XvfbServer>(320, 240);
  KORVIA_REQUIRE_XVFB(*server);
  auto provider = capture::createX11CaptureProvider(server->display());
  ASSERT_TRUE(provider);
  Collector c;
  auto queue = foundation::DispatchQueue::serial("cap-loss");
  auto s = provider->createStream(
      {capture::ContentFilter::Kind::Display, *provider->mainDisplay(), {}, {}},
      {64, 48, 0.01, 3, false}, &c, queue);
  std::promise<std::optional<foundation::Error>> started;
  s->startCapture([&](auto e) { started.set_value(e); });
  ASSERT_FALSE(started.get_future().get());
  ASSERT_TRUE(c.waitFor([&] { return c.pictures() >= 1; }));
  server.reset();  // the X server goes away
  ASSERT_TRUE(c.waitFor([&] { return c.stopError.has_value(); }));
  EXPECT_EQ(c.stopError->code, capture::kCaptureNoServer);
  s->stopCapture(nullptr);
  EXPECT_FALSE(provider->windowInfo(1).has_value());
}

// The provider's connection serves several threads (a share's source watch, the picker's
// previews, content lists). When its server goes away, the thread that is first to find out must
// not leave the others waiting: the X library keeps a lost server's connection locked for that
// thread. Each question asked after it from other threads answers nothing at once, and so does
// the provider's end on yet another thread. (A source watch left waiting held the program's exit
// for good: an X call in hand keeps it.)
TEST(X11CaptureServerLossTest, AServerLostOnOneThreadHoldsNoOtherThread) {
  auto server = std::make_unique<testsupport::XvfbServer>(320, 240);
  KORVIA_REQUIRE_XVFB(*server);
  auto provider = std::static_pointer_cast<capture::X11CaptureProvider>(
      capture::createX11CaptureProvider(server->display()));
  ASSERT_TRUE(provider);
  const auto display = provider->mainDisplay();
  ASSERT_TRUE(display);
  server.reset();  // the X server goes away
  // Each on a thread of its own; one left waiting keeps the provider.
  auto* x11 = provider.get();
  ASSERT_TRUE(returns([x11] { EXPECT_FALSE(x11->mainDisplay()); }))
      << "the thread that finds the server gone";
  const std::pair<const char*, std::function<void()>> questions[] = {
      {"the main display", [x11] { EXPECT_FALSE(x11->mainDisplay()); }},
      {"a window", [x11] { EXPECT_FALSE(x11->windowInfo(1)); }},
      {"what there is to share", [x11] { EXPECT_TRUE(x11->currentContent().displays.empty()); }},
      {"a picture of the display",
       [x11, id = display->id] { EXPECT_FALSE(x11->snapshotDisplay(id)); }},
      {"a picture of a window", [x11] { EXPECT_FALSE(x11->snapshotWindow(1)); }},
  };
  for (const auto& [name, ask] : questions) {
    if (!returns(ask)) {
      ADD_FAILURE() << "asked for " << name
                    << " after the server was lost, a thread waits for good";
      // The thread left waiting still uses the provider.
      static auto* leftWaiting = new std::shared_ptr<capture::X11CaptureProvider>;
      *leftWaiting = std::move(provider);
      return;
    }
  }
  EXPECT_TRUE(returns([provider = std::move(provider)]() mutable { provider.reset(); }))
      << "the provider's end waits for good";
}

// Every other connection the program holds to the X server meets a lost server the same way,
// whichever thread asks and whichever ends it: a connection of its own (the active-window
// watch's, which its own thread uses and the program's exit ends), the virtual display's back
// end (shared by the threads that make, change and read displays) and the input sink. One thread
// finds the server gone; a question from another returns at once, and so does the holder's end
// on a third. None of them ends the program.
TEST(X11CaptureServerLossTest, EveryConnectionToALostServerLetsTheOtherThreadsAndItsEndGo) {
  struct Opened {
    std::shared_ptr<void> holder;  // ended as its last reference goes
    std::function<void()> ask;     // a question for the server
  };
  const std::pair<const char*, std::function<Opened(const std::string&)>> holders[] = {
      {"a connection of its own",
       [](const std::string& display) -> Opened {
         std::shared_ptr<capture::X11Connection> x = capture::X11Connection::open(display);
         if (!x) return {};
         return {x, [x = x.get()] {
                   x->monitors();
                   x->windows();
                 }};
       }},
      {"the virtual display's back end",
       [](const std::string& display) -> Opened {
         auto backend = sys::createXRandrVirtualDisplayBackend(display);
         if (!backend) return {};
         return {backend, [backend = backend.get()] {
                   sys::VirtualDisplayDescriptor descriptor;
                   descriptor.name = "Lost Server Test";
                   EXPECT_FALSE(backend->create(descriptor));
                   backend->currentModeSize(1);
                 }};
       }},
      {"the input sink",
       [](const std::string& display) -> Opened {
         std::shared_ptr<input::XTestEventSink> sink = input::XTestEventSink::open(display);
         if (!sink) return {};
         return {sink, [sink = sink.get()] {
                   sink->pointerLocation();
                   sink->postMouse(input::MouseEventType::MouseMoved, {10, 10},
                                   input::MouseButton::Left, 0);
                 }};
       }},
  };
  for (const auto& [name, open] : holders) {
    SCOPED_TRACE(name);
    auto server = std::make_unique<testsupport::XvfbServer>(320, 240);
    KORVIA_REQUIRE_XVFB(*server);
    Opened opened = open(server->display());
    ASSERT_TRUE(opened.holder);
    server.reset();  // the X server goes away
    ASSERT_TRUE(returns(opened.ask)) << "the thread that finds the server gone";
    if (!returns(opened.ask)) {
      ADD_FAILURE() << "asked after the server was lost, a thread waits for good";
      // The thread left waiting still uses it.
      static auto* leftWaiting = new std::vector<std::shared_ptr<void>>;
      leftWaiting->push_back(std::move(opened.holder));
      continue;
    }
    EXPECT_TRUE(returns([holder = std::move(opened.holder)]() mutable { holder.reset(); }))
        << "its end waits for good";
  }
}

}  // namespace

namespace {

// Every core kept busy for as long as it lives.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// Runs `work` on a thread in a network namespace of its own, as a program the whole-road test
// starts, or a test program run under `unshare -n`, runs. False when no namespace can be made.
bool inOwnNetworkNamespace(const std::function<void()>& work) {
  bool made = false;
  std::thread([&] {
    made = ::unshare(CLONE_NEWNET) == 0;
    if (made) work();
  }).join();
  return made;
}

int displayNumber(const std::string& display) { return std::atoi(display.c_str() + 1); }

}  // namespace

// A busy machine running many tests at once: every core busy, and other test programs starting
// X servers of their own, each in a network namespace of its own. The program reaches its
// display from a namespace of its own too (as in the whole-road test), so only through the
// display's socket file. A window's capture and the display's still start, and show that
// display: the window's grey and the screen's white, not another server's black (or "window is
// gone", or "cannot open the X display"), while the other servers run and after they ended.
TEST(X11CaptureOnABusyMachine, WindowAndDisplayCapturesStartWhileOtherServersComeAndGo) {
  BusyCores busy;
  testsupport::XvfbServer server(640, 480);
  KORVIA_REQUIRE_XVFB(server);
  testsupport::X11TestDisplay x(server.display());
  ASSERT_TRUE(x.get());
  x.fill(x.root(), 0, 0, 640, 480, 0xffffff);
  testsupport::X11TestWindow window(x, 100, 100, 160, 120, "Shared");
  window.map();
  window.fill(0x808080);

  // The program's view of the display, as its picker lists it, made once.
  std::shared_ptr<capture::CaptureProvider> provider;
  if (!inOwnNetworkNamespace(
          [&] { provider = capture::createX11CaptureProvider(server.display()); }))
    GTEST_SKIP() << "no network namespace can be made here (root needed)";
  ASSERT_TRUE(provider);
  auto info = provider->windowInfo(uint32_t(window.id()));
  ASSERT_TRUE(info);
  const std::pair<ContentFilter, std::pair<int, int>> sources[] = {
      {{ContentFilter::Kind::Window, {}, *info, {}}, {120, 130}},
      {{ContentFilter::Kind::Display, *provider->mainDisplay(), {}, {}}, {230, 240}},
  };
  auto queue = foundation::DispatchQueue::serial("cap-busy");
  // Each capture connects anew, from a namespace of its own.
  auto captureBoth = [&](const char* when) {
    SCOPED_TRACE(when);
    inOwnNetworkNamespace([&] {
      for (const auto& [filter, luma] : sources) {
        const int low = luma.first, high = luma.second;
        Collector c;
        auto s = provider->createStream(filter, {160, 120, 0.01, 3, false}, &c, queue);
        std::promise<std::optional<foundation::Error>> started;
        s->startCapture([&](auto e) { started.set_value(e); });
        auto err = started.get_future().get();
        EXPECT_FALSE(err) << err->message;
        if (!err) {
          // A bound for a failing run only: on a busy machine the pictures come when they come.
          EXPECT_TRUE(c.waitFor([&] { return c.sawCentreLuma(low, high); }, 120s))
              << (filter.kind == ContentFilter::Kind::Window ? "window" : "display");
        }
        s->stopCapture(nullptr);
      }
    });
  };

  captureBoth("alone");
  // Other programs' servers, started one after another in one namespace, until one takes a
  // number above this display's (or this very one).
  std::vector<std::unique_ptr<testsupport::XvfbServer>> others;
  ASSERT_TRUE(inOwnNetworkNamespace([&] {
    while (others.size() <= size_t(displayNumber(server.display()))) {
      others.push_back(std::make_unique<testsupport::XvfbServer>(320, 240));
      if (!others.back()->started() ||
          displayNumber(others.back()->display()) >= displayNumber(server.display()))
        break;
    }
  }));
  ASSERT_TRUE(!others.empty() && others.back()->started());
  EXPECT_NE(others.back()->display(), server.display());
  captureBoth("while other servers run");
  others.clear();
  captureBoth("after they ended");
}

// A local display's socket is where a busy server is waited for; a remote or malformed name is
// never waited for, and neither is a local server that is not there: no socket file, or one
// that a server which ended left behind, where nothing listens.
TEST(X11Open, OnlyALocalServerThatIsThereIsWaitedFor) {
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {":1", "/tmp/.X11-unix/X1"},      {":12.0", "/tmp/.X11-unix/X12"},
      {"unix:3", "/tmp/.X11-unix/X3"},  {"remote:1", std::nullopt},
      {"localhost:10.0", std::nullopt}, {":x", std::nullopt},
      {"no-colon", std::nullopt},       {":", std::nullopt},
  };
  for (const auto& [name, path] : names) {
    auto socket = capture::x11SocketPath(name);
    EXPECT_EQ(socket ? std::optional<std::string>(socket->string()) : std::nullopt, path) << name;
  }
  EXPECT_EQ(capture::openX11Display(":987"), nullptr);

  const auto folder =
      std::filesystem::temp_directory_path() / ("korvia-x11-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto bound = [&](const char* name, bool listen) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / name).c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
  };
  const int listening = bound("listening", true);
  ::close(bound("left-behind", false));
  EXPECT_TRUE(capture::x11SocketListens(folder / "listening"));
  EXPECT_FALSE(capture::x11SocketListens(folder / "left-behind"));
  EXPECT_FALSE(capture::x11SocketListens(folder / "none"));
  ::close(listening);
  std::filesystem::remove_all(folder);
}
