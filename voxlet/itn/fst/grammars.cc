#include "voxlet/itn/fst/grammars.h"

#include <cstdio>
#include <cstdlib>

namespace voxlet::itn::fst {

namespace stored {
#define VOXLET_STORED(name)                  \
  extern const unsigned char name[];        \
  extern const std::size_t name##_size;     \
  extern const unsigned char name##_ready[]; \
  extern const std::size_t name##_ready_size;
VOXLET_STORED(de_classify)
VOXLET_STORED(de_verbalize)
VOXLET_STORED(en_classify)
VOXLET_STORED(en_verbalize)
VOXLET_STORED(en_post)
VOXLET_STORED(es_classify)
VOXLET_STORED(es_verbalize)
VOXLET_STORED(fr_classify)
VOXLET_STORED(fr_verbalize)
VOXLET_STORED(hi_classify)
VOXLET_STORED(hi_verbalize)
VOXLET_STORED(hi_post)
VOXLET_STORED(ja_classify)
VOXLET_STORED(ja_verbalize)
VOXLET_STORED(zh_classify)
VOXLET_STORED(zh_verbalize)
#undef VOXLET_STORED
}  // namespace stored

const Grammar& LazyGrammar::get() const {
  std::call_once(once_, [this] {
    try {
      grammar_ = new Grammar(decode_ready(ready_, *ready_size_));  // kept for the life of the process
    } catch (const GrammarError& e) {
      // The library's own data cannot be wrong in a shipped build; where it
      // is, the message names the grammar whose data is corrupt.
      std::fprintf(stderr, "voxlet_itn: fatal: grammar %.*s: %s\n", static_cast<int>(file_.size()), file_.data(),
                   e.what());
      std::fflush(stderr);
      std::abort();
    }
    decodes_.fetch_add(1, std::memory_order_release);
    loaded_.store(true, std::memory_order_release);
  });
  return *grammar_;
}

#define VOXLET_GRAMMAR(lang, ROLE, name, file) \
  namespace lang {                                \
  const LazyGrammar ROLE(stored::name, &stored::name##_size, stored::name##_ready, &stored::name##_ready_size, file); \
  }
VOXLET_GRAMMAR(de, CLASSIFY, de_classify, "de_classify.fst")
VOXLET_GRAMMAR(de, VERBALIZE, de_verbalize, "de_verbalize.fst")
VOXLET_GRAMMAR(en, CLASSIFY, en_classify, "en_classify.fst")
VOXLET_GRAMMAR(en, VERBALIZE, en_verbalize, "en_verbalize.fst")
VOXLET_GRAMMAR(en, POST, en_post, "en_postprocess.fst")
VOXLET_GRAMMAR(es, CLASSIFY, es_classify, "es_classify.fst")
VOXLET_GRAMMAR(es, VERBALIZE, es_verbalize, "es_verbalize.fst")
VOXLET_GRAMMAR(fr, CLASSIFY, fr_classify, "fr_classify.fst")
VOXLET_GRAMMAR(fr, VERBALIZE, fr_verbalize, "fr_verbalize.fst")
VOXLET_GRAMMAR(hi, CLASSIFY, hi_classify, "hi_classify.fst")
VOXLET_GRAMMAR(hi, VERBALIZE, hi_verbalize, "hi_verbalize.fst")
VOXLET_GRAMMAR(hi, POST, hi_post, "hi_postprocess.fst")
VOXLET_GRAMMAR(ja, CLASSIFY, ja_classify, "ja_classify.fst")
VOXLET_GRAMMAR(ja, VERBALIZE, ja_verbalize, "ja_verbalize.fst")
VOXLET_GRAMMAR(zh, CLASSIFY, zh_classify, "zh_classify.fst")
VOXLET_GRAMMAR(zh, VERBALIZE, zh_verbalize, "zh_verbalize.fst")
#undef VOXLET_GRAMMAR

const LazyGrammar* const* all_grammars(std::size_t* count) {
  static const LazyGrammar* const kAll[] = {
      &de::CLASSIFY, &de::VERBALIZE, &en::CLASSIFY,  &en::VERBALIZE, &en::POST,      &es::CLASSIFY,
      &es::VERBALIZE, &fr::CLASSIFY, &fr::VERBALIZE, &hi::CLASSIFY,  &hi::VERBALIZE, &hi::POST,
      &ja::CLASSIFY, &ja::VERBALIZE, &zh::CLASSIFY,  &zh::VERBALIZE};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

}  // namespace voxlet::itn::fst
