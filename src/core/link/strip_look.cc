/*
 * Converts strip looks to and from the link's JSON, one at a time or as a list, with the list
 * functions delegating each element to the single form. Both directions must agree on the key
 * names.
 */
#include "src/core/link/strip_look.h"

namespace corvel::core {

Json StripLook::toJson() const {
  Json o = {{"label", label}};
  linkjson::putOptional(o, "colorIndex", colorIndex);
  // An absent photo leaves its key out instead of writing a null.
  if (photoJPEG) o["photoJPEG"] = linkjson::bytes(*photoJPEG);
  if (videoRegion) o["videoRegion"] = *videoRegion;
  if (panelCrop) o["panelCrop"] = linkjson::number(*panelCrop, "panelCrop");
  return o;
}

StripLook StripLook::fromJson(const Json& o) {
  // Called for its check alone, before any field is read.
  linkjson::object(o, "strip look");
  StripLook s;
  s.label = linkjson::getString(o, "label");
  s.colorIndex = linkjson::optInt(o, "colorIndex");
  s.photoJPEG = linkjson::optBytes(o, "photoJPEG");
  s.videoRegion = linkjson::optRecord<VideoRegion>(o, "videoRegion");
  s.panelCrop = linkjson::optDouble(o, "panelCrop");
  return s;
}

Json stripLooksToJson(const std::vector<StripLook>& looks) {
  // Starting from an explicit array makes an empty list serialize as [] and not as null.
  Json list = Json::array();
  for (const StripLook& s : looks) list.push_back(s.toJson());
  return list;
}

std::vector<StripLook> stripLooksFromJson(const Json& value, std::string_view key) {
  const Json& list = linkjson::array(value, key);
  std::vector<StripLook> out;
  out.reserve(list.size());
  for (const Json& s : list) out.push_back(StripLook::fromJson(s));
  return out;
}

}  // namespace corvel::core
