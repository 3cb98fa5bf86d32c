/*
 * These tests check which windows are offered for sharing, how large a thumbnail comes out, and
 * which picture a preview source delivers. A fake capture provider answers each kind of snapshot
 * with a solid picture of its own shade, so the first byte of a result tells which route was
 * taken: 200 for the whole display, 150 with windows left out, 100 beneath a window, 90 for a
 * single window. The fixture shares that provider and an environment with the sources, and a test
 * overrides the system version before it asks the factory, because the version decides the route.
 * Most requests are awaited by running the main loop until the answer arrives.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cast/preview/KRScreenPreviewSource.h"
#include "cast/preview/KRScreenPreviewSourceCG.h"
#include "cast/preview/KRScreenPreviewSourceSCK.h"
#include "cast/preview/ShareableWindowFilter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using capture::WindowInfo;

// Differs from the default pid of 100 in win(), so a window belongs to this application only where
// a test passes this value.
constexpr int kOwnPid = 4242;

// Builds a window that passes the filter by default: on screen, of normal type, owned by another
// process. An off-screen window is also marked minimized, so the two flags never contradict each
// other.
WindowInfo win(uint32_t id, std::string app, std::string title, double w, double h, int pid = 100,
               bool onScreen = true, std::string type = "normal") {
  WindowInfo i;
  i.id = id;
  i.appId = app;
  // The name differs from the id ("Gedit" gives "Gedit app"), so a test can tell which of the two
  // ended up in a result.
  i.appName = app.empty() ? "" : app + " app";
  i.title = std::move(title);
  i.pid = pid;
  i.frame = {10, 10, w, h};
  i.onScreen = onScreen;
  i.minimized = !onScreen;
  i.windowType = std::move(type);
  return i;
}

// The size limit is inclusive: 100 by 100 is offered, while 99 on either side is refused.
// GoldenDict is excused from having a title and from being on screen, but its last two rows show
// that the size and the window type still count.
TEST(ShareableWindowFilterTest, Table) {
  struct Row {
    const char* what;
    WindowInfo w;
    bool offered;
  } rows[] = {
      {"ordinary window", win(1, "Gedit", "notes.txt", 800, 600), true},
      {"exactly 100x100", win(2, "Gedit", "small", 100, 100), true},
      {"99 wide", win(3, "Gedit", "narrow", 99, 600), false},
      {"99 tall", win(4, "Gedit", "flat", 600, 99), false},
      {"our own window", win(5, "Korvia", "Korvia", 800, 600, kOwnPid), false},
      {"dock class", win(6, "Plank", "Plank", 800, 100), false},
      {"panel class", win(7, "Xfce4-panel", "panel", 1920, 200), false},
      {"untitled", win(8, "Gedit", "", 800, 600), false},
      {"off screen", win(9, "Gedit", "hidden", 800, 600, 100, false), false},
      {"dialog layer 0", win(10, "Gimp", "Export", 400, 300, 100, true, "dialog"), true},
      {"utility layer 3", win(11, "Gimp", "Tools", 400, 300, 100, true, "utility"), true},
      {"toolbar layer 3", win(18, "Gimp", "Brushes", 400, 300, 100, true, "toolbar"), true},
      {"unknown type: ordinary",
       win(19, "Kate", "notes", 400, 300, 100, true, "_kde_net_wm_window_type_override"), true},
      {"notification layer", win(20, "Dunst", "Mail", 400, 300, 100, true, "notification"), false},
      {"splash layer", win(21, "Gimp", "GIMP Startup", 400, 300, 100, true, "splash"), false},
      {"dock type: layer 20", win(12, "Anything", "bar", 800, 600, 100, true, "dock"), false},
      {"desktop type: negative layer",
       win(13, "Nautilus", "Desktop", 800, 600, 100, true, "desktop"), false},
      {"pop-up menu layer", win(14, "Gedit", "menu", 300, 300, 100, true, "popup_menu"), false},
      {"dictionary untitled and off screen", win(15, "GoldenDict", "", 300, 200, 100, false), true},
      {"dictionary too small", win(16, "GoldenDict", "", 99, 200, 100, false), false},
      {"dictionary in a high layer", win(17, "GoldenDict", "", 300, 200, 100, false, "tooltip"),
       false},
  };
  for (const auto& r : rows) {
    // A failed row does not end the loop, and its text in the message tells which one it was.
    EXPECT_EQ(cast::isShareableCandidate(r.w, kOwnPid), r.offered) << r.what;
  }
}

// Windows 1, 2 and 7 share application and title, with areas 60000, 120000 and 90000, so only
// window 2 stays. Seven windows in four groups give four results, here in the order 2, 3, 5, 6.
TEST(ShareableWindowFilterTest, LargestOfSameApplicationAndTitleFirstOfEqual) {
  std::vector<WindowInfo> list = {
      win(1, "Gedit", "doc", 200, 300),    win(2, "Gedit", "doc", 400, 300),
      win(3, "Firefox", "page", 500, 500), win(4, "Firefox", "page", 500, 500),
      win(5, "Gedit", "other", 200, 200),  win(6, "Gimp", "doc", 200, 200),
      win(7, "Gedit", "doc", 300, 300),
  };
  auto out = cast::shareableWindows(list, kOwnPid);
  ASSERT_EQ(out.size(), 4u);
  // The last field is the area, 400 x 300 = 120000.
  EXPECT_EQ(out[0], (cast::WindowDescription{2, "doc", "Gedit app", "Gedit", 120000}));
  EXPECT_EQ(out[1].windowID, 3u);  // equal areas: the first listed
  EXPECT_EQ(out[2].windowID, 5u);
  EXPECT_EQ(out[3].windowID, 6u);  // same title, another application
}

// Window a keeps its application id "X" when its name is cleared, so getting "Title" shows that
// the id is not used as a substitute for the name.
TEST(ShareableWindowFilterTest, OwnerNameFallsBackToTitleThenEmpty) {
  auto a = win(1, "X", "Title", 200, 200);
  a.appName = "";
  // Has to be the dictionary application: any other untitled window would be filtered out before
  // its owner name mattered.
  auto b = win(2, "GoldenDict", "", 200, 200);
  b.appName = "";
  auto out = cast::shareableWindows({a, b}, kOwnPid);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ownerName, "Title");
  EXPECT_EQ(out[1].ownerName, "");
}

// A limit of 0 or less means no limit. Otherwise the longer side is brought down to the limit and
// the other follows: 1920x1080 at 480 is scaled by 0.25 to 480x270. For 10000x10 at 300 the height
// would be 0.3, which is held at 1 because a picture needs at least one row.
TEST(ThumbnailSizeTest, ScreenshotSizeNeverEnlargesAndKeepsSidesAtLeastOne) {
  using S = cast::KRScreenPreviewSourceSCK;
  struct Row {
    int w, h;
    double m;
    std::pair<int, int> out;
  } rows[] = {
      {1920, 1080, 0, {1920, 1080}}, {1920, 1080, -5, {1920, 1080}}, {1920, 1080, 480, {480, 270}},
      {1080, 1920, 480, {270, 480}}, {640, 480, 4000, {640, 480}},   {1920, 10, 200, {200, 1}},
      {1920, 20, 192, {192, 2}},     {1920, 14, 192, {192, 1}},      {10000, 10, 300, {300, 1}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(S::screenshotSize(r.w, r.h, r.m), r.out) << r.w << "x" << r.h << " max " << r.m;
  }
}

// The arguments after the content are the requested id and the main display's id. In the last call
// neither 99 nor 98 is listed, so the first entry, 7, is taken even though 8 is the one flagged
// true.
TEST(ThumbnailSizeTest, ChooseDisplayRequestedElseMainElseFirst) {
  capture::ShareableContent c;
  c.displays = {{7, "a", {}, false}, {8, "b", {}, true}};
  using S = cast::KRScreenPreviewSourceSCK;
  EXPECT_EQ(S::chooseDisplay(c, 7, 8)->id, 7u);
  EXPECT_EQ(S::chooseDisplay(c, 99, 8)->id, 8u);
  EXPECT_EQ(S::chooseDisplay(c, 99, 98)->id, 7u);
}

// A provider whose snapshots are solid pictures of a known size.
class PictureProvider final : public capture::CaptureProvider {
 public:
  // One display, 11, and no windows; tests fill in the windows they need. mainDisplay() takes the
  // front entry, so the display list must not become empty.
  capture::ShareableContent content{{{11, "main", {0, 0, 1280, 720}, true}}, {}};
  // While set, requests for shareable content answer with this error instead of the content.
  std::optional<foundation::Error> contentError;

  void getShareableContent(capture::ShareableContentHandler handler) override {
    // Both are copied before the thread starts. The detached thread then touches no member, so the
    // test may change the content or drop the provider while an answer is still on its way.
    auto c = content;
    auto e = contentError;
    // Answers from another thread, as the server connection does.
    std::thread([handler, c, e] {
      // The handler gets either the content or the error, never both.
      if (e)
        handler(std::nullopt, e);
      else
        handler(c, std::nullopt);
    }).detach();
  }
  // Hands out no stream, so a picture in these tests can only come from the snapshot methods.
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter&, const capture::StreamConfiguration&,
      capture::CaptureStreamDelegate*, std::shared_ptr<foundation::DispatchQueue>) override {
    return nullptr;
  }
  std::optional<WindowInfo> windowInfo(uint32_t) override { return std::nullopt; }
  std::optional<capture::DisplayInfo> mainDisplay() override { return content.displays.front(); }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t id) override {
    // Only display 11 can be pictured; an unknown id gives nothing, which is what the test with id
    // 99 relies on.
    if (id != 11) return std::nullopt;
    return media::RgbaImage{1280, 720, std::vector<uint8_t>(1280 * 720 * 4, 200)};
  }
  // Pictures without this application's windows, and beneath window 7 (any other window
  // cannot be pictured that way); each of its own shade.
  std::optional<media::RgbaImage> snapshotDisplayExcluding(
      uint32_t id, const capture::WindowExclusion& exclusion) override {
    {
      // The request may arrive on another thread than the one on which the test reads the record.
      // It is recorded before the id is checked, so a refused request leaves its trace too.
      std::lock_guard lock(mutex);
      excluded = exclusion;
    }
    if (id != 11) return std::nullopt;
    auto [w, h] = excludingSize;
    return media::RgbaImage{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 150)};
  }
  // Size of the picture with windows left out. A test can set it apart from the display's 1280x720
  // to get a picture that does not fit the size asked for.
  std::pair<int, int> excludingSize{1280, 720};
  std::optional<media::RgbaImage> snapshotDisplayBelowWindow(uint32_t id,
                                                             uint32_t windowId) override {
    if (id != 11 || windowId != 7) return std::nullopt;
    return media::RgbaImage{1280, 720, std::vector<uint8_t>(1280 * 720 * 4, 100)};
  }
  std::mutex mutex;
  // The exclusion of the latest request, empty until there was one. Read it with the mutex held.
  std::optional<capture::WindowExclusion> excluded;

  // Only window 5 can be pictured, at 300x100.
  std::optional<media::RgbaImage> snapshotWindow(uint32_t id) override {
    if (id != 5) return std::nullopt;
    return media::RgbaImage{300, 100, std::vector<uint8_t>(300 * 100 * 4, 90)};
  }
};

class PreviewSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.capture = provider_;
    env_.ownPid = kOwnPid;
    // Both functions read the fixture's members at each call, so a test can change the values
    // after the environment has been passed on.
    env_.castSourceType = [this] { return sourceType_; };
    env_.virtualDisplayId = [this] { return virtualId_; };
  }
  // The override is static and would otherwise carry over into the next test.
  void TearDown() override { foundation::ProcessInfo::overrideOSVersion(std::nullopt); }
  // Waits on the main queue for a result and checks it arrived there.
  template <class T>
  T await(const std::function<void(std::function<void(T)>)>& call) {
    // For thumbnails T is itself an optional, so there are two levels: the outer one says that an
    // answer came, the inner one whether it holds a picture. A request that answers with nothing
    // therefore ends the wait at once instead of running into the time limit.
    std::optional<T> result;
    bool onMain = false;
    call([&](T v) {
      onMain = foundation::DispatchQueue::main().isMainThread();
      result = std::move(v);
    });
    // The answer is delivered on the main queue, which this thread has to run itself. After 5
    // seconds without one the check fails and the caller gets an empty T, so callers test the
    // result before using it.
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return result.has_value(); }, 5s));
    EXPECT_TRUE(onMain);
    return result.value_or(T{});
  }
  // The environment points to this same object, so a change a test makes here applies to the next
  // request.
  std::shared_ptr<PictureProvider> provider_ = std::make_shared<PictureProvider>();
  cast::PreviewSourceEnvironment env_;
  int sourceType_ = 0;
  uint32_t virtualId_ = 0;
};

TEST_F(PreviewSourceTest, DisplayThumbnailsLeaveOutThisApplicationsWindows) {
  provider_->content.windows = {win(5, "Gedit", "doc", 300, 100),
                                win(6, "Korvia", "Korvia", 800, 600, kOwnPid),
                                win(9, "Korvia", "Settings", 400, 300, kOwnPid)};
  uint32_t mainWindow = 0;
  // Captured by reference, so the loop below can change the main window between requests.
  env_.mainWindowId = [&] { return mainWindow; };
  using Img = std::optional<media::RgbaImage>;
  // Reduces a thumbnail to its first byte, which scaling a solid picture leaves unchanged; -1
  // stands for no picture.
  auto shade = [&](cast::KRScreenPreviewSource& source) {
    auto img =
        await<Img>([&](auto done) { source.captureMainDisplayPreviewWithMaxPixelSize(64, done); });
    return img ? int(img->pixels[0]) : -1;
  };

  // The shareable-content path leaves out every window of this process.
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{14, 0, 0});
  auto sck = std::make_shared<cast::KRScreenPreviewSourceSCK>(env_);
  EXPECT_EQ(shade(*sck), 150);
  {
    std::lock_guard lock(provider_->mutex);
    ASSERT_TRUE(provider_->excluded);
    // Windows 6 and 9 carry this process's pid, while 5 belongs to Gedit and stays in the picture.
    // The pid is handed over as well as the list.
    EXPECT_EQ(provider_->excluded->windows, (std::vector<uint32_t>{6, 9}));
    EXPECT_EQ(provider_->excluded->ownerPid, kOwnPid);
  }

  // The plain path shows what lies beneath the main window, else the whole display; so does
  // the shareable-content source below 14.
  struct Row {
    int osMajor;
    uint32_t mainWindow;
    int shade;
  } rows[] = {
      {12, 0, 200},  // no main window: the whole display
      {12, 7, 100},  // beneath the main window
      {12, 8, 200},  // that picture fails: the whole display
      {13, 7, 100},
  };
  for (const auto& r : rows) {
    // Has to come before the factory call, which chooses the source by version. Version 12.0 gives
    // the plain source; 13 gives the shareable-content source, which still uses the plain picture.
    foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{r.osMajor, 0, 0});
    mainWindow = r.mainWindow;
    auto source = cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_);
    EXPECT_EQ(shade(*source), r.shade) << r.osMajor << " main window " << r.mainWindow;
  }
}

TEST_F(PreviewSourceTest, ShareableContentSourceServesHoweverItIsHeldAndAfterItIsDropped) {
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{14, 0, 0});
  using Img = std::optional<media::RgbaImage>;
  {
    // Not held by a shared pointer at all.
    cast::KRScreenPreviewSourceSCK onStack(env_);
    auto img =
        await<Img>([&](auto done) { onStack.captureMainDisplayPreviewWithMaxPixelSize(64, done); });
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels[0], 150);
  }
  // Dropped before the shareable content answers; that request falls back and still answers.
  provider_->contentError = foundation::Error{"x", 1, "denied"};
  Img img;
  // Kept apart from img, because an empty img could also be an answer.
  bool answered = false;
  // Nothing keeps the source: the temporary goes away at the end of this statement, before the
  // main loop runs and can deliver the answer. The request must therefore carry what it needs by
  // itself.
  cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_)
      ->captureMainDisplayPreviewWithMaxPixelSize(64, [&](Img i) {
        img = std::move(i);
        answered = true;
      });
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return answered; }, 5s));
  ASSERT_TRUE(img);
  // The shade of the whole display: with the content denied, the plain picture takes its place.
  EXPECT_EQ(img->pixels[0], 200);
}

TEST_F(PreviewSourceTest, AScreenshotThatCannotBeSizedFallsBackToThePlainPicture) {
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{14, 0, 0});
  // Too wide for the scaler to bring down to the 1 x 1 the display's size asks for.
  provider_->excludingSize = {32768, 1};
  auto source = cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_);
  using Img = std::optional<media::RgbaImage>;
  // A limit of 1 turns 1280x720 into 1 by 0.56, and the height is held at 1.
  auto img =
      await<Img>([&](auto done) { source->captureMainDisplayPreviewWithMaxPixelSize(1, done); });
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1);
  EXPECT_EQ(img->height, 1);
  EXPECT_NEAR(img->pixels[0], 200, 5);  // the whole display, brought down to one pixel
}

TEST_F(PreviewSourceTest, LiveEnvironmentAsksTheApplicationForItsMainWindowOnEachRequest) {
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{12, 0, 0});
  // The source is made from this environment while no main window is known. The 100 further down
  // shows that the id is looked up at each request and not stored when the source is made.
  auto env = cast::PreviewSourceEnvironment::live(provider_);
  auto source = cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env);
  using Img = std::optional<media::RgbaImage>;
  auto shade = [&] {
    auto img =
        await<Img>([&](auto done) { source->captureMainDisplayPreviewWithMaxPixelSize(64, done); });
    return img ? int(img->pixels[0]) : -1;
  };
  EXPECT_EQ(shade(), 200) << "no main window reported: the whole display";
  // Filled in after the source was made, as the application does at start-up.
  cast::PreviewSourceEnvironment::setMainWindowIdSource([] { return uint32_t(7); });
  EXPECT_EQ(shade(), 100) << "beneath the main window";
  // The function is set for the whole process, so it is taken away again; the last check shows
  // that the whole display returns.
  cast::PreviewSourceEnvironment::setMainWindowIdSource(nullptr);
  EXPECT_EQ(shade(), 200);
}

// The border lies between 12.2 and 12.3, so the minor version counts. Which class is made is a
// separate matter from which picture it takes: the shareable-content route starts only at 14.
TEST_F(PreviewSourceTest, FactoryFollowsTheSystemVersion) {
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{12, 2, 0});
  EXPECT_TRUE(std::dynamic_pointer_cast<cast::KRScreenPreviewSourceCG>(
      cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_)));
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{12, 3, 0});
  EXPECT_TRUE(std::dynamic_pointer_cast<cast::KRScreenPreviewSourceSCK>(
      cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_)));
}

TEST_F(PreviewSourceTest, DisplayThumbnailsOnTheMainQueueAtTheAskedSize) {
  // One version for each route: the plain source, the shareable-content source using the plain
  // picture, and the shareable-content source using its own.
  for (auto version : {foundation::OSVersion{12, 0, 0}, foundation::OSVersion{13, 0, 0},
                       foundation::OSVersion{15, 0, 0}}) {
    foundation::ProcessInfo::overrideOSVersion(version);
    auto source = cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env_);
    using Img = std::optional<media::RgbaImage>;
    auto img = await<Img>(
        [&](auto done) { source->captureMainDisplayPreviewWithMaxPixelSize(320, done); });
    ASSERT_TRUE(img) << version.major;
    EXPECT_EQ(img->width, 320);
    // 320 / 1280 = 0.25, and 720 x 0.25 = 180.
    EXPECT_EQ(img->height, 180);
    // Never enlarged; 0 keeps the full size.
    img =
        await<Img>([&](auto done) { source->captureMainDisplayPreviewWithMaxPixelSize(0, done); });
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1280);
    img = await<Img>(
        [&](auto done) { source->captureMainDisplayPreviewWithMaxPixelSize(5000, done); });
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1280);
    // An unknown display id still pictures the main display on the shareable-content path;
    // the plain path has nothing to show.
    img = await<Img>([&](auto done) { source->captureDisplayPreviewWithDisplayID(99, 100, done); });
    // From 14 on, the display is chosen from the listed ones and falls back to the main display.
    // Below that, id 99 goes to the snapshot as it is and gives nothing.
    EXPECT_EQ(img.has_value(), version.major >= 14);
    source->invalidate();
  }
}

// Takes both source type 1 and a virtual display id other than 0 to select the extended display.
// Either one alone leaves the main display, 11: first type 1 with id 0, at the end type 0 with id
// 33.
TEST_F(PreviewSourceTest, CastTargetIsTheExtendedDisplayOnlyWhenKnown) {
  sourceType_ = 1;
  virtualId_ = 0;
  EXPECT_EQ(cast::KRScreenPreviewSourceCG::castTargetDisplayId(env_), 11u);
  virtualId_ = 33;
  EXPECT_EQ(cast::KRScreenPreviewSourceCG::castTargetDisplayId(env_), 33u);
  sourceType_ = 0;
  EXPECT_EQ(cast::KRScreenPreviewSourceCG::castTargetDisplayId(env_), 11u);
}

TEST_F(PreviewSourceTest, WindowListAndWindowThumbnails) {
  provider_->content.windows = {win(5, "Gedit", "doc", 300, 100),
                                win(6, "Korvia", "Korvia", 800, 600, kOwnPid)};
  cast::KRScreenPreviewSourceSCK sck(env_);
  using List = std::vector<cast::WindowDescription>;
  auto list = await<List>([&](auto done) { sck.fetchShareableWindowsWithCompletion(done); });
  // Window 6 belongs to this process and is left out.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].windowID, 5u);

  using Img = std::optional<media::RgbaImage>;
  auto img = await<Img>([&](auto done) { sck.captureWindowPreviewWithWindowID(5, 150, done); });
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 150);
  // 300x100 limited to 150 is halved on both sides.
  EXPECT_EQ(img->height, 50);
  // No window 77 exists; the completion is still called, with an empty picture.
  img = await<Img>([&](auto done) { sck.captureWindowPreviewWithWindowID(77, 150, done); });
  EXPECT_FALSE(img);

  provider_->contentError = foundation::Error{"x", 1, "denied"};
  list = await<List>([&](auto done) { sck.fetchShareableWindowsWithCompletion(done); });
  // The completion has no way to pass an error on, so a denied request looks the same as having no
  // windows to offer.
  EXPECT_TRUE(list.empty());
}

// Runs no main loop between the requests and the checks, so both completions must be called before
// the methods return. Each flag becomes true only if its answer came and was empty.
TEST_F(PreviewSourceTest, PlainSourceAnswersWindowRequestsAtOnce) {
  cast::KRScreenPreviewSourceCG cg(env_);
  bool listed = false, pictured = false;
  cg.fetchShareableWindowsWithCompletion([&](auto list) { listed = list.empty(); });
  cg.captureWindowPreviewWithWindowID(5, 100, [&](auto img) { pictured = !img; });
  EXPECT_TRUE(listed);
  EXPECT_TRUE(pictured);
}

}  // namespace
