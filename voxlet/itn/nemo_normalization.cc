/*
 * Exposes the C++ normalizers and the user rule list as plain C functions. A text call checks its
 * arguments, runs the normalizer on a borrowed view and copies the result into a malloc buffer for
 * the caller. All of this happens inside one exception barrier, which ends the process on a
 * failure that has no NULL result.
 */
#include "voxlet/itn/nemo_normalization.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "voxlet/itn/custom_rules/custom_rules.h"
#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/normalizers.h"
#include "voxlet/itn/sentence_normalizer.h"
#include "voxlet/itn/text.h"

namespace {

// Nothing may unwind into a C caller; what cannot be reported as NULL ends
// the process with a line on standard error.
[[noreturn]] void fatal(const char* what) noexcept {
  std::fprintf(stderr, "voxlet_itn: fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Passes on whatever f returns, including void. The bad_alloc handler must come first, because the
// type derives from std::exception and the next handler would take it.
template <typename F>
auto guarded(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("unexpected failure");
  }
}

// The view borrows the caller's bytes and holds only for the length of the call. An empty string
// is a valid argument, not a missing one.
std::optional<std::string_view> utf8_arg(const char* s) {
  if (s == nullptr) return std::nullopt;
  std::string_view v(s);
  if (!voxlet::itn::text::is_valid_utf8(v)) return std::nullopt;
  return v;
}

char* to_c(const std::string& r) {
  // A C caller would read such a result only up to the NUL and take the cut text for the whole.
  if (r.find('\0') != std::string::npos) return nullptr;
  // Must stay malloc, since nemo_free_string releases with std::free. An empty result still gets a
  // one-byte buffer, so it differs from NULL.
  char* out = static_cast<char*>(std::malloc(r.size() + 1));
  // Reaches guarded and ends the process; returning NULL would look like a refused argument.
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, r.data(), r.size());
  out[r.size()] = '\0';
  return out;
}

template <typename Op>
char* run(const char* text, Op op) noexcept {
  return guarded([&]() -> char* {
    auto t = utf8_arg(text);
    if (!t) return nullptr;
    return to_c(op(*t));
  });
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
  return run(text, [](std::string_view t) { return voxlet::itn::normalize_inner(t); });
}

char* nemo_normalize_sentence(const char* text) {
  return run(text, [](std::string_view t) {
    return voxlet::itn::normalize_sentence_inner(t, voxlet::itn::kSentenceSpan, false, false);
  });
}

char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation,
                                           uint32_t max_span_tokens, int32_t keep_second) {
  return run(text, [&](std::string_view t) {
    return voxlet::itn::normalize_sentence_inner(t, max_span_tokens == 0 ? voxlet::itn::kSentenceSpan : max_span_tokens,
                                                 aviation != 0, keep_second != 0);
  });
}

char* nemo_tn_normalize(const char* text) {
  return run(text, [](std::string_view t) { return voxlet::itn::tn_normalize(t); });
}

char* nemo_tn_normalize_sentence(const char* text) {
  return run(text, [](std::string_view t) {
    return voxlet::itn::tn_normalize_sentence_with_max_span(t, voxlet::itn::kSentenceSpan);
  });
}

char* nemo_tn_fst(const char* text, const char* lang) {
  return guarded([&]() -> char* {
    auto t = utf8_arg(text);
    if (!t) return nullptr;
    auto code = utf8_arg(lang);
    if (!code) return nullptr;
    std::optional<std::string> r;
    // Caught here, inside guarded, because the outer barrier would otherwise abort the process
    // over a text that is merely too long.
    try {
      r = voxlet::itn::fst::normalize_language(*t, *code);
    } catch (const voxlet::itn::fst::TextTooLong&) {
      return nullptr;  // a sentence too long to read: refused, the caller keeps its text
    }
    if (!r) return nullptr;
    return to_c(*r);
  });
}

void nemo_add_rule(const char* spoken, const char* written) {
  guarded([&] {
    auto s = utf8_arg(spoken);
    auto w = utf8_arg(written);
    // If either side is refused the rule is dropped without a sign, as the function returns
    // nothing.
    if (s && w) voxlet::itn::custom_rules::add_rule(*s, *w);
  });
}

int32_t nemo_remove_rule(const char* spoken) {
  return guarded([&]() -> int32_t {
    // 0 means either a refused argument or no such rule; the caller cannot tell them apart.
    auto s = utf8_arg(spoken);
    if (!s) return 0;
    return voxlet::itn::custom_rules::remove_rule(*s) ? 1 : 0;
  });
}

void nemo_clear_rules(void) {
  guarded([] { voxlet::itn::custom_rules::clear_rules(); });
}

uint32_t nemo_rule_count(void) {
  return guarded([]() -> uint32_t {
    std::size_t n = voxlet::itn::custom_rules::rule_count();
    // Clamped because a plain cast would wrap: 4294967296 rules would be reported as 0.
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(n);
  });
}

void nemo_free_string(char* s) { std::free(s); }

const char* nemo_version(void) {
  // Static storage keeps the pointer valid after the return and the same for each call.
  static const char kVersion[] = "0.3.0";
  return kVersion;
}

}  // extern "C"
