// NemotronChunkSize: the three published English Nemotron streaming model
// sets, named by their chunk length in milliseconds, and where each lives on
// the model hub.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "voxlet/repo.h"

namespace voxlet {

enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

struct NemotronChunkSizes {
  // Exactly 2240, 1120 and 560; nothing for any other value.
  static std::optional<NemotronChunkSize> fromRawValue(int rawValue);
  static int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }
  // Largest first: ms2240, ms1120, ms560.
  static const std::vector<NemotronChunkSize>& allCases();
  static Repo repo(NemotronChunkSize size);
  // "nemotron_coreml_" + the raw value + "ms", the set's folder in the hub repository.
  static std::string subdirectory(NemotronChunkSize size);
};

}  // namespace voxlet
