// AssetBytes: the read-only bytes of one front-end asset file, mapped into
// memory where the file system allows it and read whole otherwise. The bytes
// never change and live as long as the object; reads of it are safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace voxlet::tts::kokoro {

// A little-endian read from bytes held elsewhere; the caller has checked the
// offset against their size.
inline uint32_t u32At(std::string_view b, size_t o) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[o])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 3])) << 24);
}

class AssetBytes {
 public:
  // Throws std::filesystem::filesystem_error when the file is missing or
  // cannot be read, as the file system reports it.
  static std::shared_ptr<const AssetBytes> open(const std::filesystem::path& path);
  static std::shared_ptr<const AssetBytes> fromString(std::string bytes);

  ~AssetBytes();
  AssetBytes(const AssetBytes&) = delete;
  AssetBytes& operator=(const AssetBytes&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Little-endian reads; the caller has checked the offset against size().
  uint16_t u16(size_t offset) const { return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8)); }
  uint32_t u32(size_t offset) const { return u32At(view(), offset); }
  int16_t i16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
  int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }

 private:
  AssetBytes() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  std::string owned_;
};

// The whole file as bytes; errors as AssetBytes::open reports them.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace voxlet::tts::kokoro
