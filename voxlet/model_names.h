// The file names of every model family of the speech package, the sets of
// files that must be present before a repository counts as downloaded, and the
// rules that pick files by precision, variant or size. Names are paths relative
// to the repository's cache folder; a compiled model is a folder whose name ends
// in ".mlmodelc". Everything here is immutable or a pure function, callable from
// any thread; the fixed sets are built once on first use.
//
// Provisional residents: a family's names are chosen by its engine's own
// settings, and for engines not built yet those enumerations are declared
// here, with only the cases the name rules read, so that every family's
// required files are known today. None is left: when an engine
// lands, its own folder takes them over and this file includes them from
// there, as it does for Canary, Sortformer, the Unified recognizers, Doveruv,
// PocketTTS, Chatterbox Nano and LS-EEND; Nemotron 3's configuration lives in its folder, its files here.
// ParakeetEncoderPrecision is not provisional: the names own it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/asr/canary/canary_config.h"
#include "voxlet/asr/streaming/unified/unified_config.h"
#include "voxlet/diarizer/lseend/lseend_variant.h"
#include "voxlet/diarizer/sortformer/sortformer_config.h"
#include "voxlet/repo.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_constants.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"
#include "voxlet/tts/pockettts/pocket_tts_constants.h"

namespace voxlet {

using NameSet = std::set<std::string>;

// Enumerations of the engines that the names are chosen by. The engines own
// their meaning; the names only read their cases.
using tts::PocketTtsModelPlacement;
using tts::PocketTtsPrecision;
using tts::ChatterboxNanoOutputCapacity;

// Encoder choice of the Parakeet TDT version-3 model.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
// Test the result before reading it: an empty optional is how text that fits no case is reported,
// and calling value() on an empty one throws std::bad_optional_access.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text);
// A second rawValue, for ModelPrecision, sits in ModelNames::Sortformer and hides this name there.
// A call with a ParakeetEncoderPrecision still resolves inside that namespace, because the
// argument's own namespace, voxlet, is searched as well.
std::string rawValue(ParakeetEncoderPrecision p);
// The result is an owned string, unlike the encoder constants in ASR, which are views of literals.
// Assigning it straight to a std::string_view leaves that view dangling at the end of the
// statement; keep it in a std::string.
std::string encoderFileName(ParakeetEncoderPrecision p);


namespace ModelNames {

namespace ASR {
// Bare names have no suffix and are not paths yet; the File constants below hold the complete
// name. The two are separate literals with no compile-time link, so a rename has to touch both:
// "Preprocessor" here and "Preprocessor.mlmodelc" in preprocessorFile. To build a path from a bare
// name, convert first, as in std::string(preprocessor) + ".mlmodelc", because a string_view cannot
// be added to a literal.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
// NameSet orders its entries with the plain std::string comparison, so looking one of these views
// up needs an explicit conversion, as in set.count(std::string(preprocessorFile)); passing the
// view itself does not compile. The comparison is case-sensitive.
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
// Version marks follow no common pattern: "JointDecisionv3" has no underscore, "Encoder_v2" has
// one, and "EncoderInt4" uses a capital. Each literal has to match its folder exactly, so do not
// tidy the spelling or derive one name from another.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// The parameterless sets returned by const reference can be held by reference without a copy. Copy
// into a NameSet before adding names, since the shared set is const.
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
// The set depends on the argument, so it is returned by value and each call yields a separate
// object. Store it before taking iterators: begin() from one call and end() from another belong to
// different sets.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// The vocabulary name is chosen per repository here, so code that handles several repositories
// should ask this function rather than assume vocabularyFile fits them.
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The version is part of the bare name here, so adding the suffix to "Decoderv2" already gives
// decoderFile. The same holds for "Jointerv2" below, whose stem also differs from the
// "JointDecision" used in ASR.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
// Several families use this same literal, CTC and Canary among them. The name alone therefore does
// not tell which vocabulary it is; it has meaning only together with the repository's folder.
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
// The Path ending in this namespace means the same as File elsewhere: a complete name relative to
// the repository folder, not an absolute location.
inline constexpr std::string_view vocabularyPath = "vocab.json";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace CTC

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace ParakeetUnified {
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
// The precision mark comes last, after the context numbers, and fp16 has none: the int8 name ends
// in "70_13_13_int8.mlmodelc" and the fp16 one in "70_13_13.mlmodelc". A search for the fp16 name
// must therefore compare whole names, as its stem is also the start of the int8 name.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
// The two streaming constants above cover a single context, 70_13_13; here the context is an
// argument. Precision and context both enter the name, so the name that is required and the name
// that is loaded must be built from the same pair.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// No context argument is taken, since the offline names carry no context numbers, only the
// optional "_int8" mark.
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
// The encoder and decoder names have no File constants in this namespace, unlike the preprocessor
// and projection. A path made from one needs the suffix added, for example "EncoderInt4" to
// "EncoderInt4.mlmodelc".
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
const NameSet& requiredModels();
// This is a separate set from requiredModels(), with no argument to switch between them. Check for
// presence and load from the same one, or a folder may pass the check against one list and lack a
// file of the other.
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
// There is no precision parameter here although int8 names are declared above, so the result
// cannot vary with the encoder or decoder a caller picks.
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
const NameSet& requiredModels();
// The argument has no default because requiredModels() would then match both overloads and fail to
// compile as ambiguous. Passing std::nullopt selects this one. Precision is plain text here, not
// an enumeration, so a misspelled value still compiles.
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
// This is already a complete file name despite lacking the File ending; adding a model suffix to
// it would be wrong.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
// The Path constants are aliases of the File constants and follow any change to them. Each must
// stay below the one it copies. Putting both into a NameSet stores one entry, since the strings
// are equal.
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace CampPlus {
// The literals say "CamPlus" while the namespace says CampPlus. The literal is what has to match
// the folder on disk, so the two spellings must not be unified by a search and replace.
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

namespace Sortformer {
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
// The dot in "v2.1" looks like a file extension to std::filesystem. Calling
// replace_extension(".mlmodelc") on this name would give "SortformerOffline_v2.mlmodelc" and lose
// the ".1"; append the suffix as text instead.
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// The folder part repeats modelsSubdirectory as literal text and is not computed from it or from
// defaultVariant. A change to either default has to be carried over here by hand.
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text);
std::string rawValue(ModelPrecision p);
std::string subdirectory(ModelPrecision p);
const std::vector<Variant>& allVariants();
std::string name(Variant v);
// The default precision is fp16, here and in bundle(). When another precision is wanted it must be
// passed to both, since leaving it out of one call compiles and silently falls back to fp16.
std::string fileName(Variant v, ModelPrecision precision = ModelPrecision::fp16);
SortformerConfig defaultConfiguration(Variant v);
// A configuration can be edited after defaultConfiguration() has supplied it, so the pairing of
// variant and configuration is tested on its own rather than assumed.
bool isCompatible(Variant v, const SortformerConfig& config);
std::string bundle(Variant v, ModelPrecision precision = ModelPrecision::fp16);
// The argument type decides the overload and also the result type: a Variant gives a plain string,
// a configuration gives an optional that has to be tested, because a configuration may correspond
// to no bundle.
std::optional<std::string> bundle(const SortformerConfig& config);
// Unlike bundle(), this takes no default precision, so the caller has to state one.
std::string offlineBundle(ModelPrecision precision);
NameSet requiredModels();
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants();
const std::vector<StepSize>& allSteps();
std::string name(Variant v);
std::string description(Variant v);
// The repository depends on the variant, so the relative path from fileName() must be joined to
// the folder of the repository returned for that same variant.
Repo repo(Variant v);
// Use this rather than a static_cast for numbers from outside: the cast would accept a number that
// belongs to no case, while here the result can come back empty.
std::optional<StepSize> stepSizeFromRawValue(int raw);
std::string description(StepSize s);
// Dropping the step argument still compiles, but calls the overload above and yields the variant's
// name without the step.
std::string name(Variant v, StepSize step);      // ls_eend_ch_300ms
// The step appears twice, as the folder and at the end of the name, so both parts have to change
// together when a path is put together by hand.
std::string fileName(Variant v, StepSize step);  // 300ms/ls_eend_ch_300ms.mlmodelc
// The result is a list of names, whereas bundle() in Sortformer gives one string; code shared by
// the two families has to allow for that.
std::vector<std::string> bundle(Variant v, StepSize step);
const std::vector<std::string>& defaultBundle();
NameSet requiredModels();
}  // namespace LSEEND

namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// This is a label to compare, not a path, so it does not belong in a set of required files.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
// The leading dot hides this file from ordinary directory listings and from the shell pattern "*"
// on Unix-like systems, so a clean-up based on those would leave it behind.
inline constexpr std::string_view weightsVersionFile = ".voxlet-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
// The version ends in ".1", which std::filesystem would take for the extension of the bare name.
// Replacing it would turn "v6.2.1" into "v6.2.mlmodelc", so use this constant as it stands.
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
// "FsmnVad" is also the start of "FsmnVadPreprocessor", so a prefix search for the scorer would
// match both folders. Compare complete names.
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace Quillform {
inline constexpr std::string_view model = "quillform_fp16_options32";
inline constexpr std::string_view modelFile = "quillform_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace Quillform

// --- synthesis and phonemizer families ---

namespace RuzuzaVav {
// The model constants in this namespace already include the suffix although their names do not end
// in File. Adding it again would give "KokoroAlbert.mlmodelc.mlmodelc".
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
// The Chinese and Japanese voices lie in a "voices" folder, while the default voice above lies at
// the top level. Code that places voices must keep the relative path and not just the last part.
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
// This model sits one folder down, so a scan of the top level for compiled models would miss it.
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredCoreMLModels();
NameSet requiredModels();
NameSet requiredModelsZh();
NameSet requiredModelsJa();
}  // namespace RuzuzaVav

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// The suffix for this bare name is ".json", not the compiled-model one, so a loop that adds one
// suffix to every bare name here would go wrong.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// This is the one stage name without "_fp16"; the other seven have it. Building names from a stem
// plus a precision mark would therefore miss this file.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// Sized names exist for bert and the diffusion sampler alone, each at 64, 128 and 256. The unsized
// bertFile and fusedDiffusionSamplerFile are separate folders, not aliases of one of these.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const NameSet& requiredModels();
const NameSet& allModels();
// The parameter is a plain int, so the compiler accepts sizes for which no name is declared above;
// the declared ones are 64, 128 and 256.
NameSet bucketModels(int forT);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
// No fixed File constant goes with this name, because the file depends on precision and bucket;
// vectorEstimatorFile() below supplies it.
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// The values ascend, and a search for the smallest bucket that fits relies on that:
// std::lower_bound for 200 lands on 256, for 128 on 128 itself, and for 600 on end(), which must
// be checked before use. Keep the order when adding a size.
inline const std::vector<int> aneBuckets{128, 256, 512};
const NameSet& requiredModels();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
const NameSet& requiredFiles();
// Neither argument has a default here, unlike in vectorEstimatorFile(), so a caller wanting the
// plain name has to pass std::nullopt twice.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
// With neither argument this is the top-level "VectorEstimator.mlmodelc".
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
// Both vocoders sit in a "vocoder" subfolder, so this relative path has to be kept whole when
// files are placed or checked.
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// Reads VOXLET_LUXTTS_VARIANT at every call.
std::optional<std::string> variantOverride();
std::string defaultVariant();
// Settle on one variant and pass the same text to this function, fmDecoderFile() and
// requiredFiles(). Calling variantOverride() separately for each could mix variants if the
// environment changes in between.
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// The variant is an optional std::string here but a view in the two functions above. The variant
// constants are views and do not convert implicitly, so write
// requiredFiles(std::string(gpuVariant)).
NameSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace LuxTts

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
// The unnumbered constant already stands for "mimi_encoderv2"; version 3 has its own constant
// below. Switching versions means changing which constant is used, not adding a mark to this one.
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
// These three values carry no suffix and have no File counterparts, so they should not be checked
// for on disk.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction
const NameSet& requiredModels();
// "flowlm_step.mlmodelc" for fp16 (the default), "flowlm_stepv2.mlmodelc" for int8.
std::string flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);
// Precision has no default because an empty call would then be ambiguous with the overload above.
// Placement does have one, so requiredModels(PocketTtsPrecision::int8) means int8 with gpu
// placement; a caller using another placement must pass it here too.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace NeuTts {
// "M2048" occurs in this name and in decodeFile. Both are fixed literals, so a change to that part
// has to be made in each.
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet& requiredModels();
// A vector keeps the listed order and would keep a repeated name, which a NameSet would not.
// Insert the entries into a NameSet to combine them with requiredModels().
const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
// The extended names double both numbers: flow goes from N500 to N1000 and the vocoder from T1000
// to T2000. Keep the flow and vocoder choice in step by deriving both from one capacity.
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
// Tables, default voice and the standard vocoder have exactly the same relative names as in
// Chatterbox. Unpacked into one folder, the two families would overwrite each other's files.
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
const NameSet& requiredModels();
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

namespace Doveruv {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The frame count selects the file, so the count used for checking presence must be the one used
// for loading; the encoder above has one name whatever the count.
std::string synthesizerFile(int frames);
const NameSet& requiredModels();
}  // namespace Doveruv

// The names that must be present in the repository's cache folder. The variant
// is matched exactly against raw values; an absent one takes the family default.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace ModelNames
}  // namespace voxlet
