/*
 * Builds the sets of model and asset file names that a repository and an optional variant string
 * call for. getRequiredModelNames is the dispatcher: it switches on the repository and hands over
 * to a namespace per model family, which joins fixed names with names derived from a precision,
 * bucket, step or placement. Sets that depend on nothing are function-local statics, built on
 * first use and returned by reference; sets that depend on an argument are built afresh and
 * returned by value. Variant text that a family does not recognise mostly falls back to a default
 * set instead of reporting an error.
 */
#include "voxlet/model_names.h"

#include <cctype>
#include <cstdlib>

#include "voxlet/asr/nemotron/nemotron_model_names.h"

namespace voxlet {
namespace {

// Copies the views into owned strings, so the result does not depend on the lifetime of the
// arguments. A name given twice is kept once.
NameSet set(std::initializer_list<std::string_view> names) {
  NameSet s;
  // emplace is needed because std::string converts from a string_view only explicitly, which a
  // plain insert of the view would not do.
  for (std::string_view n : names) s.emplace(n);
  return s;
}

// substr clamps its count to the length of s, so a text shorter than the prefix compares unequal
// and needs no size check.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
  // substr would throw std::out_of_range.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

// Exact, case-sensitive match that inverts rawValue below: "int8-v2" gives int8V2, while "INT8"
// gives nullopt and leaves the choice of a default to the caller.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
  if (text == "int8") return ParakeetEncoderPrecision::int8;
  if (text == "int8-v2") return ParakeetEncoderPrecision::int8V2;
  if (text == "int4") return ParakeetEncoderPrecision::int4;
  return std::nullopt;
}

std::string rawValue(ParakeetEncoderPrecision p) {
  switch (p) {
    case ParakeetEncoderPrecision::int8:
      return "int8";
    case ParakeetEncoderPrecision::int8V2:
      return "int8-v2";
    case ParakeetEncoderPrecision::int4:
      return "int4";
  }
  // Reached only if p holds a value outside the three enumerators. The switch has no default
  // label, so a compiler can warn when a new enumerator is left unhandled.
  return "int8";
}

// The int8 encoder carries the unsuffixed name, so a precision cannot be turned into a file name
// by appending its raw value; this mapping has to be used.
std::string encoderFileName(ParakeetEncoderPrecision p) {
  switch (p) {
    case ParakeetEncoderPrecision::int8:
      return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2:
      return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4:
      return "EncoderInt4.mlmodelc";
  }
  return "Encoder.mlmodelc";
}

namespace ModelNames {

namespace ASR {
const NameSet& requiredModels() {
  static const NameSet s = set({preprocessorFile, encoderFile, decoderFile, jointFile});
  return s;
}
// Same as requiredModels but without an encoder entry.
const NameSet& requiredModelsFused() {
  static const NameSet s = set({preprocessorFile, decoderFile, jointFile});
  return s;
}
// Differs from requiredModels in two ways: the joint is jointV3File, and the encoder follows the
// precision. With int4 the set holds "EncoderInt4.mlmodelc" next to the three fixed names.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
  NameSet s = set({preprocessorFile, decoderFile, jointV3File});
  s.insert(encoderFileName(precision));
  return s;
}
// The repository argument is ignored; the same vocabulary name is returned for all of them.
std::string vocabulary(Repo) { return std::string(vocabularyFile); }
}  // namespace ASR

namespace TDTJa {
const NameSet& requiredModels() {
  static const NameSet s = set({preprocessorFile, encoderFile, decoderFile, jointFile});
  return s;
}
}  // namespace TDTJa

namespace CTC {
const NameSet& requiredModels() {
  static const NameSet s = set({melSpectrogramPath, audioEncoderPath});
  return s;
}
}  // namespace CTC

namespace ParakeetEOU {
const NameSet& requiredModels() {
  static const NameSet s = set({encoderFile, decoderFile, jointFile, vocab});
  return s;
}
}  // namespace ParakeetEOU

namespace ParakeetUnified {
// The precision marker goes after the context suffix, and only int8 has one: suffix "a" gives
// "parakeet_unified_encoder_streaming_a_int8.mlmodelc" for int8 and
// "parakeet_unified_encoder_streaming_a.mlmodelc" otherwise.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
  return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}
// Lists an encoder only for variants that begin with "offline". For other variants, or none, the
// result is the four shared files, and streaming encoder names have to come from
// streamingEncoderFile.
NameSet requiredModels(const std::optional<std::string>& variant) {
  NameSet s = set({decoderFile, jointDecisionFile, vocab, metadata});
  if (variant && startsWith(*variant, "offline")) {
    // Only the ending "fp16" selects the fp16 encoder. "offline-fp16" does so, while "offline" and
    // "offline-int8" both end up with int8.
    s.insert(
        offlineEncoderFile(endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8));
  }
  return s;
}
}  // namespace ParakeetUnified

namespace Canary {
NameSet requiredModels(CanaryPrecision precision) {
  NameSet s = set({preprocessorFile, projectionFile, vocabularyFile});
  // The name helpers are used here as bare stems, so the bundle extension is added at this point
  // for encoder and decoder alike.
  s.insert(canaryEncoderName(precision) + ".mlmodelc");
  s.insert(canaryDecoderName(precision) + ".mlmodelc");
  return s;
}
}  // namespace Canary

namespace CohereTranscribe {
const NameSet& requiredModels() {
  static const NameSet s = set({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
  return s;
}
// Differs from requiredModels only in the decoder bundle; encoder and vocabulary are the same.
// getRequiredModelNames uses the other set.
const NameSet& requiredModelsLegacy() {
  static const NameSet s = set({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
  return s;
}
}  // namespace CohereTranscribe

namespace ParaformerZh {
// Lists both the plain and the int8 encoder and decoder, so the set covers either choice without a
// variant argument.
const NameSet& requiredModels() {
  static const NameSet s =
      set({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
  return s;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const NameSet& requiredModels() {
  static const NameSet s = set({preprocessorFile, encoderFile});
  return s;
}
// Exactly one encoder is added to the preprocessor. Absent or unrecognised precision text selects
// encoderFile, which makes the result equal to the set from the overload without arguments.
NameSet requiredModels(const std::optional<std::string>& precision) {
  NameSet s = set({preprocessorFile});
  if (precision && *precision == "int8") {
    s.emplace(encoderInt8File);
  } else if (precision && *precision == "fp32") {
    s.emplace(encoderFp32File);
  } else {
    s.emplace(encoderFile);
  }
  return s;
}
}  // namespace SenseVoice

namespace Diarizer {
const NameSet& requiredModels() {
  static const NameSet s = set({segmentationFile, embeddingFile});
  return s;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
  static const NameSet s = set({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
  return s;
}
}  // namespace OfflineDiarizer

namespace CampPlus {
const NameSet& requiredModels() {
  static const NameSet s = set({preprocessorFile, modelFile});
  return s;
}
}  // namespace CampPlus

namespace Sortformer {
namespace {
// Per-variant numbers shared by defaultConfiguration and isCompatible. frames is the total input
// length: chunk plus left and right context, times the subsampling factor. With a left context of
// 1 and a factor of 8, the rows give (6+1+7)*8 = 112, (340+1+40)*8 = 3048 and (25+1+7)*8 = 264.
struct VariantRow {
  Variant variant;
  const char* name;
  int64_t chunkLen, rightContext, fifoLen, updatePeriod, frames;
};
// Row order matters: rowOf uses the numeric value of Variant as the index, so rows must stay in
// enumerator order without gaps. When adding a variant, change the enum and this table together.
constexpr VariantRow kVariants[] = {
    {Variant::fastV2, "Sortformer_v2", 6, 7, 40, 31, 112},
    {Variant::fastV2_1, "Sortformer_v2.1", 6, 7, 40, 31, 112},
    {Variant::balancedV2, "SortformerNvidiaLow_v2", 6, 7, 188, 144, 112},
    {Variant::balancedV2_1, "SortformerNvidiaLow_v2.1", 6, 7, 188, 144, 112},
    {Variant::highContextV2, "SortformerNvidiaHigh_v2", 340, 40, 40, 340, 3048},
    {Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1", 340, 40, 40, 340, 3048},
    {Variant::efficientV2_1, "SortformerEfficient_v2.1", 25, 7, 40, 31, 264},
};
// There is no range check, so v must be an enumerator that has a row in the table.
const VariantRow& rowOf(Variant v) { return kVariants[static_cast<int>(v)]; }
}  // namespace

std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return ModelPrecision::fp16;
  if (text == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
// Two-way choice: a value other than fp16 is reported as palettized. subdirectory below decides in
// the same way, so the two agree.
std::string rawValue(ModelPrecision p) { return p == ModelPrecision::fp16 ? "fp16" : "palettized"; }
std::string subdirectory(ModelPrecision p) { return p == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized"; }
// Derived from the table once, so a new row shows up here and in requiredModels without further
// edits.
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> v = [] {
    std::vector<Variant> out;
    for (const VariantRow& r : kVariants) out.push_back(r.variant);
    return out;
  }();
  return v;
}
std::string name(Variant v) { return rowOf(v).name; }
// Gives a path relative to the repository root, for example "v3/fp16/Sortformer_v2.mlmodelc" for
// fastV2 at fp16.
std::string fileName(Variant v, ModelPrecision precision) {
  return subdirectory(precision) + "/" + name(v) + ".mlmodelc";
}
// Chunk, right context, FIFO and update period come from the table; the left context of 1 and the
// speaker cache length of 188 are the same for all variants. Fields not assigned here, such as
// subsamplingFactor, keep their SortformerConfig defaults.
SortformerConfig defaultConfiguration(Variant v) {
  const VariantRow& r = rowOf(v);
  SortformerConfig c;
  c.modelVariant = v;
  c.precision = ModelPrecision::fp16;
  c.chunkLen = r.chunkLen;
  c.chunkLeftContext = 1;
  c.chunkRightContext = r.rightContext;
  c.fifoLen = r.fifoLen;
  c.spkcacheLen = 188;
  c.spkcacheUpdatePeriod = r.updatePeriod;
  return c;
}
// Compares the total frame count, not its parts: chunk 6, left 1, right 7 and chunk 5, left 2,
// right 7 both sum to 14 and pass for a 112-frame variant at factor 8. The update period,
// precision and modelVariant are not examined, so a v2 config also passes for its v2.1 twin.
bool isCompatible(Variant v, const SortformerConfig& config) {
  const VariantRow& r = rowOf(v);
  return (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor ==
             r.frames &&
         config.fifoLen == r.fifoLen && config.spkcacheLen == 188;
}
std::string bundle(Variant v, ModelPrecision precision) { return fileName(v, precision); }
// Empty when the config names no variant; the variant is not inferred from the chunk sizes.
std::optional<std::string> bundle(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
  return subdirectory(precision) + "/" + std::string(offlineModelName) + ".mlmodelc";
}
// Holds one bundle per table row, at the precision fileName uses when none is passed.
NameSet requiredModels() {
  NameSet s;
  for (Variant v : allVariants()) s.insert(fileName(v));
  return s;
}
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> v{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return v;
}
const std::vector<StepSize>& allSteps() {
  static const std::vector<StepSize> v{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                       StepSize::step400ms, StepSize::step500ms};
  return v;
}
std::string name(Variant v) {
  switch (v) {
    case Variant::ami:
      return "ls_eend_ami";
    case Variant::callhome:
      return "ls_eend_ch";
    case Variant::dihard2:
      return "ls_eend_dih2";
    case Variant::dihard3:
      return "ls_eend_dih3";
  }
  // Values outside the enumerators fall back to dihard3; repo below has the same fallback, so name
  // and repository stay paired.
  return "ls_eend_dih3";
}
std::string description(Variant v) { return name(v); }
Repo repo(Variant v) {
  switch (v) {
    case Variant::ami:
      return Repo::lseendAmi;
    case Variant::callhome:
      return Repo::lseendCallHome;
    case Variant::dihard2:
      return Repo::lseendDihard2;
    case Variant::dihard3:
      return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}
// Accepts 1 to 5 and rejects the rest before the cast, so 0 or 6 does not become a StepSize
// without an enumerator.
std::optional<StepSize> stepSizeFromRawValue(int raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<StepSize>(raw);
}
// The enum value counts units of 100 ms, so a value of 3 becomes "300ms". File and directory names
// are built from this text, which makes the enum values part of the naming scheme.
std::string description(StepSize s) { return std::to_string(static_cast<int>(s) * 100) + "ms"; }
std::string name(Variant v, StepSize step) { return name(v) + "_" + description(step); }
// The step appears twice, as directory and as suffix: ami at 100 ms gives
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string fileName(Variant v, StepSize step) { return description(step) + "/" + name(v, step) + ".mlmodelc"; }
std::vector<std::string> bundle(Variant v, StepSize step) { return {fileName(v, step)}; }
const std::vector<std::string>& defaultBundle() {
  static const std::vector<std::string> b = bundle(defaultVariant, defaultStep);
  return b;
}
// Covers the full cross product, four variants times five steps, for callers that have not picked
// one bundle.
NameSet requiredModels() {
  NameSet s;
  for (Variant v : allVariants())
    for (StepSize st : allSteps()) s.insert(fileName(v, st));
  return s;
}
}  // namespace LSEEND

namespace Nemotron3 {
const NameSet& requiredAssets() {
  static const NameSet s = set({silenceEmbeddingFile, preEncodeProjectionFile});
  return s;
}
}  // namespace Nemotron3

namespace VAD {
const NameSet& requiredModels() {
  static const NameSet s = set({sileroVadFile});
  return s;
}
}  // namespace VAD

namespace FsmnVad {
const NameSet& requiredModels() {
  static const NameSet s = set({preprocessorFile, scorerFile});
  return s;
}
}  // namespace FsmnVad

namespace Quillform {
const NameSet& requiredModels() {
  static const NameSet s = set({modelFile});
  return s;
}
}  // namespace Quillform

namespace RuzuzaVav {
const NameSet& requiredCoreMLModels() {
  static const NameSet s = set({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
  return s;
}
// Starts from a copy of the shared Core ML set, so adding the vocabulary and voice leaves the
// static set untouched. The Zh and Ja versions below follow the same pattern with their own voice
// files.
NameSet requiredModels() {
  NameSet s = requiredCoreMLModels();
  s.emplace(vocab);
  s.emplace(defaultVoiceFile);
  return s;
}
NameSet requiredModelsZh() {
  NameSet s = requiredCoreMLModels();
  s.emplace(vocab);
  s.emplace(defaultVoiceFileZh);
  // Only the Zh set needs this additional model.
  s.emplace(g2pwModelZh);
  return s;
}
NameSet requiredModelsJa() {
  NameSet s = requiredCoreMLModels();
  s.emplace(vocab);
  s.emplace(defaultVoiceFileJa);
  return s;
}
}  // namespace RuzuzaVav

namespace G2P {
const NameSet& requiredModels() {
  static const NameSet s = set({encoderFile, decoderFile, vocabularyFile});
  return s;
}
}  // namespace G2P

namespace MultilingualG2P {
const NameSet& requiredModels() {
  static const NameSet s = set({encoderFile, decoderFile});
  return s;
}
}  // namespace MultilingualG2P

namespace StyleTTS2 {
const NameSet& requiredModels() {
  static const NameSet s = set({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
  return s;
}
// The required set plus the T64, T128 and T256 versions of the BERT and diffusion sampler bundles.
const NameSet& allModels() {
  static const NameSet s = [] {
    NameSet all = requiredModels();
    for (std::string_view n : {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                               fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File})
      all.emplace(n);
    return all;
  }();
  return s;
}
// Returns just the two length-specific bundles, not the rest of the pipeline: 64 gives
// "bert_fp16_t64.mlmodelc" and "fused_diffusion_sampler_fp16_t64.mlmodelc". Sizes other than 64,
// 128 and 256 give an empty set.
NameSet bucketModels(int forT) {
  if (forT != 64 && forT != 128 && forT != 256) return {};
  std::string t = std::to_string(forT);
  return {"bert_fp16_t" + t + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + t + ".mlmodelc"};
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
  static const NameSet s = set({textEncoderFile, durationPredictorFile, "VectorEstimator.mlmodelc", vocoderFile});
  return s;
}
// The bundles that stay the same whichever vector estimator is chosen; requiredFiles with a
// variant adds the estimator itself.
const NameSet& sharedModelFiles() {
  static const NameSet s = set({textEncoderFile, durationPredictorFile, vocoderFile});
  return s;
}
const NameSet& companionFiles() {
  static const NameSet s = set({configFile, unicodeIndexerFile});
  return s;
}
const NameSet& requiredFiles() {
  static const NameSet s = [] {
    NameSet all = requiredModels();
    all.insert(companionFiles().begin(), companionFiles().end());
    return all;
  }();
  return s;
}
// The bucket always precedes the precision: bucket 128 with suffix "int8" appends "_L128_int8" to
// the base name. An absent part is left out together with its underscore.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string n(vectorEstimator);
  if (bucket) n += "_L" + std::to_string(*bucket);
  if (precisionSuffix) n += "_" + *precisionSuffix;
  return n;
}
// Only the plain estimator sits at the root; giving a precision or a bucket moves the path under
// variantsSubdir.
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  if (precisionSuffix || bucket) return std::string(variantsSubdir) + "/" + file;
  return file;
}
// Picks the estimator from the variant prefix. "dyn-int8" adds the single file
// "VectorEstimator_int8.mlmodelc" under variantsSubdir, "ane-int8" adds one file per entry of
// aneBuckets, and other text or no variant adds the root estimator, matching the overload without
// arguments.
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
  NameSet s = sharedModelFiles();
  s.insert(companionFiles().begin(), companionFiles().end());
  if (veVariant && startsWith(*veVariant, "dyn-")) {
    // Both prefixes are four characters long, so substr(4) leaves just the precision suffix. A
    // prefix of another length would need its own offset.
    s.insert(std::string(variantsSubdir) + "/VectorEstimator_" + veVariant->substr(4) + ".mlmodelc");
  } else if (veVariant && startsWith(*veVariant, "ane-")) {
    std::string suffix = veVariant->substr(4);
    for (int b : aneBuckets) s.insert(std::string(variantsSubdir) + "/" + vectorEstimatorName(suffix, b) + ".mlmodelc");
  } else {
    s.insert("VectorEstimator.mlmodelc");
  }
  return s;
}
}  // namespace Supertonic3

namespace LuxTts {
// Reads the environment on each call, so a later change of the variable takes effect. Surrounding
// whitespace and letter case are ignored, and text that is neither known variant counts as unset.
std::optional<std::string> variantOverride() {
  const char* raw = std::getenv("VOXLET_LUXTTS_VARIANT");
  if (raw == nullptr) return std::nullopt;
  std::string v(raw);
  // std::isspace and std::tolower have undefined behaviour for negative values other than EOF,
  // hence the unsigned char casts for bytes above 127.
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!v.empty() && isSpace(static_cast<unsigned char>(v.back()))) v.pop_back();
  std::size_t start = 0;
  while (start < v.size() && isSpace(static_cast<unsigned char>(v[start]))) ++start;
  v = v.substr(start);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == gpuVariant || v == aneVariant) return v;
  return std::nullopt;
}
std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }
std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }
// A variant passed by the caller takes precedence and is used as given for the directory prefix;
// the environment is consulted only when none is passed. The vocoders, tokens and config are
// shared by both variants and sit outside that directory.
NameSet requiredFiles(const std::optional<std::string>& variant) {
  std::string v = variant ? *variant : defaultVariant();
  NameSet s = set({vocoder282File, vocoder555File, tokensFile, configFile});
  s.insert(textEncoderFile(v));
  s.insert(fmDecoderFile(v));
  return s;
}
}  // namespace LuxTts

namespace PocketTTS {
const NameSet& requiredModels() {
  static const NameSet s =
      set({condPrefillFile, "flowlm_step.mlmodelc", flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
  return s;
}
std::string flowlmStepFile(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? "flowlm_step.mlmodelc" : std::string(flowlmStepV2File);
}
// Precision matters only for gpu placement, where it selects the step model; gpu with fp16 equals
// the set without arguments. The ane placement swaps in its own prefill and step bundles, and
// aneState lists pocketStateFile in place of the prefill, step and flow decoder bundles.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu: {
      NameSet s = set({condPrefillFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
      s.insert(flowlmStepFile(precision));
      return s;
    }
    case PocketTtsModelPlacement::ane:
      return set({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
      return set({pocketStateFile, mimiDecoderFile, constantsBinDir});
  }
  return requiredModels();
}
}  // namespace PocketTTS

namespace NeuTts {
const NameSet& requiredModels() {
  static const NameSet s = set({prefillFile, decodeFile, codecFile});
  return s;
}
}  // namespace NeuTts

namespace Chatterbox {
const NameSet& requiredModels() {
  static const NameSet s = set({prefillFile, decodeFile, flowFile, vocoderFile});
  return s;
}
// Kept apart from requiredModels and not included by getRequiredModelNames, so a caller that needs
// these files must ask for them separately.
const std::vector<std::string>& auxFiles() {
  static const std::vector<std::string> v{std::string(tablesFile), std::string(defaultVoiceFile),
                                          std::string(tokenizerFile)};
  return v;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const NameSet& requiredModels() {
  static const NameSet s = set({prefillFile, decodeFile, flowFile, vocoderFile});
  return s;
}
// Extended capacity replaces only the flow and vocoder bundles; prefill and decode are shared with
// the standard set.
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
  if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
  return set({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}
const std::vector<std::string>& auxFiles() {
  static const std::vector<std::string> v{std::string(tablesFile), std::string(defaultVoiceFile),
                                          std::string(vocabFile), std::string(mergesFile),
                                          std::string(addedTokensFile)};
  return v;
}
}  // namespace ChatterboxNano

namespace Doveruv {
// The frame count is part of the name: 200 gives "synthesizer_f200.mlmodelc".
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const NameSet& requiredModels() {
  // One synthesizer per entry of frameBuckets plus a single encoder, so a change to that list
  // changes the required set as well.
  static const NameSet s = [] {
    NameSet out;
    for (int b : tts::DoveruvConstants::frameBuckets) out.insert(synthesizerFile(b));
    out.emplace(encoderFile);
    return out;
  }();
  return s;
}
}  // namespace Doveruv

// Variant text has a meaning that depends on the repository: a precision, a mode, a length bucket
// or a bundle path. Repositories whose case does not read it ignore it.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  // v merges "no variant" with an empty one, which suits plain text comparisons. Cases where
  // absence has its own meaning test or pass on variant instead.
  const std::string v = variant.value_or("");
  switch (repo.value()) {
    case Repo::quillform:
      return Quillform::requiredModels();
    case Repo::vad:
      return VAD::requiredModels();
    case Repo::parakeetV3:
      // Missing or unknown precision text becomes int8, so a misspelt variant yields the default
      // encoder and no error.
      return ASR::requiredModelsV3(parakeetEncoderPrecisionFromRawValue(v).value_or(ParakeetEncoderPrecision::int8));
    case Repo::parakeetV2:
      return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
      return CTC::requiredModels();
    case Repo::senseVoiceSmall:
      return SenseVoice::requiredModels(variant);
    case Repo::campPlus:
      return CampPlus::requiredModels();
    case Repo::fsmnVad:
      return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
      return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
      return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
      return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
      return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
      return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
      return NemotronMultilingualStreaming::requiredModels();
    case Repo::diarizer:
      return v == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro:
      return G2P::requiredModels();
    case Repo::ruzuzaVav:
      return RuzuzaVav::requiredModels();
    case Repo::ruzuzaVavZh:
      return RuzuzaVav::requiredModelsZh();
    case Repo::ruzuzaVavJa:
      return RuzuzaVav::requiredModelsJa();
    case Repo::sortformer:
      // The variant is taken as the complete relative path, extension included, such as a result
      // of Sortformer::bundle. Without one, all variants are listed.
      return variant ? NameSet{*variant} : Sortformer::requiredModels();
    case Repo::nemotron3Diarization:
      return variant ? NameSet{*variant} : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
      // Unlike the Sortformer case, the extension is appended here, so the variant must come
      // without it: "100ms/ls_eend_ami_100ms". Passing a result of LSEEND::fileName would double
      // the extension.
      return variant ? NameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts:
      return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
      return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
      return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
      return CohereTranscribe::requiredModels();
    case Repo::canary1bV2:
      return Canary::requiredModels(canaryPrecisionFromRawValue(v).value_or(CanaryPrecision::int4));
    case Repo::styletts2:
      // No variant and unknown text both lead to the base set. "t64", "t128" and "t256" return
      // only that bucket's two bundles, and "all" is the choice that combines base and buckets.
      if (!variant) return StyleTTS2::requiredModels();
      if (v == "all") return StyleTTS2::allModels();
      if (v == "t64") return StyleTTS2::bucketModels(64);
      if (v == "t128") return StyleTTS2::bucketModels(128);
      if (v == "t256") return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case Repo::supertonic3:
      return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
      return NeuTts::requiredModels();
    case Repo::luxtts:
      return LuxTts::requiredFiles(variant);
    case Repo::doveruvMicro:
    case Repo::doveruvNano:
      return Doveruv::requiredModels();
    case Repo::chatterbox:
      return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
      return v == "extended" ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                             : ChatterboxNano::requiredModels();
  }
  // A repository without a case gives an empty set, so callers should not read an empty result as
  // proof that the models are present.
  return {};
}

}  // namespace ModelNames
}  // namespace voxlet
