/*
 * Finds the picture of a strip and replaces or removes it. The strips come from the hooks as a
 * copy, which is changed, handed back whole and then saved. The strip's file name is the link to
 * the photo folder and also the key of the cache; an import takes a new random name, so a cached
 * picture cannot stand for a newer one.
 */
#include "src/app/flows/strip_photos.h"

#include <cstdlib>
#include <exception>
#include <fstream>

#include "src/base/uuid.h"

namespace corvel::app {
namespace fs = std::filesystem;

StripPhotos::StripPhotos(ModelHooks hooks, std::optional<fs::path> folder,
                         std::function<std::vector<Photo>()> viewerPhotos)
    : hooks_(std::move(hooks)), folder_(folder.value_or(defaultFolder())), viewerPhotos_(std::move(viewerPhotos)) {}

fs::path StripPhotos::defaultFolder() {
  // An empty XDG_DATA_HOME counts as unset, and the path is then built from HOME, or from /tmp
  // without one.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "Corvel" / "Photos";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".local" / "share" / "Corvel" / "Photos";
}

StripPhotos::Photo StripPhotos::photo(int strip) {
  if (hooks_.isViewer()) {
    const auto photos = viewerPhotos_ ? viewerPhotos_() : std::vector<Photo>{};
    if (strip < 0 || strip >= static_cast<int>(photos.size())) return nullptr;
    return photos[static_cast<std::size_t>(strip)];
  }
  const auto strips = hooks_.strips();
  if (strip < 0 || strip >= static_cast<int>(strips.size())) return nullptr;
  const auto& name = strips[static_cast<std::size_t>(strip)].photo;
  if (!name) return nullptr;
  // A hit does not look at the disk, so a picture whose file has gone meanwhile is still shown.
  if (const auto cached = photoCache_.find(*name); cached != photoCache_.end()) return cached->second;
  try {
    auto image = std::make_shared<const PhotoImage>(PhotoFiles::read(folder_ / *name));
    photoCache_[*name] = image;
    return image;
  } catch (const std::exception&) {
    // Failures are not remembered: the next call tries the file again.
    photoCache_.erase(*name);
    return nullptr;
  }
}

std::string StripPhotos::importPhoto(const fs::path& url, const fs::path& folder) {
  // Scaled first, so that an unreadable source throws before a folder or file is made.
  const auto jpeg = PhotoFiles::smallJPEG(url);
  fs::create_directories(folder);
  const auto name = base::Uuid::random().string() + ".jpg";
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  out.close();
  // Checked after close(), because the last bytes may fail only when they are flushed there.
  if (!out) {
    throw fs::filesystem_error("Couldn't write the picture", folder / name,
                               std::make_error_code(std::errc::io_error));
  }
  return name;
}

void StripPhotos::setPhoto(const fs::path& url, int strip) {
  auto strips = hooks_.strips();
  if (strip < 0 || strip >= static_cast<int>(strips.size())) return;
  std::string name;
  try {
    // The new file is complete before the old one is deleted, so a failed import leaves the strip
    // with its picture.
    name = importPhoto(url, folder_);
  } catch (const std::exception& error) {
    hooks_.setErrorMessage(std::string("Couldn't use that picture: ") + error.what());
    return;
  }
  removePhotoFile(strips[static_cast<std::size_t>(strip)].photo);
  strips[static_cast<std::size_t>(strip)].photo = name;
  hooks_.setStrips(std::move(strips));
  hooks_.saveStrips();
}

void StripPhotos::removePhoto(int strip) {
  auto strips = hooks_.strips();
  if (strip < 0 || strip >= static_cast<int>(strips.size())) return;
  removePhotoFile(strips[static_cast<std::size_t>(strip)].photo);
  strips[static_cast<std::size_t>(strip)].photo = std::nullopt;
  hooks_.setStrips(std::move(strips));
  hooks_.saveStrips();
}

void StripPhotos::removePhotoFile(const std::optional<std::string>& name) {
  if (!name) return;
  photoCache_.erase(*name);
  std::error_code ignored;
  // The error_code form does not throw, so a file that is already gone or cannot be deleted does
  // not stop the strip from being changed.
  fs::remove(folder_ / *name, ignored);
}

}  // namespace corvel::app
