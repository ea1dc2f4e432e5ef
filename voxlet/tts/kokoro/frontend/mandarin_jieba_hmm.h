// MandarinJiebaHmm: the four-state hidden Markov word segmenter (begin,
// middle, end, single) that cuts runs of Han characters no phrase covers,
// over log-probability tables read from "jieba_hmm_start.bin",
// "jieba_hmm_trans.bin" and "jieba_hmm_emit.bin" (little-endian floats, no
// header). Both types are immutable values; segment() keeps all its state
// local, so any thread may call it. Segmentation never fails.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace voxlet::tts::kokoro {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int raw);

class MandarinJiebaHmmTables {
 public:
  // The emission of every state for a character the tables lack.
  static constexpr double unknownCharLogProb = -3.14e38;

  class LoadError : public std::runtime_error {
   public:
    static LoadError truncated(const std::string& what) {
      return LoadError("Jieba HMM table " + what + " is truncated");
    }
    static LoadError wrongSize(const std::string& what, size_t expected, size_t actual) {
      return LoadError("Jieba HMM table " + what + " has size " + std::to_string(actual) + " bytes, expected " +
                       std::to_string(expected));
    }

   private:
    explicit LoadError(const std::string& m) : std::runtime_error(m) {}
  };

  using Row = std::array<double, 4>;

  MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, std::unordered_map<std::string, Row> emit);
  MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
  static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

  // The three files' bytes (start, trans, emit), emit in ascending scalar order.
  std::tuple<std::string, std::string, std::string> encoded() const;

  const Row& start() const { return start_; }
  const std::array<Row, 4>& trans() const { return trans_; }
  const std::unordered_map<std::string, Row>& emit() const { return emit_; }

 private:
  Row start_{};
  std::array<Row, 4> trans_{};
  std::unordered_map<std::string, Row> emit_;
};

class MandarinJiebaHmm {
 public:
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}
  // The words of a text, in order; they join back to the text.
  std::vector<std::string> segment(std::string_view text) const;
  const MandarinJiebaHmmTables& tables() const { return tables_; }

 private:
  MandarinJiebaHmmTables tables_;
};

}  // namespace voxlet::tts::kokoro
