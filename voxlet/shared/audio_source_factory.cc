/*
 * Converts an audio file to mono floats in a temporary file and returns that file memory-mapped,
 * passing the audio through two fixed-size buffers. The converter pulls its input: it calls back
 * for data, the callback reads the recording, and the loop writes what comes out. The file is
 * created empty, filled, synced and closed before it is mapped. Standard exceptions along the way
 * reach the caller as AudioSourceError once a created file has been removed, while audio that
 * breaks off after a good start is returned with a note in cutShort.
 */
#include "voxlet/shared/audio_source_factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_file.h"
#include "voxlet/shared/audio_format_converter.h"

namespace voxlet {
namespace {

constexpr uint32_t kInputFrames = 16384;

std::string allocationMessage(const char* kind, uint64_t frames) {
  return std::string("Failed to allocate ") + kind + " buffer (" + std::to_string(frames) + " frames)";
}

std::string uuidText() {
  // Two draws from the device fill the upper and lower half of the seed, and the clock is mixed
  // into it as well.
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device() ^
                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  uint64_t hi = rng(), lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  // Room for 32 hex digits, 4 dashes and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

// The writing end of the temporary file; closes itself on every way out.
class WriteHandle {
 public:
  // There is no O_CREAT here, so the caller must have created the file. If the open fails, the
  // constructor throws and the destructor does not run, so there is no descriptor to close.
  explicit WriteHandle(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open for writing");
  }
  ~WriteHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    // write() may accept fewer bytes than asked. If 20000 of 21848 bytes are taken, the next round
    // continues at byte 20000 with the remaining 1848.
    while (bytes > 0) {
      ssize_t n = ::write(fd_, p, bytes);
      if (n < 0) {
        // The interrupted call wrote nothing, so the same range is tried again.
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "write");
      }
      p += n;
      bytes -= static_cast<size_t>(n);
    }
  }
  void synchronize() {
    if (::fsync(fd_) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
  }
  void close() {
    // The member is cleared before closing, so the destructor does not close the same number
    // again, even if this throws. By then that number could belong to another open file.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
  }

 private:
  int fd_;
};

// Streams the whole file through the converter into the handle; returns the
// samples written. A read error after some audio ends the stream there and is
// kept in `cutShort`: a damaged recording is worth what could be read of it.
int64_t streamConvert(AudioFile& file, AudioFormatConverter& converter, WriteHandle& handle,
                      std::optional<std::string>& cutShort) {
  const AudioFormat& in = file.processingFormat();
  const AudioFormat& out = converter.outputFormat();
  std::optional<AudioPCMBuffer> input;
  try {
    input.emplace(in, kInputFrames);
  } catch (const std::exception&) {
    throw AudioSourceError::processingFailed(allocationMessage("input", kInputFrames));
  }
  // Output frames for one full input buffer, rounded up: 16000 * 16384 / 48000 is 5461.33, giving
  // 5462.
  double estimate = std::ceil(out.sampleRate * kInputFrames / in.sampleRate);
  // This check must come before the cast below, because converting a double that is out of range
  // for uint32_t is undefined.
  if (!(estimate <= static_cast<double>(std::numeric_limits<uint32_t>::max())))
    throw AudioSourceError::processingFailed(allocationMessage("output", static_cast<uint64_t>(estimate)));
  // The floor of 1024 frames keeps the buffer useful at low rates: 1000 Hz from 48000 Hz would
  // need only 342.
  uint32_t capacity = std::max<uint32_t>(static_cast<uint32_t>(estimate), 1024);
  std::optional<AudioPCMBuffer> output;
  try {
    output.emplace(out, capacity);
  } catch (const std::exception&) {
    throw AudioSourceError::processingFailed(allocationMessage("output", static_cast<uint64_t>(estimate)));
  }

  bool endOfInput = false;
  bool anyFrames = false;
  std::optional<std::string> readError;
  // Called by the converter when it wants input. It hands out a pointer to the one input buffer,
  // which lives outside the loop and is refilled on the next call.
  auto block = [&](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    // The end is remembered, so the file is not read again after it has ended or failed.
    if (endOfInput) {
      status = AudioFormatConverter::InputStatus::endOfStream;
      return nullptr;
    }
    // The container's length is an estimate: read until the stream itself ends.
    try {
      file.read(*input, kInputFrames);
    } catch (const AudioFileError& e) {
      (anyFrames ? cutShort : readError) = e.what();
      // Zero frames send a failed read down the same path as a normal end. The error text is kept
      // in cutShort if audio came before it, otherwise in readError, which the loop turns into an
      // exception.
      input->setFrameLength(0);
    }
    if (input->frameLength() > 0) {
      anyFrames = true;
      status = AudioFormatConverter::InputStatus::haveData;
      return &*input;
    }
    endOfInput = true;
    status = AudioFormatConverter::InputStatus::endOfStream;
    return nullptr;
  };

  int64_t total = 0;
  while (true) {
    output->setFrameLength(0);
    std::string errorText;
    auto status = converter.convert(*output, block, &errorText);
    if (status == AudioFormatConverter::OutputStatus::error)
      throw AudioSourceError::processingFailed("Audio conversion failed: " + errorText);
    // The callback can only report an end of stream, so its error is picked up here. Without this
    // check, a recording unreadable from the start would pass for an empty one.
    if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
    if (output->frameLength() > 0) {
      auto channels = output->floatChannelData();
      if (channels.empty()) throw AudioSourceError::processingFailed("Missing channel data during conversion");
      // Only the first channel is written, which is complete because the caller asks for mono
      // output.
      handle.write(channels[0], static_cast<size_t>(output->frameLength()) * sizeof(float));
      total += output->frameLength();
    }
    // Tested after the write, since the final call may deliver frames together with the end of the
    // stream.
    if (status == AudioFormatConverter::OutputStatus::endOfStream) return total;
  }
}

}  // namespace

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
  // On POSIX systems, temp_directory_path looks at TMPDIR first, so the environment decides where
  // the file goes.
  return std::filesystem::temp_directory_path() / ("voxlet-streaming-" + uuidText() + ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                   int targetSampleRate) const {
  const auto start = std::chrono::steady_clock::now();
  std::filesystem::path temporary;
  bool created = false;
  try {
    AudioFile file(url);
    const AudioFormat& in = file.processingFormat();
    AudioFormat out = AudioFormat::monoFloat(static_cast<double>(targetSampleRate));

    temporary = makeTemporaryURL();
    // O_EXCL refuses a name that already exists, and mode 0600 limits access to the owner. The
    // descriptor only serves to create the file; WriteHandle opens it again for writing.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + temporary.string());
    ::close(fd);
    // Set only once the file is ours, so the handlers below do not delete a file that this call
    // did not make.
    created = true;

    int64_t written = 0;
    std::optional<std::string> cutShort;
    {
      WriteHandle handle(temporary);
      auto converter = AudioFormatConverter::make(in, out);
      if (!converter)
        throw AudioSourceError::processingFailed("Unsupported audio format " + in.description() +
                                                 "; failed to create converter");
      logger_.debug("Streaming conversion " + shortestDecimal(in.sampleRate) + "Hz\u00d7" +
                    std::to_string(in.channelCount) + "ch \u2192 " + shortestDecimal(out.sampleRate) + "Hz\u00d7" +
                    std::to_string(out.channelCount) + "ch");
      try {
        written = streamConvert(file, *converter, handle, cutShort);
      } catch (const std::exception& e) {
        // Logged here to tell streaming failures from the others; the bare throw keeps the
        // exception's type, so the right outer handler is chosen.
        logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
        throw;
      }
      // The file is asked only when streaming recorded no read error, so the more direct cause
      // wins.
      if (!cutShort) cutShort = file.endedShort();
      // The note gives the length of the audio kept: 192000 samples at 16000 Hz are 12 s.
      if (cutShort) logger_.warning(cutShortNote(url, *cutShort, static_cast<double>(written) / out.sampleRate));
      handle.synchronize();
      // Closed explicitly because the destructor ignores a close error, while this call reports it
      // before the file is mapped.
      handle.close();
    }
    std::error_code sizeError;
    // The size is only for the log, so a failure here loses a line and not the conversion.
    auto size = std::filesystem::file_size(temporary, sizeError);
    if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
    logger_.debug("Streaming audio total samples=" + std::to_string(written));

    auto mapped = std::make_shared<const DiskBackedAudioSampleSource::MappedData>(temporary);
    DiskBackedAudioSampleSource source(mapped, temporary);
    // A difference is only logged; the source goes by the mapped size, so its reads stay within
    // the mapping.
    if (source.sampleCount() != written) {
      logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                      ", tracked=" + std::to_string(written) + "); continuing");
    }
    // This is the time the conversion took, not the length of the audio.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Result{std::move(source), seconds, std::move(cutShort)};
  } catch (const AudioSourceError&) {
    // A partial conversion can be gigabytes: never leave it behind.
    if (created) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    }
    throw;
  } catch (const std::exception& e) {
    // Other exceptions, such as a system_error from writing or mapping, are wrapped here so that
    // callers handle one type. An AudioSourceError passes through the handler above with its
    // message unchanged.
    std::string message = std::string("Streaming audio source creation failed: ") + e.what();
    logger_.error(message);
    if (created) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    }
    throw AudioSourceError::processingFailed(message);
  }
}

}  // namespace voxlet
