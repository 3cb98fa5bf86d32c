#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

extern char** environ;

using namespace foundation;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("korvia-ud-" + std::to_string(getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

UserDefaults::Json fileContents(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return UserDefaults::Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Holds a store's writer at the start of every write (its snapshot taken, the disk not yet
// touched) until released. The hold gives up after 10 s, so a store that wrote on the caller's
// thread fails the test instead of hanging it. Declared before the store it holds, it outlives
// the store's last write.
class HeldWriter {
 public:
  void attach(UserDefaults& defaults) {
    defaults.setBeforeWriteForTesting([this] { hold(); });
  }
  bool waitForWrite() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::thread::id firstWriter() const {
    std::lock_guard lock(mutex_);
    return firstWriter_;
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    if (writes_++ == 0) firstWriter_ = std::this_thread::get_id();
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int writes_ = 0;
  bool released_ = false;
  std::thread::id firstWriter_;
};
}  // namespace

TEST(UserDefaults, TypedValuesAndConversions) {
  auto d = UserDefaults::inMemory();
  d->setString("name", "Room 1");
  d->setInteger("count", 42);
  d->setBool("flag", true);
  d->setDouble("ratio", 1.5);
  d->setData("blob", {0, 1, 2, 255, 254});
  d->setObject("list", {1, "two"});
  d->setObject("dict", {{"a", 1}});
  d->setString("numeric", "17");
  d->setString("yes", "YES");

  EXPECT_EQ(d->stringForKey("name"), "Room 1");
  EXPECT_EQ(d->integerForKey("count"), 42);
  EXPECT_EQ(d->stringForKey("count"), "42");
  EXPECT_TRUE(d->boolForKey("flag"));
  EXPECT_DOUBLE_EQ(d->doubleForKey("ratio"), 1.5);
  EXPECT_EQ(d->dataForKey("blob"), (std::vector<uint8_t>{0, 1, 2, 255, 254}));
  EXPECT_EQ(d->arrayForKey("list")->size(), 2u);
  EXPECT_EQ((*d->dictionaryForKey("dict"))["a"], 1);
  EXPECT_FALSE(d->dictionaryForKey("blob"));  // data is not a dictionary
  EXPECT_EQ(d->integerForKey("numeric"), 17);
  EXPECT_TRUE(d->boolForKey("yes"));
  EXPECT_FALSE(d->stringForKey("missing"));
  EXPECT_EQ(d->integerForKey("missing"), 0);
  EXPECT_FALSE(d->boolForKey("name"));
}

TEST(UserDefaults, RegisteredDefaultsAnswerUntilSetAndAreNotStored) {
  auto d = UserDefaults::inMemory();
  d->registerDefaults({{"kTouchBackKey", "1"}});
  EXPECT_EQ(d->stringForKey("kTouchBackKey"), "1");
  EXPECT_FALSE(d->storedValues().contains("kTouchBackKey"));
  d->setString("kTouchBackKey", "0");
  EXPECT_EQ(d->stringForKey("kTouchBackKey"), "0");
  d->removeObject("kTouchBackKey");
  EXPECT_EQ(d->stringForKey("kTouchBackKey"), "1");
}

namespace {
constexpr const char* kChildFile = "KORVIA_DEFAULTS_CHILD_FILE";
constexpr const char* kChildEnd = "KORVIA_DEFAULTS_CHILD_END";

// This test program started again to run UserDefaultsChild.DISABLED_SetAndEnd alone; its exit
// status, or -1.
int runChild(const fs::path& file, const std::string& end) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back(std::string(kChildFile) + "=" + file.string());
  envs.push_back(std::string(kChildEnd) + "=" + end);
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=UserDefaultsChild.DISABLED_SetAndEnd",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
}  // namespace

// Only ever run by ValuesSurviveAProcessRestart, in a process of its own (a fork of the test
// program would carry its threads' state along).
TEST(UserDefaultsChild, DISABLED_SetAndEnd) {
  const char* file = std::getenv(kChildFile);
  const char* end = std::getenv(kChildEnd);
  if (!file || !end) GTEST_SKIP() << "started only by ValuesSurviveAProcessRestart";
  auto d = UserDefaults::atPath(file);
  d->setString("KorviaMacClientName", "Meeting Mac");
  d->setData("blob", {9, 8, 7});
  d->setString("gone", "soon");
  // Several keys in one write, one of them removed.
  d->setObjects({{"pinIP", "10.0.0.7"}, {"pinName", "Hall"}, {"gone", nullptr}});
  if (std::string(end) == "flush") {
    if (!d->flush()) std::_Exit(1);
  } else {
    d.reset();
  }
  // No static of the program ends: only what the store promised is on disk.
  std::_Exit(0);
}

TEST(UserDefaults, ValuesSurviveAProcessRestart) {
  // The process ends as the program's quit ends it (a flush), or once the store has ended.
  for (const char* end : {"flush", "store ended"}) {
    SCOPED_TRACE(end);
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    ASSERT_EQ(runChild(file, end), 0);
    auto d = UserDefaults::atPath(file);
    EXPECT_FALSE(d->loadError());
    EXPECT_EQ(d->stringForKey("KorviaMacClientName"), "Meeting Mac");
    EXPECT_EQ(d->dataForKey("blob"), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(d->stringForKey("pinIP"), "10.0.0.7");
    EXPECT_EQ(d->stringForKey("pinName"), "Hall");
    EXPECT_FALSE(d->hasKey("gone"));
  }
}

// A change is in memory when the call returns; the disk is the writer's business. A store
// opened on the file meanwhile (a restart within the process, as tests do it) waits for the
// write, and synchronize() waits for a write of its own.
TEST(UserDefaults, AChangeDoesNotWaitForTheDisk) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  HeldWriter held;
  auto d = UserDefaults::atPath(file);
  held.attach(*d);

  d->setString("KorviaMacClientName", "Meeting Mac");
  ASSERT_TRUE(held.waitForWrite());
  EXPECT_NE(held.firstWriter(), std::this_thread::get_id());
  EXPECT_EQ(d->stringForKey("KorviaMacClientName"), "Meeting Mac");
  EXPECT_FALSE(fs::exists(file)) << "the change was written before the writer got to it";

  std::promise<void> opening;
  std::shared_ptr<UserDefaults> reopened;
  std::thread opener([&] {
    opening.set_value();
    reopened = UserDefaults::atPath(file);
  });
  opening.get_future().wait();
  held.release();
  opener.join();
  EXPECT_EQ(reopened->stringForKey("KorviaMacClientName"), "Meeting Mac");

  d->setInteger("count", 3);
  EXPECT_TRUE(d->synchronize());
  EXPECT_EQ(fileContents(file).value("count", 0), 3);
  EXPECT_EQ(UserDefaults::atPath(file)->integerForKey("count"), 3);
}

// Changes made while a write is under way are covered by one more write, of the newest values,
// whichever threads made them.
TEST(UserDefaults, ChangesDuringAWriteShareOneWriteOfTheNewestValues) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  HeldWriter held;
  auto d = UserDefaults::atPath(file);
  held.attach(*d);
  d->setString("first", "x");
  ASSERT_TRUE(held.waitForWrite());

  constexpr int kThreads = 4, kChanges = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&d, t] {
      const std::string key = "thread" + std::to_string(t);
      for (int i = 1; i <= kChanges; ++i) {
        d->setInteger(key, i);
        d->setObjects(
            {{key + "-pair", {t, i}},
             {key + "-gone", i == kChanges ? UserDefaults::Json() : UserDefaults::Json("x")}});
      }
    });
  }
  for (auto& t : threads) t.join();
  held.release();
  EXPECT_TRUE(d->flush());

  EXPECT_EQ(held.writes(), 2);
  const auto onDisk = fileContents(file);
  EXPECT_EQ(onDisk, d->storedValues());
  for (int t = 0; t < kThreads; ++t) {
    const std::string key = "thread" + std::to_string(t);
    EXPECT_EQ(onDisk.value(key, 0), kChanges) << key;
    EXPECT_EQ(onDisk.value(key + "-pair", UserDefaults::Json()), UserDefaults::Json({t, kChanges}));
    EXPECT_FALSE(onDisk.contains(key + "-gone"));
  }
  EXPECT_EQ(onDisk.value("first", ""), "x");
}

// A file that can't be written: the values stay in memory, the error is logged, and flush()
// and synchronize() say so.
TEST(UserDefaults, AFailedWriteIsLoggedAndReported) {
  TempDir dir;
  std::ofstream(dir.path / "not-a-folder") << "x";
  std::mutex mutex;
  std::vector<std::string> errors;
  const uint64_t sink = addLogSink([&](const LogRecord& r) {
    std::lock_guard lock(mutex);
    if (r.level == LogLevel::Error) errors.push_back(r.message);
  });
  auto d = UserDefaults::atPath(dir.path / "not-a-folder" / "defaults.json");
  d->setString("k", "v");
  EXPECT_EQ(d->stringForKey("k"), "v");
  EXPECT_FALSE(d->flush());
  EXPECT_FALSE(d->synchronize());
  removeLogSink(sink);
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors)
    EXPECT_NE(e.find("cannot write settings to"), std::string::npos) << e;
}

TEST(UserDefaults, CorruptFileIsSetAsideAndReported) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  std::ofstream(file) << "{\"KorviaMacClientName\": \"half";
  auto d = UserDefaults::atPath(file);
  ASSERT_TRUE(d->loadError());
  EXPECT_FALSE(d->stringForKey("KorviaMacClientName"));
  int asideCount = 0;
  for (auto& e : fs::directory_iterator(dir.path)) {
    if (e.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0) {
      ++asideCount;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "{\"KorviaMacClientName\": \"half");
      EXPECT_NE(d->loadError()->message.find(e.path().string()), std::string::npos);
    }
  }
  EXPECT_EQ(asideCount, 1);
  d->setString("k", "v");  // the store goes on working
  EXPECT_EQ(UserDefaults::atPath(file)->stringForKey("k"), "v");
}

// A run killed between writing its temporary file and renaming it left the file behind. The next
// launch removes what ended runs left (and, as nothing of its own is written yet, one under its
// own id); a live writer's file, another file's and the settings themselves stay.
TEST(UserDefaults, TemporaryFilesOfEndedRunsGoAtTheNextLaunch) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  std::ofstream(file) << R"({"KorviaMacClientName": "Meeting Mac"})";
  // A process id that ended: a child that has been waited for.
  pid_t ended = -1;
  char truePath[] = "/bin/true";
  char* trueArgs[] = {truePath, nullptr};
  ASSERT_EQ(posix_spawn(&ended, truePath, nullptr, nullptr, trueArgs, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  // A writer that runs: this test's parent, which outlives the test.
  const pid_t live = getppid();
  auto plant = [&](const std::string& name) {
    std::ofstream(dir.path / name) << R"({"KorviaMacClientName": "half-writt)";
    return dir.path / name;
  };
  const fs::path endedRun = plant("defaults.json.tmp-" + std::to_string(ended));
  const fs::path thisRun = plant("defaults.json.tmp-" + std::to_string(getpid()));
  const fs::path liveRun = plant("defaults.json.tmp-" + std::to_string(live));
  const fs::path otherFile = plant("history.json.tmp-" + std::to_string(ended));
  const fs::path notAnId = plant("defaults.json.tmp-x1");

  auto d = UserDefaults::atPath(file);
  EXPECT_FALSE(fs::exists(endedRun));
  EXPECT_FALSE(fs::exists(thisRun));
  EXPECT_TRUE(fs::exists(liveRun));
  EXPECT_TRUE(fs::exists(otherFile));
  EXPECT_TRUE(fs::exists(notAnId));
  // What was removed is kept for the log, which opens after the settings are read.
  auto removed = d->removedTemporaries();
  std::sort(removed.begin(), removed.end());
  auto expected = std::vector<fs::path>{endedRun, thisRun};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_FALSE(d->loadError());
  EXPECT_EQ(d->stringForKey("KorviaMacClientName"), "Meeting Mac");
}

TEST(Paths, FoldersLiveUnderTheOverriddenHome) {
  TempDir dir;
  setenv("KORVIA_HOME", dir.path.c_str(), 1);
  EXPECT_EQ(Paths::configDir(), dir.path / ".config/Korvia");
  EXPECT_TRUE(fs::is_directory(Paths::cachesFolder()));
  EXPECT_EQ(Paths::cachesFolder().parent_path(), Paths::cacheDir());
  EXPECT_EQ(Paths::logsFolder(), dir.path / ".local/state/Korvia/Logs/Korvia");
  unsetenv("KORVIA_HOME");
}
