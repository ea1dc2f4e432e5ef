// The seven grammar normalizers (written form to spoken form), one per
// language: each runs its language's grammars through the tagged-text driver,
// loading them on its first call. Text the CLASSIFY grammar does not accept
// comes back unchanged. Callable from any thread.
//
// A text is read sentence by sentence (and line by line), so a long text
// costs the sum of its sentences and a call's memory is what its longest
// sentence needs. A piece longer than kMaxSentenceBytes, which is no
// sentence a person writes but a text whose sentence ends cannot be told, is
// read in parts cut where they split no token; no text is refused for its
// length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::fst {

inline constexpr std::size_t kMaxSentenceBytes = 16 * 1024;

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
