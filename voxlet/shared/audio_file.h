// AudioFile: reads any audio file FFmpeg can open (m4a/AAC, WAV, FLAC, MP3,
// the audio of video files) as 32-bit float, non-interleaved frames at the
// file's own rate and channel count.
//
// `length()` is the container's estimate; reading continues to the real end
// of the stream, where read() delivers zero frames. A failed open or read
// throws AudioFileError. One reader serves one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "voxlet/shared/audio_buffer.h"

namespace voxlet {

class AudioFileError : public std::runtime_error {
 public:
  enum class Kind { openFailed, readFailed };
  AudioFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The line logged when a damaged file was used as far as it reads: "Audio
// file <path> was cut short (<why>); using the first <seconds> s".
std::string cutShortNote(const std::filesystem::path& file, const std::string& why, double seconds);

class AudioFile {
 public:
  explicit AudioFile(const std::filesystem::path& path);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  const AudioFormat& processingFormat() const { return format_; }
  // Frames the container announces (0 when it does not say).
  int64_t length() const { return length_; }
  // Frames delivered so far.
  int64_t framePosition() const { return position_; }

  // Reads up to `frames` frames (at most the buffer's capacity) into the
  // buffer, which must be in the processing format; sets its frame length,
  // which is 0 only at the end of the stream. Throws AudioFileError(readFailed)
  // when the container or the codec reports an error; the frames decoded
  // before the error are delivered first, so the read that throws is the
  // first one with nothing left to give (and every read after it).
  void read(AudioPCMBuffer& buffer, uint32_t frames);

  // After the stream ended without an error: why it stopped early when it
  // ended more than a second before the length the container announces (a
  // damaged file), absent otherwise.
  std::optional<std::string> endedShort() const;

 private:
  struct State;
  // Decodes until `frames` frames wait or the stream ends.
  void fill(size_t frames);
  std::unique_ptr<State> state_;
  std::filesystem::path path_;
  AudioFormat format_;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

}  // namespace voxlet
