// The round picture of each channel strip's person: a picture file chosen or
// dropped on a strip becomes a small JPEG of its own in the photo folder
// ($XDG_DATA_HOME/Corvel/Photos, named by a new UUID), and the strip keeps
// only its file name, so the picture is remembered with the strips of the
// input device. Pictures are read from disk once and then kept in memory. On
// a viewer the host's pictures are shown instead.
//
// Owned by the application model; main thread, including the scaling and the
// file writes. Failures go to the model's error message; the strip is then
// unchanged.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/flows/model_hooks.h"
#include "src/app/flows/photo_image.h"

namespace corvel::app {

class StripPhotos final {
 public:
  using Photo = std::shared_ptr<const PhotoImage>;

  // `folder`: none for the photo folder under the user's data folder;
  // `viewerPhotos`: the host's pictures by strip, on a viewer.
  explicit StripPhotos(ModelHooks hooks, std::optional<std::filesystem::path> folder = std::nullopt,
                       std::function<std::vector<Photo>()> viewerPhotos = {});

  static std::filesystem::path defaultFolder();
  const std::filesystem::path& folder() const { return folder_; }

  Photo photo(int strip);
  void setPhoto(const std::filesystem::path& url, int strip);
  void removePhoto(int strip);

  // Makes the small JPEG of a picture file in `folder` and returns its name.
  // Throws PhotoError or std::filesystem::filesystem_error.
  static std::string importPhoto(const std::filesystem::path& url, const std::filesystem::path& folder);

 private:
  void removePhotoFile(const std::optional<std::string>& name);

  ModelHooks hooks_;
  std::filesystem::path folder_;
  std::function<std::vector<Photo>()> viewerPhotos_;
  std::map<std::string, Photo> photoCache_;
};

}  // namespace corvel::app
