/*
 * Converts channel strips to and from JSON and keeps one list per device in the settings. Loading
 * repairs what it reads, so callers get exactly ChannelStrip::count strips, while saving writes
 * the list as given.
 */
#include "src/core/timing/channel_strip.h"

namespace corvel::core {

const std::vector<ChannelStrip>& ChannelStrip::empty() {
  // Built once on the first call and shared by reference; load returns copies of it.
  static const std::vector<ChannelStrip> blanks(count);
  return blanks;
}

void to_json(base::Json& out, const ChannelStrip& v) {
  out = base::Json{{"label", v.label}, {"isMuted", v.isMuted}};
  base::putOptional(out, "channel", v.channel);
  base::putOptional(out, "photo", v.photo);
  base::putOptional(out, "colorIndex", v.colorIndex);
  base::putOptional(out, "videoRegion", v.videoRegion);
  base::putOptional(out, "panelCrop", v.panelCrop);
}

// Fields are assigned as they are read, so after a throw `v` may be partly filled and should be
// discarded.
void from_json(const base::Json& in, ChannelStrip& v) {
  base::requireObject(in);
  v.channel = base::optional<int>(in, "channel");
  v.label = base::required<std::string>(in, "label");
  v.isMuted = base::required<bool>(in, "isMuted");
  v.photo = base::optional<std::string>(in, "photo");
  v.colorIndex = base::optional<int>(in, "colorIndex");
  v.videoRegion = base::optional<VideoRegion>(in, "videoRegion");
  v.panelCrop = base::optional<double>(in, "panelCrop");
}

std::string ChannelStrips::key(std::string_view deviceId) { return "strips." + std::string(deviceId); }

std::vector<ChannelStrip> ChannelStrips::load(const base::SettingsStore& store, std::string_view deviceId,
                                              int channelCount) {
  const auto stored = store.get(key(deviceId));
  if (!stored) return ChannelStrip::empty();
  std::vector<ChannelStrip> strips;
  try {
    strips = base::read<std::vector<ChannelStrip>>(*stored);
  } catch (const base::JsonError&) {
    return ChannelStrip::empty();
  }
  // With a count of 3, four stored strips lose the fourth and a single one gains two blanks.
  if (strips.size() > static_cast<std::size_t>(ChannelStrip::count)) strips.resize(ChannelStrip::count);
  strips.resize(ChannelStrip::count);
  for (auto& s : strips) {
    // For two channels only 0 and 1 survive. The strip keeps its label and other fields, and the
    // stored list is not changed.
    if (s.channel && (*s.channel < 0 || *s.channel >= channelCount)) s.channel.reset();
  }
  return strips;
}

void ChannelStrips::save(base::SettingsStore& store, std::string_view deviceId,
                         const std::vector<ChannelStrip>& strips) {
  base::Json list = strips;
  // Must come before the set, so that a value that is not finite throws while the earlier list is
  // still in place.
  base::requireFinite(list);
  store.set(key(deviceId), std::move(list));
}

}  // namespace corvel::core
