/*
 * Converts the past-playback records between C++ values and what goes over the link. Enumerations
 * travel as text through one name table per type, which both directions share. PlayControl and
 * PlayState go to and from JSON key by key, while PastAudioFrame has a packed binary form. Unknown
 * enumeration names in JSON throw LinkDecodeError, but a bad binary frame gives an empty optional
 * instead.
 */
#include "src/core/link/past_playback.h"

#include <array>
#include <bit>

namespace corvel::core {
namespace {

using linkjson::fromNames;

// The enumerator's value is the index here, so each table must keep the order of its enum in the
// header. PlayStop::notFound is 1 and reads kStops[1]; swapping two names would change what the
// other end understands.
constexpr std::array<std::string_view, 2> kFormats = {"opus", "pcm"};
constexpr std::array<std::string_view, 3> kPaces = {"full", "reduced", "held"};
constexpr std::array<std::string_view, 4> kStops = {"busy", "notFound", "unavailable", "idle"};

// An unmatched name becomes an exception that names the key, not the received text.
template <typename E>
E readEnum(const Json& value, std::string_view key, std::optional<E> (*parse)(std::string_view)) {
  auto e = parse(linkjson::asString(value, key));
  if (!e) throw LinkDecodeError("unknown value for key \"" + std::string(key) + "\"");
  return *e;
}

}  // namespace

std::string_view toString(PastAudioFormat v) { return kFormats[static_cast<std::size_t>(v)]; }
std::string_view toString(PicturePace v) { return kPaces[static_cast<std::size_t>(v)]; }
std::string_view toString(PlayStop v) { return kStops[static_cast<std::size_t>(v)]; }
std::optional<PastAudioFormat> pastAudioFormatFromString(std::string_view t) {
  return linkjson::fromNames<PastAudioFormat>(kFormats, t);
}
std::optional<PicturePace> picturePaceFromString(std::string_view t) {
  return linkjson::fromNames<PicturePace>(kPaces, t);
}
std::optional<PlayStop> playStopFromString(std::string_view t) { return linkjson::fromNames<PlayStop>(kStops, t); }

PastAudioFormat readPastAudioFormat(const Json& value, std::string_view key) {
  return readEnum<PastAudioFormat>(value, key, &pastAudioFormatFromString);
}
PlayStop readPlayStop(const Json& value, std::string_view key) {
  return readEnum<PlayStop>(value, key, &playStopFromString);
}

void PlayControl::writeTo(Json& o) const {
  o["id"] = id;
  if (position) o["position"] = linkjson::number(*position, "position");
  o["playing"] = playing;
  o["rate"] = linkjson::number(rate, "rate");
}

PlayControl PlayControl::readFrom(const Json& o) {
  linkjson::object(o, "playControl");
  return PlayControl{linkjson::getInt(o, "id"), linkjson::optDouble(o, "position"), linkjson::getBool(o, "playing"),
                     linkjson::getDouble(o, "rate")};
}

void PlayState::writeTo(Json& o) const {
  o["folder"] = folder;
  o["id"] = id;
  o["position"] = linkjson::number(position, "position");
  o["playing"] = playing;
  o["rate"] = linkjson::number(rate, "rate");
  o["duration"] = linkjson::number(duration, "duration");
  o["ended"] = ended;
  o["picture"] = std::string(toString(picture));
}

PlayState PlayState::readFrom(const Json& o) {
  linkjson::object(o, "playState");
  // The values fill the fields by position, so they must follow the declaration order in
  // PlayState. position, rate and duration are all doubles, and a swap among them would still
  // compile.
  return PlayState{linkjson::getString(o, "folder"),
                   linkjson::getInt(o, "id"),
                   linkjson::getDouble(o, "position"),
                   linkjson::getBool(o, "playing"),
                   linkjson::getDouble(o, "rate"),
                   linkjson::getDouble(o, "duration"),
                   linkjson::getBool(o, "ended"),
                   readEnum<PicturePace>(linkjson::require(o, "picture"), "picture", &picturePaceFromString)};
}

Bytes PastAudioFrame::encoded() const {
  Bytes out;
  out.reserve(headerSize + payload.size());
  out.push_back(format == PastAudioFormat::opus ? 1 : 2);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(generation >> (8 * i)));
  // The double's bit pattern is shifted out as an integer, highest byte first, so the result
  // doesn't depend on the machine's byte order.
  const auto bits = std::bit_cast<std::uint64_t>(mediaTime);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<PastAudioFrame> PastAudioFrame::decode(ByteView b) {
  // The length is tested before any byte is read, so indexes 0 to 12 below exist.
  if (b.size() < headerSize || b.size() > headerSize + maxPayload) return std::nullopt;
  if (b[0] != 1 && b[0] != 2) return std::nullopt;
  PastAudioFrame f;
  f.format = b[0] == 1 ? PastAudioFormat::opus : PastAudioFormat::pcm;
  for (int i = 1; i <= 4; ++i) f.generation = (f.generation << 8) | b[static_cast<std::size_t>(i)];
  std::uint64_t bits = 0;
  for (int i = 5; i <= 12; ++i) bits = (bits << 8) | b[static_cast<std::size_t>(i)];
  // All eleven exponent bits set marks an infinity or a NaN in IEEE 754. For 1.5 the bits start
  // 0x3FF8, the exponent is 0x3FF and the frame passes.
  if (((bits >> 52) & 0x7FF) == 0x7FF) return std::nullopt;
  f.mediaTime = std::bit_cast<double>(bits);
  f.payload.assign(b.begin() + headerSize, b.end());
  return f;
}

}  // namespace corvel::core
