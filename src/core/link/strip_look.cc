#include "src/core/link/strip_look.h"

namespace corvel::core {

using namespace linkjson;

Json StripLook::toJson() const {
  Json o = {{"label", label}};
  putOptional(o, "colorIndex", colorIndex);
  if (photoJPEG) o["photoJPEG"] = bytes(*photoJPEG);
  if (videoRegion) o["videoRegion"] = *videoRegion;
  if (panelCrop) o["panelCrop"] = number(*panelCrop, "panelCrop");
  return o;
}

StripLook StripLook::fromJson(const Json& o) {
  object(o, "strip look");
  StripLook s;
  s.label = getString(o, "label");
  s.colorIndex = optInt(o, "colorIndex");
  s.photoJPEG = optBytes(o, "photoJPEG");
  s.videoRegion = optRecord<VideoRegion>(o, "videoRegion");
  s.panelCrop = optDouble(o, "panelCrop");
  return s;
}

Json stripLooksToJson(const std::vector<StripLook>& looks) {
  Json list = Json::array();
  for (const StripLook& s : looks) list.push_back(s.toJson());
  return list;
}

std::vector<StripLook> stripLooksFromJson(const Json& value, std::string_view key) {
  const Json& list = array(value, key);
  std::vector<StripLook> out;
  out.reserve(list.size());
  for (const Json& s : list) out.push_back(StripLook::fromJson(s));
  return out;
}

}  // namespace corvel::core
