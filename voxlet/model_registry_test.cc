/*
 * Exercises the registry through its public static methods, with addresses compared as whole
 * strings. Since overrides and base address are process-wide, the fixture clears them and the four
 * environment variables before each test. Addresses are only built and parsed, never contacted.
 * The last test runs readers against writers to check the locking.
 */
#include "voxlet/model_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

namespace voxlet {
namespace {

// Tests leave their settings behind, so the reset happens in SetUp. It also shields them from
// proxy or registry variables in the shell that started the run.
class ModelRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"REGISTRY_URL", "MODEL_REGISTRY_URL", "http_proxy", "https_proxy"}) ::unsetenv(v);
    ModelRegistry::resetBaseURL();
    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
  }
};

// Sources are added from the weakest to the strongest without removing earlier ones, so each step
// shows that the new one wins.
TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
  EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::kDefaultOrigin);
  ::setenv("MODEL_REGISTRY_URL", "http://second.test", 1);
  EXPECT_EQ(ModelRegistry::baseURL(), "http://second.test");
  ::setenv("REGISTRY_URL", "http://first.test", 1);
  EXPECT_EQ(ModelRegistry::baseURL(), "http://first.test");
  ModelRegistry::setBaseURL("http://host.test/");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://host.test/");
  // The join does not trim, so the base's trailing slash yields a double slash.
  EXPECT_EQ(ModelRegistry::resolveModel("a/b", "f.bin", "main"), "http://host.test//a/b/resolve/main/f.bin");
}

TEST_F(ModelRegistryTest, LongestOverrideWinsAndOnlyAtFolderBoundaries) {
  ModelRegistry::setRepoOverrides({{"Voxworks/x", "team/x"}, {"Voxworks/x/y", "other/y"}, {"Voxworks/models", "team/models"}});
  // Both "Voxworks/x" and "Voxworks/x/y" match; the longer one wins and "/z" is kept. In the next
  // line "yz" is a different folder, so only the shorter key applies.
  EXPECT_EQ(ModelRegistry::mapRepoPath("Voxworks/x/y/z"), "other/y/z");
  EXPECT_EQ(ModelRegistry::mapRepoPath("Voxworks/x/yz"), "team/x/yz");
  EXPECT_EQ(ModelRegistry::mapRepoPath("Voxworks/xy"), "Voxworks/xy");
  EXPECT_EQ(ModelRegistry::mapRepoPath("Voxworks/models/large"), "team/models/large");
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(ModelRegistry::mapRevision("Voxworks/none", hash), hash);
  ModelRegistry::setRevisionOverrides({{"Voxworks/x", "v2"}});
  // An override on a parent folder also covers the repositories below it, and replaces the default
  // revision entirely.
  EXPECT_EQ(ModelRegistry::mapRevision("Voxworks/x/y", "main"), "v2");
  ModelRegistry::setBaseURL("http://h.test");
  EXPECT_EQ(ModelRegistry::apiModels("Voxworks/x", "tree/main"), "http://h.test/api/models/team/x/tree/main");
  // "ds" has a repository override here, yet the dataset addresses below keep "ds".
  ModelRegistry::setRepoOverrides({{"ds", "mapped"}});
  EXPECT_EQ(ModelRegistry::apiDatasets("ds", "p"), "http://h.test/api/datasets/ds/p");
  EXPECT_EQ(ModelRegistry::resolveDataset("ds", "p"), "http://h.test/datasets/ds/resolve/main/p");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("ds"), "http://h.test/datasets/ds/resolve/main");
}

TEST_F(ModelRegistryTest, UnparseableAddressesAreRefused) {
  // The space makes the host invalid. Setting it succeeds, and the failure comes only when an
  // address is built.
  ModelRegistry::setBaseURL("http://bad host");
  try {
    ModelRegistry::resolveModel("a/b", "c", "main");
    FAIL();
  } catch (const ModelRegistry::Error& e) {
    EXPECT_STREQ(e.what(), "Invalid URL construction: http://bad host/a/b/resolve/main/c");
  }
}

TEST_F(ModelRegistryTest, ProxiesFromTheEnvironment) {
  EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
  ::setenv("https_proxy", "http://proxy.test:3128", 1);
  ::setenv("http_proxy", "http://plain.test", 1);  // no port: refused
  auto settings = ModelRegistry::configureProxySettings();
  ASSERT_TRUE(settings);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(settings->https, (ProxyEndpoint{"proxy.test", 3128}));
  EXPECT_EQ(settings->http, std::nullopt);
}

TEST_F(ModelRegistryTest, ConcurrentReadersAndWritersSeeWholeValues) {
  std::vector<std::thread> threads;
  // Atomic because two reader threads may set it at the same time.
  std::atomic<bool> torn{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &torn] {
      for (int i = 0; i < 2000; ++i) {
        // Threads 0 and 2 write, threads 1 and 3 read.
        if (t % 2 == 0) {
          ModelRegistry::setRepoOverrides({{"a/b", "c/d" + std::to_string(i)}});
          ModelRegistry::setBaseURL("http://h" + std::to_string(i) + ".test");
        } else {
          std::string mapped = ModelRegistry::mapRepoPath("a/b/e");
          // Valid answers are the unmapped path, before the first write, or one starting with
          // "c/d". Anything else means a half-written table was seen.
          if (mapped != "a/b/e" && mapped.rfind("c/d", 0) != 0) torn = true;
          if (ModelRegistry::baseURL().rfind("http", 0) != 0) torn = true;
        }
      }
    });
  }
  // Joining comes first, as the threads hold a reference to torn and the flag is final only once
  // they end.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace voxlet
