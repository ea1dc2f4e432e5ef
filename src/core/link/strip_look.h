// How one of the host's channel strips looks to viewers: its label, colour,
// photo thumbnail, camera region and panel crop. Travels in snapshots and in
// live updates whose looks changed. Plain value with the link's JSON form.
#pragma once

#include <optional>
#include <string>

#include "src/core/link/bytes.h"
#include "src/core/link/link_json.h"
#include "src/core/timing/video_region.h"

namespace corvel::core {

struct StripLook {
  // Memberwise; the optional fields default to absent.
  StripLook(std::string label = {}, std::optional<std::int64_t> colorIndex = std::nullopt,
            std::optional<Bytes> photoJPEG = std::nullopt, std::optional<VideoRegion> videoRegion = std::nullopt,
            std::optional<double> panelCrop = std::nullopt)
      : label(std::move(label)), colorIndex(colorIndex), photoJPEG(std::move(photoJPEG)), videoRegion(videoRegion),
        panelCrop(panelCrop) {}

  std::string label;
  std::optional<std::int64_t> colorIndex;
  std::optional<Bytes> photoJPEG;
  std::optional<VideoRegion> videoRegion;
  std::optional<double> panelCrop;

  bool operator==(const StripLook&) const = default;

  Json toJson() const;
  static StripLook fromJson(const Json& value);
};

Json stripLooksToJson(const std::vector<StripLook>& looks);
std::vector<StripLook> stripLooksFromJson(const Json& value, std::string_view key);

}  // namespace corvel::core
