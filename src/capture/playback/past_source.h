// One stored session opened for streaming to a viewer: its saved data and
// where its sound and picture files are, found through the same served-file
// rule as downloads (so a folder name cannot reach outside the sessions
// root). The player then asks it, many times a second, where in the movie a
// moment of the session lies, which portrait part of the picture to send,
// and who is speaking.
//
// open() reads files and runs on the stream manager's work queue; the value
// is immutable afterwards and the other operations are pure (crop() updates
// only the caller's switcher). PastError is also what the media readers
// throw when a file cannot be read.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/panel_choice.h"
#include "src/core/timing/video_region.h"

namespace corvel::capture {

class PastError : public std::runtime_error {
 public:
  enum class Kind {
    notFound,     // no servable, readable session.json
    unavailable,  // no servable audio.m4a, or media that cannot be read
  };
  explicit PastError(Kind kind) : std::runtime_error(kind == Kind::notFound ? "notFound" : "unavailable"), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct PastSource {
  std::string folder;
  std::filesystem::path url;
  core::SessionData data;
  std::filesystem::path audio;
  std::optional<std::filesystem::path> video;

  // Throws PastError only.
  static PastSource open(const std::filesystem::path& root, const std::string& folder);

  // Seconds into the movie that show session time `t` (for the camera of
  // strip `shown` when given). Not clamped to the movie.
  double videoTime(double t, std::optional<int> shown) const;
  // The 9:16 part of a `width` × `height` picture to send at `t`.
  core::VideoRegion crop(double t, int width, int height, core::PanelSwitcher& switcher,
                         const std::map<int, double>& panelCrops) const;
  // The speaker of the last word starting at or before `t`.
  std::optional<base::Uuid> speaker(double t) const;

 private:
  std::vector<int> strips() const;
};

}  // namespace corvel::capture
