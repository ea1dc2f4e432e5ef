// SafetensorsFile: a reader of the safetensors tensor format, shared by the
// synthesis engines that keep embedding tables, voices and caches in it.
//
// Layout: an 8-byte little-endian header length N, N bytes of a UTF-8 JSON
// object that maps tensor names to {"dtype", "shape", "data_offsets"}, then the
// tensor data; the offsets are relative to byte 8 + N. "__metadata__" and keys
// whose value is not an object are skipped.
//
// A file is trusted for nothing: every entry's offsets must lie inside the
// file, its dtype must be one the format defines, and its shape must describe
// exactly the bytes of its span. Any other header is refused with a
// SafetensorsError before a single tensor byte is read, so no accessor can read
// outside the file. Every message begins with the reader's label and ": ".
// Immutable once built; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

class SafetensorsError : public std::runtime_error {
 public:
  // invalidSize carries two integers (what was expected and what was found);
  // malformed carries the message alone.
  enum class Kind { invalidSize, malformed };
  SafetensorsError(Kind kind, const std::string& message, int64_t expected = 0, int64_t actual = 0)
      : std::runtime_error(message), kind_(kind), expected_(expected), actual_(actual) {}
  Kind kind() const { return kind_; }
  int64_t expected() const { return expected_; }
  int64_t actual() const { return actual_; }

 private:
  Kind kind_;
  int64_t expected_;
  int64_t actual_;
};

struct SafetensorsTensor {
  std::string dtype;
  std::vector<int64_t> shape;
  uint64_t byteOffset = 0;  // absolute position of the first data byte in the file
  uint64_t byteCount = 0;
  bool operator==(const SafetensorsTensor&) const = default;
};

// Bytes per element of the dtypes the format defines ("F32", "F16", "BF16",
// "I64", "U8", ...); no value for any other text.
std::optional<size_t> safetensorsElementSize(std::string_view dtype);

// "[2, 1, 512, 16, 64]": a shape as messages show it.
std::string safetensorsShapeText(const std::vector<int64_t>& shape);

// Reads and checks the header of a whole file's bytes (see above); throws
// SafetensorsError for anything it cannot vouch for.
std::map<std::string, SafetensorsTensor> parseSafetensorsHeader(std::span<const uint8_t> bytes,
                                                                 std::string_view label);

class SafetensorsFile {
 public:
  // Reads the whole file; the label is its file name. A file that cannot be
  // read throws std::filesystem::filesystem_error.
  static SafetensorsFile read(const std::filesystem::path& path);
  SafetensorsFile(std::vector<uint8_t> bytes, std::string label);

  const std::string& label() const { return label_; }
  const std::map<std::string, SafetensorsTensor>& tensors() const { return tensors_; }
  const SafetensorsTensor* find(const std::string& name) const;
  // The bytes of a tensor of this file.
  std::span<const uint8_t> data(const SafetensorsTensor& tensor) const;

  // The named tensor's values; a missing tensor or another dtype throws
  // SafetensorsError (malformed). floats() widens F16 and BF16.
  std::vector<float> floats(const std::string& name) const;
  std::vector<int32_t> int32Values(const std::string& name) const;
  std::vector<int64_t> int64Values(const std::string& name) const;

 private:
  const SafetensorsTensor& require(const std::string& name) const;
  std::vector<uint8_t> bytes_;
  std::string label_;
  std::map<std::string, SafetensorsTensor> tensors_;
};

// Reads a file whole (the platform's error passes through).
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

}  // namespace voxlet::tts
