#include "voxlet/itn/fst/normalizers.h"

#include "voxlet/itn/fst/driver.h"
#include "voxlet/itn/fst/grammars.h"

namespace voxlet::itn::fst {

namespace {

std::string run(const LazyGrammar& classify, const LazyGrammar& verbalize, const LazyGrammar* post,
                std::string_view text, std::string_view separator) {
  const Grammar& c = classify.get();
  const Grammar& v = verbalize.get();
  const Grammar* p = post != nullptr ? &post->get() : nullptr;
  return driver::normalize(c, v, p, text, separator);
}

}  // namespace

namespace de { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace en { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, &POST, t, " "); } }
namespace es { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace fr { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace hi { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, &POST, t, " "); } }
namespace ja { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, ""); } }
namespace zh { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, ""); } }

std::optional<std::string> normalize_language(std::string_view text, std::string_view code) {
  if (code == "en") return en::normalize(text);
  if (code == "zh") return zh::normalize(text);
  if (code == "ja") return ja::normalize(text);
  if (code == "fr") return fr::normalize(text);
  if (code == "es") return es::normalize(text);
  if (code == "de") return de::normalize(text);
  if (code == "hi") return hi::normalize(text);
  return std::nullopt;
}

}  // namespace voxlet::itn::fst
