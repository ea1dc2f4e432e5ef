/*
 * Maps each chunk length to its model repository and folder name, with allCases as the one list
 * that fromRawValue searches.
 */
#include "voxlet/asr/nemotron/nemotron_chunk_size.h"

namespace voxlet {

std::optional<NemotronChunkSize> NemotronChunkSizes::fromRawValue(int rawValue) {
  for (NemotronChunkSize size : allCases())
    if (static_cast<int>(size) == rawValue) return size;
  return std::nullopt;
}

const std::vector<NemotronChunkSize>& NemotronChunkSizes::allCases() {
  // Built on the first call and then shared, so the returned reference stays valid for later
  // callers.
  static const std::vector<NemotronChunkSize> cases{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                    NemotronChunkSize::ms560};
  return cases;
}

Repo NemotronChunkSizes::repo(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
  }
  // Reached only by a value cast from outside the three enumerators, which gets the 2240 ms
  // repository.
  return Repo::nemotronStreaming2240;
}

std::string NemotronChunkSizes::subdirectory(NemotronChunkSize size) {
  // For ms560 this gives "nemotron_coreml_560ms".
  return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

}  // namespace voxlet
