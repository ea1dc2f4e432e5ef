// DiarizationDER: scores a diarization against a reference on a frame grid,
// with an optional no-score collar around each reference boundary and a
// one-to-one speaker mapping that maximises overlap. Stateless. A frame step
// that is not positive, a negative collar or non-finite times are caller
// errors and throw std::invalid_argument.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace voxlet {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  double der = 0.0;  // a fraction, not a percentage
  double confusion = 0.0;
  double falseAlarm = 0.0;
  double miss = 0.0;
  double totalRefSpeech = 0.0;
  std::map<std::string, std::string> mapping;  // hypothesis label -> reference label
  bool operator==(const DERResult&) const = default;
};

namespace DiarizationDER {
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);
}

}  // namespace voxlet
