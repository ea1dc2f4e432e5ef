// ChatterboxTables: the embedding tables and voice conditioning that the
// Chatterbox engines keep outside their models, in safetensors files read with
// the synthesis engines' shared SafetensorsFile.
//
//  - load reads the multilingual tables ("text_emb", "speech_emb",
//    "text_pos_emb", "speech_pos_emb"); loadVoice a voice ("t3_cond_emb",
//    "prompt_feat", "prompt_token", "embedding").
//  - validate checks the multilingual tables, then the voice, against the
//    dimensions the models were built for.
//
// Every problem of a file is a ChatterboxError::malformedAsset; a file that
// cannot be read passes the file system's error through. Values are immutable
// once read; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "voxlet/tts/shared/safetensors_file.h"

namespace voxlet::tts {

struct ChatterboxTable {
  int64_t rows = 0;
  int64_t cols = 0;
  std::vector<float> values;  // rows × cols, row-major
  const float* row(int64_t r) const { return values.data() + r * cols; }
  bool operator==(const ChatterboxTable&) const = default;
};

struct ChatterboxVoice {
  ChatterboxTable condEmb;            // conditioning rows fed first to the token model
  std::vector<int32_t> promptTokens;  // reference speech tokens
  ChatterboxTable promptFeat;         // reference mel frames, 80 values each, two per prompt token
  std::vector<float> embedding;       // speaker embedding, 192 values
  bool operator==(const ChatterboxVoice&) const = default;
};

struct ChatterboxTables {
  using Table = ChatterboxTable;
  using Voice = ChatterboxVoice;
  struct Nano {
    Table textEmb;
    Table speechEmb;
    bool operator==(const Nano&) const = default;
  };

  Table textEmb;
  Table speechEmb;
  Table textPos;
  Table speechPos;
  bool operator==(const ChatterboxTables&) const = default;

  static ChatterboxTables load(const std::filesystem::path& tablesURL);
  static Voice loadVoice(const std::filesystem::path& voiceURL);
  // Throws malformedAsset("tables dimensions mismatch") or
  // malformedAsset("voice dimensions mismatch"), the tables first.
  static void validate(const ChatterboxTables& tables, const Voice& voice);
};

// A safetensors file opened for the Chatterbox readers: opening errors become
// malformedAsset naming the file.
class ChatterboxTensorFile {
 public:
  explicit ChatterboxTensorFile(const std::filesystem::path& path);
  // Leading dimensions of 1 dropped; cols the last dimension left (1 when
  // none), rows the product before it. F32 or F16 only.
  ChatterboxTable table(const std::string& name) const;
  std::vector<int32_t> int32Values(const std::string& name) const;

 private:
  const SafetensorsTensor& entry(const std::string& name) const;
  SafetensorsFile file_;
};

}  // namespace voxlet::tts
