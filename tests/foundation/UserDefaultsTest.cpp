#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

using namespace foundation;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("korvia-ud-" + std::to_string(getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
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

TEST(UserDefaults, ValuesSurviveAProcessRestart) {
  TempDir dir;
  fs::path file = dir.path / "defaults.json";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto d = UserDefaults::atPath(file);
    d->setString("KorviaMacClientName", "Meeting Mac");
    d->setData("blob", {9, 8, 7});
    d->setString("gone", "soon");
    // Several keys in one write, one of them removed.
    d->setObjects({{"pinIP", "10.0.0.7"}, {"pinName", "Hall"}, {"gone", nullptr}});
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  auto d = UserDefaults::atPath(file);
  EXPECT_FALSE(d->loadError());
  EXPECT_EQ(d->stringForKey("KorviaMacClientName"), "Meeting Mac");
  EXPECT_EQ(d->dataForKey("blob"), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(d->stringForKey("pinIP"), "10.0.0.7");
  EXPECT_EQ(d->stringForKey("pinName"), "Hall");
  EXPECT_FALSE(d->hasKey("gone"));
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

TEST(Paths, FoldersLiveUnderTheOverriddenHome) {
  TempDir dir;
  setenv("KORVIA_HOME", dir.path.c_str(), 1);
  EXPECT_EQ(Paths::configDir(), dir.path / ".config/Korvia");
  EXPECT_TRUE(fs::is_directory(Paths::cachesFolder()));
  EXPECT_EQ(Paths::cachesFolder().parent_path(), Paths::cacheDir());
  EXPECT_EQ(Paths::logsFolder(), dir.path / ".local/state/Korvia/Logs/Korvia");
  unsetenv("KORVIA_HOME");
}
