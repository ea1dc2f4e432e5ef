/*
 * Builds word timings from decoded pieces and converts the timing and result records to and from
 * JSON. `buildWordTimings` keeps one open word, extends it with unmarked pieces and emits it when
 * a marked piece or the end of input arrives. In JSON, required fields throw when missing, while
 * the optional ones are left out when absent and may be missing or null on reading.
 */
#include "voxlet/asr/asr_result.h"

#include <nlohmann/json.hpp>

namespace voxlet {

namespace {

constexpr std::string_view kMark = "\u2581";

std::string trimSpacesAndTabs(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Drops the first character (the mark is three bytes, a space one).
std::string dropFirstCharacter(const std::string& s) {
  if (s.starts_with(kMark)) return s.substr(kMark.size());
  return s.substr(1);
}

}  // namespace

// The token timings and metrics are copied as they are, so they still describe the text before
// rescoring. Passing nullopt clears a term list instead of keeping the old one.
ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  ASRResult r = *this;
  r.text = std::move(newText);
  r.ctcDetectedTerms = std::move(detected);
  r.ctcAppliedTerms = std::move(applied);
  return r;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  std::string text;
  double start = 0, end = 0;
  // Emits the open word without clearing it; the caller must overwrite `text` afterwards or be
  // finished.
  auto close = [&] {
    if (text.empty()) return;
    std::string trimmed = trimSpacesAndTabs(text);
    if (!trimmed.empty()) words.push_back({trimmed, start, end});
  };
  for (const auto& t : tokens) {
    if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
    bool wordStart = t.token.starts_with(kMark) || t.token.starts_with(' ');
    // After a lone mark `text` is empty, so an unmarked piece starts the word afresh and takes its
    // own start time, not the mark's.
    if (!wordStart && !text.empty()) {
      text += t.token;
      end = t.endTime;
      continue;
    }
    close();
    text = wordStart ? dropFirstCharacter(t.token) : t.token;
    start = t.startTime;
    end = t.endTime;
  }
  // No later piece closes the last word, so it is emitted here.
  close();
  return words;
}

void to_json(nlohmann::json& j, const TokenTiming& t) {
  j = {{"token", t.token}, {"tokenId", t.tokenId}, {"startTime", t.startTime}, {"endTime", t.endTime},
       {"confidence", t.confidence}};
}
void from_json(const nlohmann::json& j, TokenTiming& t) {
  j.at("token").get_to(t.token);
  j.at("tokenId").get_to(t.tokenId);
  j.at("startTime").get_to(t.startTime);
  j.at("endTime").get_to(t.endTime);
  j.at("confidence").get_to(t.confidence);
}
void to_json(nlohmann::json& j, const WordTiming& w) {
  j = {{"word", w.word}, {"startTime", w.startTime}, {"endTime", w.endTime}};
}
void from_json(const nlohmann::json& j, WordTiming& w) {
  j.at("word").get_to(w.word);
  j.at("startTime").get_to(w.startTime);
  j.at("endTime").get_to(w.endTime);
}
void to_json(nlohmann::json& j, const ASRResult& r) {
  j = {{"text", r.text}, {"confidence", r.confidence}, {"duration", r.duration},
       {"processingTime", r.processingTime}};
  if (r.tokenTimings) j["tokenTimings"] = *r.tokenTimings;
  if (r.performanceMetrics) j["performanceMetrics"] = *r.performanceMetrics;
  if (r.ctcDetectedTerms) j["ctcDetectedTerms"] = *r.ctcDetectedTerms;
  if (r.ctcAppliedTerms) j["ctcAppliedTerms"] = *r.ctcAppliedTerms;
}
void from_json(const nlohmann::json& j, ASRResult& r) {
  j.at("text").get_to(r.text);
  j.at("confidence").get_to(r.confidence);
  j.at("duration").get_to(r.duration);
  j.at("processingTime").get_to(r.processingTime);
  auto opt = [&](const char* key, auto& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      // Resetting matters when `r` is reused: without it, a value from an earlier read would
      // remain.
      field.reset();
    } else {
      field.emplace();
      it->get_to(*field);
    }
  };
  opt("tokenTimings", r.tokenTimings);
  opt("performanceMetrics", r.performanceMetrics);
  opt("ctcDetectedTerms", r.ctcDetectedTerms);
  opt("ctcAppliedTerms", r.ctcAppliedTerms);
}

}  // namespace voxlet
