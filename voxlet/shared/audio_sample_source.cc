/*
 * Copies windows of float samples out of memory or out of a read-only file mapping. One helper
 * decides for both kinds how many samples a request yields, so they agree at the edges. The
 * disk-backed kind derives its sample count once from the mapped size and then reads through the
 * mapping, which is why removing the file's name does not disturb later reads.
 */
#include "voxlet/shared/audio_sample_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace voxlet {
namespace {

// The shared clamping rule; returns the number of samples to copy from `offset`.
int64_t clampedCount(int64_t total, int64_t& offset, int64_t count) {
  if (count < 1 || total < 1) return 0;
  // A negative offset moves to 0 without shortening the count: offset -5 with count 3 still yields
  // samples 0 to 2.
  if (offset < 0) offset = 0;
  if (offset >= total) return 0;
  return std::min(count, total - offset);
}

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  int64_t n = clampedCount(sampleCount(), offset, count);
  if (n > 0) std::memcpy(destination, samples_->data() + offset, static_cast<size_t>(n) * sizeof(float));
}

DiskBackedAudioSampleSource::MappedData::MappedData(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may overwrite errno, so the cause is saved first.
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "stat " + path.string());
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file keeps bytes_ null and the destructor has nothing
  // to unmap.
  if (size_ > 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "mmap " + path.string());
    }
    bytes_ = static_cast<const uint8_t*>(p);
  }
  ::close(fd);
}

DiskBackedAudioSampleSource::MappedData::~MappedData() {
  if (bytes_) ::munmap(const_cast<uint8_t*>(bytes_), size_);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)), fileURL_(std::move(fileURL)) {
  // Integer division drops a trailing partial sample: 43 bytes give 10 samples. A null mapping
  // counts as 0, which makes copySamples return before touching it.
  sampleCount_ = mappedData_ ? static_cast<int64_t>(mappedData_->size() / 4) : 0;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  int64_t n = clampedCount(sampleCount_, offset, count);
  if (n > 0) std::memcpy(destination, mappedData_->bytes() + offset * floatStride_, static_cast<size_t>(n) * sizeof(float));
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  std::filesystem::remove(fileURL_, ignored);
}

std::string_view toString(AudioSource source) {
  return source == AudioSource::microphone ? "microphone" : "system";
}

}  // namespace voxlet
