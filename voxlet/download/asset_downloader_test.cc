/*
 * Runs the downloader against the fixture's hub and checks both the files on disk and the requests
 * the hub received. The first test covers data mode with skipping; the second reuses one
 * descriptor for a replacement, a 404 and a failing writer. Its steps build on each other, because
 * each changes only some fields.
 */
#include "voxlet/download/asset_downloader.h"

#include <gtest/gtest.h>

#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet::download {
namespace {

namespace fs = std::filesystem;

using AssetTest = testing::HubTest;

TEST_F(AssetTest, FetchesOnceAndSkipsWhatExists) {
  hub.addFile("Voxworks/assets", "main", "lexicon.bin", "lexicon v1");
  AssetDownloader::Descriptor d{"lexicon", hub.baseURL() + "/Voxworks/assets/resolve/main/lexicon.bin",
                                root / "cache" / "lexicon.bin", true,
                                AssetDownloader::DataMode{AssetDownloader::defaultDataWriter()}};
  EXPECT_EQ(AssetDownloader::ensure(d, HFClient::session(), "Test"), d.destinationURL);
  EXPECT_EQ(testing::readFile(d.destinationURL), "lexicon v1");
  EXPECT_EQ(hub.server().requests().size(), 1u);
  EXPECT_EQ(hub.server().requests()[0].header("Authorization"), std::nullopt);
  // The request count staying at 1 shows that the second call was answered from disk.
  AssetDownloader::ensure(d, HFClient::session(), "Test");
  EXPECT_EQ(hub.server().requests().size(), 1u);
}

TEST_F(AssetTest, FileModeReplacesAndErrorsLeaveTheDestinationAlone) {
  hub.addFile("Voxworks/assets", "main", "data.bin", "new data");
  const auto dest = root / "data.bin";
  testing::writeFile(dest, "old data");
  // Skipping is off here; otherwise the existing "old data" would be returned without a request.
  AssetDownloader::Descriptor d{"data", hub.baseURL() + "/Voxworks/assets/resolve/main/data.bin", dest, false,
                                AssetDownloader::FileMode{AssetDownloader::defaultFileMover()}};
  AssetDownloader::ensure(d, HFClient::session(), "Test");
  EXPECT_EQ(testing::readFile(dest), "new data");

  // The mode is still FileMode, so the 404 goes through the temporary file path and must stop
  // before the mover.
  d.remoteURL = hub.baseURL() + "/Voxworks/assets/resolve/main/missing.bin";
  d.destinationURL = root / "missing.bin";
  try {
    AssetDownloader::ensure(d, HFClient::session(), "Test");
    FAIL();
  } catch (const AssetDownloader::Error& e) {
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading data");
  }
  EXPECT_FALSE(fs::exists(d.destinationURL));

  // The URL is valid again but the destination is still missing.bin, so the writer's exception
  // must reach the caller with no file left there.
  d.remoteURL = hub.baseURL() + "/Voxworks/assets/resolve/main/data.bin";
  d.transferMode =
      AssetDownloader::DataMode{[](const std::string&, const fs::path&) { throw std::runtime_error("disk full"); }};
  EXPECT_THROW(AssetDownloader::ensure(d, HFClient::session(), "Test"), std::runtime_error);
  EXPECT_FALSE(fs::exists(d.destinationURL));
}

}  // namespace
}  // namespace voxlet::download
