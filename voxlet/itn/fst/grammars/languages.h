// The grammars of each language, written with the pieces of common.h,
// numbers.h and shared_classes.h.
#pragma once

#include "voxlet/itn/fst/grammars/common.h"
#include "voxlet/itn/fst/grammars/lexicon.h"
#include "voxlet/itn/fst/grammars/numbers.h"
#include "voxlet/itn/fst/grammars/shared_classes.h"

namespace voxlet::itn::fst::grammars {

LanguageGrammars build_de(const Lexicon& lexicon);
LanguageGrammars build_en();
LanguageGrammars build_es(const Lexicon& lexicon);
LanguageGrammars build_fr(const Lexicon& lexicon);
LanguageGrammars build_hi();
LanguageGrammars build_ja();
LanguageGrammars build_zh(const Lexicon& lexicon);

}  // namespace voxlet::itn::fst::grammars
