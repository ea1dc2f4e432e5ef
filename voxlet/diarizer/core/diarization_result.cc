/*
 * Computes the totals, stage shares and slowest stage of a diarization run, and gives timings and
 * chunk embeddings their JSON forms. A single table of the six stages drives both the percentages
 * and the bottleneck search, so the two agree on names and order. Totals are computed once, in the
 * six-value constructor, and then stored; decoding reads them back instead of adding the stages
 * again.
 */
#include "voxlet/diarizer/core/diarization_result.h"

#include <nlohmann/json.hpp>

#include "voxlet/shared/json_fields.h"

namespace voxlet {

namespace {

// Pairs a display name with a pointer to member, so one loop can read any stage of any
// PipelineTimings through this->*field.
struct Stage {
  const char* name;
  double PipelineTimings::*field;
};
// The order matters: bottleneckStage() settles ties in favour of the earlier row. The two totals
// stay out, since they would outweigh the stages they sum.
constexpr Stage kStages[] = {
    {"Model Compilation", &PipelineTimings::modelCompilationSeconds},
    {"Audio Loading", &PipelineTimings::audioLoadingSeconds},
    {"Segmentation", &PipelineTimings::segmentationSeconds},
    {"Embedding Extraction", &PipelineTimings::embeddingExtractionSeconds},
    {"Speaker Clustering", &PipelineTimings::speakerClusteringSeconds},
    {"Post Processing", &PipelineTimings::postProcessingSeconds},
};

}  // namespace

// For stages 1 to 6 the inference total is 3 + 4 + 5 = 12 and the processing total is 21. Loading,
// compilation and post processing count towards the second total alone.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds((segmentation + embeddingExtraction) + speakerClustering),
      totalProcessingSeconds(((((modelCompilation + audioLoading) + segmentation) + embeddingExtraction) +
                              speakerClustering) +
                             postProcessing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> out;
  // The negated comparison also catches a NaN total, which a plain <= 0 test would let through to
  // the division.
  if (!(totalProcessingSeconds > 0)) return out;
  for (const auto& stage : kStages) out[stage.name] = (this->*stage.field / totalProcessingSeconds) * 100.0;
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  // Starting at the first row gives an answer even when all stages are zero. The strict comparison
  // below means 7 s of loading beats a later 7 s of embedding.
  const Stage* best = &kStages[0];
  for (const auto& stage : kStages) {
    if (this->*stage.field > this->*best->field) best = &stage;
  }
  return best->name;
}

void to_json(nlohmann::json& json, const PipelineTimings& v) {
  json = nlohmann::json::object();
  json["modelCompilationSeconds"] = v.modelCompilationSeconds;
  json["audioLoadingSeconds"] = v.audioLoadingSeconds;
  json["segmentationSeconds"] = v.segmentationSeconds;
  json["embeddingExtractionSeconds"] = v.embeddingExtractionSeconds;
  json["speakerClusteringSeconds"] = v.speakerClusteringSeconds;
  json["postProcessingSeconds"] = v.postProcessingSeconds;
  json["totalInferenceSeconds"] = v.totalInferenceSeconds;
  json["totalProcessingSeconds"] = v.totalProcessingSeconds;
}

// Fields are filled in turn, so a throw on a later key leaves v partly overwritten.
void from_json(const nlohmann::json& json, PipelineTimings& v) {
  v.modelCompilationSeconds = requiredNumber(json, "modelCompilationSeconds");
  v.audioLoadingSeconds = requiredNumber(json, "audioLoadingSeconds");
  v.segmentationSeconds = requiredNumber(json, "segmentationSeconds");
  v.embeddingExtractionSeconds = requiredNumber(json, "embeddingExtractionSeconds");
  v.speakerClusteringSeconds = requiredNumber(json, "speakerClusteringSeconds");
  v.postProcessingSeconds = requiredNumber(json, "postProcessingSeconds");
  v.totalInferenceSeconds = requiredNumber(json, "totalInferenceSeconds");
  v.totalProcessingSeconds = requiredNumber(json, "totalProcessingSeconds");
}

void to_json(nlohmann::json& json, const ChunkEmbedding& v) {
  json = {{"speakerId", v.speakerId},          {"chunkIndex", v.chunkIndex},
          {"speakerIndex", v.speakerIndex},    {"startTimeSeconds", v.startTimeSeconds},
          {"endTimeSeconds", v.endTimeSeconds}, {"embedding256", v.embedding256},
          {"rho128", v.rho128}};
}

void from_json(const nlohmann::json& json, ChunkEmbedding& v) {
  json.at("speakerId").get_to(v.speakerId);
  const auto& chunk = json.at("chunkIndex");
  const auto& speaker = json.at("speakerIndex");
  // Checked before conversion because get<int64_t>() would quietly turn 4.7 into 4 instead of
  // failing.
  if (!chunk.is_number_integer() || !speaker.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, "index is not an integer", &json);
  }
  v.chunkIndex = chunk.get<int64_t>();
  v.speakerIndex = speaker.get<int64_t>();
  json.at("startTimeSeconds").get_to(v.startTimeSeconds);
  json.at("endTimeSeconds").get_to(v.endTimeSeconds);
  json.at("embedding256").get_to(v.embedding256);
  json.at("rho128").get_to(v.rho128);
}

}  // namespace voxlet
