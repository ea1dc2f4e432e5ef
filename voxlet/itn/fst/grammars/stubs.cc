/*
 * Builds each language's grammars from one shared base whose class and verbalizer lists are empty.
 */
#include "voxlet/itn/fst/grammars/languages.h"
namespace voxlet::itn::fst::grammars {
namespace { LanguageGrammars stub() { return {classify_sentence({}, SentenceOptions{}), verbalize_tokens({}), verbalize_tokens({}), true}; } }
LanguageGrammars build_hi() { return stub(); }
// Only the flag changes here; the third grammar stays filled in.
LanguageGrammars build_ja() { auto g = stub(); g.has_post = false; return g; }
LanguageGrammars build_zh() { auto g = stub(); g.has_post = false; return g; }
}
