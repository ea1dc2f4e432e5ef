// Random access to long recordings without holding them as one array.
//
// AudioSampleSource is the interface the long-audio processors read windows
// through; ArrayAudioSampleSource wraps samples in memory and
// DiskBackedAudioSampleSource maps a temporary file of raw 32-bit floats made
// by AudioSourceFactory. Sources are immutable and may be read from several
// threads at once; copies share the samples (and, for the disk-backed kind,
// the mapping and the file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace voxlet {

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual int64_t sampleCount() const = 0;
  // Copies min(count, sampleCount − offset) samples from sample `offset` to
  // the start of `destination` (a negative offset reads from 0); copies
  // nothing for count < 1, an empty source or an offset at or past the end.
  // The rest of the destination is left as it was.
  virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples)
      : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}
  int64_t sampleCount() const override { return static_cast<int64_t>(samples_->size()); }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;
  const std::vector<float>& samples() const { return *samples_; }

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  // A read-only mapping of a whole file, unmapped with its last holder.
  class MappedData {
   public:
    // Maps the file (an empty file maps to no bytes); throws std::system_error.
    explicit MappedData(const std::filesystem::path& path);
    ~MappedData();
    MappedData(const MappedData&) = delete;
    MappedData& operator=(const MappedData&) = delete;
    const uint8_t* bytes() const { return bytes_; }
    size_t size() const { return size_; }

   private:
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
  };

  DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData, std::filesystem::path fileURL);

  int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;
  // Deletes the temporary file; errors are ignored. The mapping stays valid
  // until the last copy of the source goes.
  void cleanup() const;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  int floatStride() const { return floatStride_; }

 private:
  std::shared_ptr<const MappedData> mappedData_;
  int floatStride_ = 4;
  std::filesystem::path fileURL_;
  int64_t sampleCount_ = 0;
};

// Where a live stream comes from.
enum class AudioSource { microphone, system };
std::string_view toString(AudioSource source);

}  // namespace voxlet
