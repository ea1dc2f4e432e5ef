#include "src/base/settings_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvel::base {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("settings-" + Uuid::random().string());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

std::string settingsText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// setLater() is for the main loop: a disk that refuses the file neither
// throws into it nor loses the value, which reaches the file once the disk
// takes it again.
TEST_F(SettingsStoreTest, ValuesSetLaterReachTheFileOnceTheDiskTakesThem) {
  // A file where the settings folder should be: every write fails.
  const auto blocker = dir_ / "Corvel";
  std::ofstream(blocker) << "not a folder";
  const auto file = blocker / "settings.json";
  SettingsStore store(file);
  EXPECT_NO_THROW(store.setLater("clientRoom.remembered", Json::array({"a"})));
  EXPECT_EQ(store.get("clientRoom.remembered"), Json::array({"a"}));
  store.flush();  // one attempt, refused
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THROW(store.set("launchMode", "rora"), std::exception);
  std::filesystem::remove(blocker);
  store.flush();  // the writer asks again a second later
  const auto reopened = SettingsStore(file);
  EXPECT_EQ(reopened.get("clientRoom.remembered"), Json::array({"a"}));
  EXPECT_EQ(reopened.getString("launchMode"), "rora");
}

// Writes made now and writes left to the writer overtake each other from
// many threads: the file ends with the values the store holds, never with
// an older picture of them.
TEST_F(SettingsStoreTest, TheFileEndsWithTheNewestValuesWhateverWroteThem) {
  const auto file = dir_ / "Corvel" / "settings.json";
  {
    SettingsStore store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&store, t] {
        for (int i = 0; i < 200; ++i) {
          const auto key = "k" + std::to_string(t);
          if (i % 3 == 0) {
            store.set(key, i);
          } else {
            store.setLater(key, i);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    store.flush();
    Json newest = Json::object();
    for (int t = 0; t < 4; ++t) newest["k" + std::to_string(t)] = 199;
    EXPECT_EQ(parse(settingsText(file)), newest);
    store.setLater("last", true);
  }
  // The store's end waits for what was left to write.
  EXPECT_EQ(SettingsStore(file).getBool("last"), true);
}

TEST_F(SettingsStoreTest, ValuesSurviveAReopen) {
  const auto file = dir_ / "Corvel" / "settings.json";
  {
    SettingsStore store(file);
    EXPECT_FALSE(store.get("launchMode"));
    store.set("launchMode", "rora");
    store.set("compressor", Json{{"threshold", -18.0}});
    store.set("shootParent", "/tmp/x");
    store.remove("shootParent");
  }
  SettingsStore again(file);
  EXPECT_EQ(again.getString("launchMode"), "rora");
  EXPECT_EQ(again.get("compressor"), (Json{{"threshold", -18.0}}));
  EXPECT_FALSE(again.get("shootParent"));
  EXPECT_FALSE(again.getBool("launchMode"));  // another type reads as absent
}

TEST_F(SettingsStoreTest, DamagedFileStartsEmptyAndIsReplacedOnWrite) {
  const auto file = dir_ / "settings.json";
  std::ofstream(file) << "{\"launchMode\": \"ro";
  SettingsStore store(file);
  EXPECT_FALSE(store.get("launchMode"));
  store.set("launchMode", "view");
  EXPECT_EQ(SettingsStore(file).getString("launchMode"), "view");
}

TEST_F(SettingsStoreTest, RefusesNonFiniteValues) {
  SettingsStore store(dir_ / "settings.json");
  EXPECT_THROW(store.set("x", std::nan("")), JsonError);
  EXPECT_FALSE(store.get("x"));
}

TEST_F(SettingsStoreTest, DefaultPathFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
  EXPECT_EQ(SettingsStore::defaultPath(), std::filesystem::path("/some/where/Corvel/settings.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(SettingsStore::defaultPath(), std::filesystem::path("/home/u/.config/Corvel/settings.json"));
  ::setenv("HOME", savedHome.c_str(), 1);
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace corvel::base
