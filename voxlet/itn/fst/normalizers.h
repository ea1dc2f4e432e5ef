// The seven grammar normalizers (written form to spoken form), one per
// language: each runs its language's grammars through the tagged-text driver,
// loading them on its first call. Text the CLASSIFY grammar does not accept
// comes back unchanged. Callable from any thread; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::fst {

namespace de { std::string normalize(std::string_view text); }
namespace en { std::string normalize(std::string_view text); }
namespace es { std::string normalize(std::string_view text); }
namespace fr { std::string normalize(std::string_view text); }
namespace hi { std::string normalize(std::string_view text); }
namespace ja { std::string normalize(std::string_view text); }
namespace zh { std::string normalize(std::string_view text); }

// The normalizer of a language code ("de", "en", "es", "fr", "hi", "ja",
// "zh", exactly); nothing for any other code.
std::optional<std::string> normalize_language(std::string_view text, std::string_view code);

}  // namespace voxlet::itn::fst
