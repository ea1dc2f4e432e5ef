#include "voxlet/itn/sentence_normalizer.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn {

std::optional<std::string> tn_parse_span(std::string_view) { return std::nullopt; }
std::string tn_normalize(std::string_view text) { return std::string(text::trim(text)); }
std::string tn_normalize_sentence_with_max_span(std::string_view input, std::uint32_t) {
  return std::string(text::trim(input));
}

}  // namespace voxlet::itn
