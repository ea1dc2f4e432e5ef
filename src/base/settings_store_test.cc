#include "src/base/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
