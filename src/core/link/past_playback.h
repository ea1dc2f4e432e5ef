// The records of streaming a past session to a viewer: the sound format it asks
// for, its play/pause/seek/rate requests, the host's reports of where playback
// stands, why a stream stopped, and the binary frame of past-session sound that
// travels on the data channel "playback". Plain values; pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/link/bytes.h"
#include "src/core/link/link_json.h"

namespace corvel::core {

enum class PastAudioFormat { opus, pcm };
enum class PicturePace { full, reduced, held };
enum class PlayStop { busy, notFound, unavailable, idle };

std::string_view toString(PastAudioFormat value);
std::string_view toString(PicturePace value);
std::string_view toString(PlayStop value);
std::optional<PastAudioFormat> pastAudioFormatFromString(std::string_view text);
std::optional<PicturePace> picturePaceFromString(std::string_view text);
std::optional<PlayStop> playStopFromString(std::string_view text);

// Read an enumeration's case name from JSON; throws LinkDecodeError otherwise.
PastAudioFormat readPastAudioFormat(const Json& value, std::string_view key);
PlayStop readPlayStop(const Json& value, std::string_view key);

struct PlayControl {
  std::int64_t id = 0;
  std::optional<double> position;  // absent: keep the current position
  bool playing = false;
  double rate = 1.0;

  bool operator==(const PlayControl&) const = default;

  void writeTo(Json& object) const;  // throws LinkEncodeError for a non-finite number
  static PlayControl readFrom(const Json& object);
};

struct PlayState {
  std::string folder;
  std::int64_t id = 0;
  double position = 0;
  bool playing = false;
  double rate = 1.0;
  double duration = 0;
  bool ended = false;
  PicturePace picture = PicturePace::full;

  bool operator==(const PlayState&) const = default;

  void writeTo(Json& object) const;
  static PlayState readFrom(const Json& object);
};

// One packet of past-session sound. Binary form (big-endian): format code
// (1 opus, 2 pcm), 4-byte generation, 8-byte IEEE 754 media time, payload.
struct PastAudioFrame {
  static constexpr std::size_t maxPayload = 4000;
  static constexpr std::size_t headerSize = 13;

  PastAudioFormat format = PastAudioFormat::opus;
  std::uint32_t generation = 0;
  double mediaTime = 0;
  Bytes payload;

  bool operator==(const PastAudioFrame&) const = default;

  // Does not check the payload's length; senders keep it within maxPayload.
  Bytes encoded() const;
  // None for a wrong length, an unknown format code or a non-finite media time.
  static std::optional<PastAudioFrame> decode(ByteView bytes);
};

}  // namespace corvel::core
