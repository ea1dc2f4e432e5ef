/*
 * Maps each model repository case to its names on the hub and on disk through one constant table.
 * The accessors use the enum value as the row index, while the parser and the list of cases walk
 * the table from the top, so the rows must stand in the enum's declaration order. A new case
 * therefore needs an enum value, a row at the same position and a larger array size. Names that
 * carry the owner are put together on each call, and the list of cases is built once and then
 * shared.
 */
#include "voxlet/repo.h"

#include <array>

namespace voxlet {
namespace {

struct RepoRow {
  // Must equal the row's position. Parsing hands out this value and the accessors then index with
  // it, so a misplaced row would answer with the names of another case.
  Repo::Value value;
  // Has to be unique, because parsing stops at the first row that matches.
  const char* tail;     // raw value without "Voxworks/"
  // Also unique, or two models would share one cache folder. It may differ from the tail:
  // parakeetJa is stored under "parakeet-ja".
  const char* folder;   // cache folder
  // May repeat: kokoro and the three ANE cases all live in kokoro-82m-coreml.
  const char* hubRepo;  // hub repository name without owner
  // Need not match the end of the tail: nemotronStreaming560 has a tail ending in "560ms", but its
  // files are in "nemotron_coreml_560ms".
  const char* sub;      // subfolder in the hub repository, or nullptr
};

// The size has to follow the number of enum values. Too many rows do not compile, but too few do:
// the rest are zero-filled, and their null strings would break the parser, which measures every
// tail it passes.
constexpr std::array<RepoRow, 43> kRepoRows{{
    {Repo::quillform, "quillform-coreml", "quillform-coreml", "quillform-coreml", nullptr},
    {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", "silero-vad-coreml", nullptr},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml",
     nullptr},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml",
     nullptr},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
     nullptr},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small-coreml", "sensevoice-small-coreml", nullptr},
    {Repo::campPlus, "campplus-coreml", "campplus-coreml", "campplus-coreml", nullptr},
    {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad-coreml", "fsmn-vad-coreml", nullptr},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "paraformer-large-zh-coreml",
     nullptr},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-ja", "parakeet-0.6b-ja-coreml", nullptr},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms",
     "parakeet-realtime-eou-120m-coreml", "160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms",
     "parakeet-realtime-eou-120m-coreml", "320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
     "parakeet-realtime-eou-120m-coreml", "1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml",
     "parakeet-unified-en-0.6b-coreml", nullptr},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual",
     "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", "speaker-diarization-coreml", nullptr},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro", "kokoro-82m-coreml", nullptr},
    {Repo::ruzuzaVav, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE"},
    {Repo::ruzuzaVavZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh"},
    {Repo::ruzuzaVavJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "sortformer", "diar-streaming-sortformer-coreml", nullptr},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml",
     "nemotron-3-diarization-coreml", nullptr},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend/ami", "ls-eend-coreml", "optimized/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend/ch", "ls-eend-coreml", "optimized/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "ls-eend-coreml", "optimized/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "ls-eend-coreml", "optimized/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", "pocket-tts-coreml", nullptr},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", nullptr},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", "parakeet-tdt-ctc-110m-coreml",
     nullptr},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8",
     "cohere-transcribe-03-2026-coreml", "q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2-coreml", "canary-1b-v2-coreml", nullptr},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "StyleTTS-2-coreml",
     "iteration_3/compiled"},
    {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3", "supertonic-3-coreml", nullptr},
    {Repo::neuTts, "neutts-2e-coreml", "neutts-2e-coreml", "neutts-2e-coreml", nullptr},
    {Repo::luxtts, "luxtts-coreml", "luxtts-coreml", "luxtts-coreml", nullptr},
    {Repo::doveruvMicro, "doveruv-v2-coreml/micro", "doveruv-v2-coreml/micro", "doveruv-v2-coreml", "micro"},
    {Repo::doveruvNano, "doveruv-v2-coreml/nano", "doveruv-v2-coreml/nano", "doveruv-v2-coreml", "nano"},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml",
     "chatterbox-multilingual-coreml", nullptr},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", "chatterbox-nano-coreml", "chatterbox-nano-coreml", nullptr},
}};

// Includes the slash, so names are built by plain joining and the prefix test in the parser
// demands the slash too.
constexpr std::string_view kOwner = "Voxworks/";

// Does no range check; it relies on each Repo holding one of the declared enum values.
const RepoRow& repoRow(Repo r) { return kRepoRows[static_cast<std::size_t>(r.value())]; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view text) {
  for (const RepoRow& r : kRepoRows) {
    // The length is compared first, which also guarantees that the later substr does not start
    // past the end and throw. For "Voxworks/silero-vad-coreml" the lengths are 9 + 17 = 26; a
    // trailing slash makes 27 and the row is passed over. A bare hub name such as
    // "Voxworks/ls-eend-coreml" matches nothing, since its rows all have longer tails.
    if (text.size() == kOwner.size() + std::string_view(r.tail).size() && text.substr(0, kOwner.size()) == kOwner &&
        text.substr(kOwner.size()) == r.tail) {
      return Repo(r.value);
    }
  }
  return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
  // A function-local static is initialized once even when several threads arrive together, and the
  // returned reference stays valid until the program ends.
  static const std::vector<Repo> all = [] {
    std::vector<Repo> v;
    for (const RepoRow& r : kRepoRows) v.push_back(Repo(r.value));
    return v;
  }();
  return all;
}

std::string Repo::rawValue() const { return std::string(kOwner) + repoRow(*this).tail; }
std::string Repo::name() const { return repoRow(*this).tail; }
std::string Repo::folderName() const { return repoRow(*this).folder; }
// Leaves out the subfolder, so parakeetEou160 and parakeetEou320 give the same identifier and
// differ only in subPath().
std::string Repo::remotePath() const { return std::string(kOwner) + repoRow(*this).hubRepo; }

std::optional<std::string> Repo::subPath() const {
  const char* sub = repoRow(*this).sub;
  // Tested before the conversion, because building a std::string from a null pointer is undefined.
  if (sub == nullptr) return std::nullopt;
  return std::string(sub);
}

std::string Repo::revision() const {
  // The diarizer case alone is tied to a fixed commit; the rest follow whatever "main" currently
  // holds.
  return value_ == diarizer ? std::string(kDiarizerPinnedRevision) : std::string("main");
}

}  // namespace voxlet
