// Fetches one auxiliary resource (a dictionary, a lexicon cache, a data file)
// from a URL to a fixed place on disk, once. Much simpler than a model-file
// download: no resume, no retries, no token, no offline check. The caller
// chooses how the body reaches the destination. Runs in the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "voxlet/download/http_transfer.h"

namespace voxlet::download {

class AssetDownloader {
 public:
  using DataWriter = std::function<void(const std::string& body, const std::filesystem::path& destination)>;
  using FileMover =
      std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

  struct DataMode {
    DataWriter writer;
  };
  struct FileMode {
    FileMover mover;
  };
  using TransferMode = std::variant<DataMode, FileMode>;

  struct Descriptor {
    std::string description;
    std::string remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = true;
    TransferMode transferMode = DataMode{defaultDataWriter()};
  };

  class Error : public std::runtime_error {
   public:
    Error(std::string description, int statusCode);
    const std::string& description() const { return description_; }
    int statusCode() const { return statusCode_; }

   private:
    std::string description_;
    int statusCode_;
  };

  // `category` names the caller's log category.
  static std::filesystem::path ensure(const Descriptor& descriptor, const SessionConfiguration& session,
                                      const std::string& category,
                                      const CancellationToken& cancel = CancellationToken());
  static std::string fetchData(const std::string& url, const std::string& description,
                               const SessionConfiguration& session, const std::string& category,
                               const CancellationToken& cancel = CancellationToken());

  // Writes the bytes atomically over the destination.
  static DataWriter defaultDataWriter();
  // Replaces the destination with the temporary file.
  static FileMover defaultFileMover();
};

}  // namespace voxlet::download
