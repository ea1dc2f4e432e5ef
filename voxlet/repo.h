// The closed list of model-hub repositories the speech package downloads its
// models from. Every download, cache lookup and load names its models by a
// Repo; the values here are constants of the case and may be read from any
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

class Repo {
 public:
  // Declaration order is the order of allCases().
  enum Value {
    quillform,
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    ruzuzaVav,
    ruzuzaVavZh,
    ruzuzaVavJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    doveruvMicro,
    doveruvNano,
    chatterbox,
    chatterboxNano,
  };

  constexpr Repo(Value v) : value_(v) {}  // NOLINT: a Repo is its case
  constexpr Value value() const { return value_; }
  constexpr operator Value() const { return value_; }  // lets a Repo drive a switch

  // Exact, case-sensitive match of the raw value; anything else gives nothing.
  static std::optional<Repo> fromRawValue(std::string_view text);
  static const std::vector<Repo>& allCases();

  // "Voxworks/" followed by the repository tail.
  std::string rawValue() const;
  // The raw value without its owner; keeps a subfolder.
  std::string name() const;
  // The repository's folder under the models directory; a slash nests folders.
  std::string folderName() const;
  // The hub repository identifier (owner/name) used in listing and file addresses.
  std::string remotePath() const;
  // The folder inside the hub repository that holds this model's files.
  std::optional<std::string> subPath() const;
  // "main", or the pinned commit for the repositories that pin one.
  std::string revision() const;

 private:
  Value value_;
};

// The commit the segment-based diarizer repository is pinned to.
inline constexpr std::string_view kDiarizerPinnedRevision = "3f1c9a27e8b45d60c2a7f9e1b83d46a5c0e7f2d9";

}  // namespace voxlet

template <>
struct std::hash<voxlet::Repo> {
  std::size_t operator()(voxlet::Repo r) const noexcept { return std::hash<int>()(static_cast<int>(r.value())); }
};
