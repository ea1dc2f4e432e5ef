// Any bytes as a safetensors file and as a stored voice: a clear error or
// tensors whose every byte lies inside the input, never a crash.
#include <cstdint>
#include <vector>

#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"
#include "voxlet/tts/shared/safetensors_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  try {
    voxlet::tts::SafetensorsFile file(bytes, "fuzz.safetensors");
    for (const auto& [name, tensor] : file.tensors()) {
      const auto span = file.data(tensor);
      if (span.size() != tensor.byteCount) __builtin_trap();
      try {
        (void)file.floats(name);
      } catch (const voxlet::tts::SafetensorsError&) {
      }
    }
  } catch (const voxlet::tts::SafetensorsError&) {
  }
  try {
    (void)voxlet::tts::PocketTtsConstantsLoader::parseVoiceSnapshot(std::move(bytes), "fuzz");
  } catch (const voxlet::tts::PocketTtsConstantsLoader::LoadError&) {
  }
  return 0;
}
