// Writes safetensors bytes for tests: tensors in order, data packed back to
// back, with a header the caller may replace to build broken files.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voxlet::tts::testing {

// The header states dtype and shape as given, while the offsets come from the size of data alone,
// so a test can make the two disagree on purpose.
struct TestTensor {
  std::string name;
  std::string dtype;
  std::vector<int64_t> shape;
  std::vector<uint8_t> data;
};

// Copies the values in the host's byte order, so T has to be trivially copyable.
template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The file's bytes: an 8-byte length, the header, then the data.
inline std::vector<uint8_t> safetensorsBytes(const std::string& header, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(8);
  uint64_t n = header.size();
  // Lowest byte first: a 300-byte header (0x12C) starts the file with 0x2C, 0x01 and six zeros.
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline std::vector<uint8_t> safetensorsBytes(const std::vector<TestTensor>& tensors) {
  // Starting with the metadata entry lets each tensor add its own leading comma, and an empty list
  // still closes into valid JSON.
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::vector<uint8_t> data;
  for (const auto& t : tensors) {
    std::string shape;
    for (size_t i = 0; i < t.shape.size(); ++i) shape += (i ? "," : "") + std::to_string(t.shape[i]);
    // Offsets count from the start of the data, not of the file, and are taken before this
    // tensor's bytes are appended: tensors of 8 and 4 bytes get [0,8] and [8,12].
    header += ",\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[" + shape + "],\"data_offsets\":[" +
              std::to_string(data.size()) + "," + std::to_string(data.size() + t.data.size()) + "]}";
    data.insert(data.end(), t.data.begin(), t.data.end());
  }
  return safetensorsBytes(header + "}", data);
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // function returns.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace voxlet::tts::testing
